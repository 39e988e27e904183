#pragma once
// File and hash implementations that wrap the platform's and inject faults,
// for driving the divide run down its failure paths.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "base/Errors.h"
#include "fileio/FileIO_IF.h"
#include "fileio/PlatformFileIO.h"
#include "hash/Hash_IF.h"
#include "hash/PlatformHash.h"

struct FileFaults {
    // Called before each file is opened, with its mode and name.
    std::function<void(std::int32_t mode, const std::wstring& name)> beforeCreate;
    // Called before each Read of the input, with the number of reads so far.
    std::function<void(int readsSoFar)> beforeRead;
    // Input reads from this one on (counted from 0) return nothing, at most
    // emptyReadsMax times in all, as a file system that serves less than the
    // size it reports; -1 for none.
    int emptyReadsFrom = -1;
    int emptyReadsMax = 1000;
    // Outputs may store ranges of the input themselves (FileIO_IF::CopyFrom);
    // otherwise every byte goes through Read and Write.
    bool copies = false;
    bool shortWrites = false;  // piece writes store one byte less than given
    bool failWrites = false;   // piece writes throw "File write error."
    // Called on Close of each file, with its name: true makes the close
    // throw "File write error." (after really closing), as a late write
    // error on a network file system would.
    std::function<bool(const std::wstring& name)> closeFails;
    // Called on Flush of each file, with its name: true makes the flush
    // throw "File write error." (after really flushing), as fdatasync does
    // after a failed write-back.
    std::function<bool(const std::wstring& name)> flushFails;
};

class FaultyFile : public FileIO_IF {
public:
    FaultyFile(FileIO_IF* real, const FileFaults& faults, bool isPiece, std::wstring name)
        : real_(real), faults_(faults), isPiece_(isPiece), name_(std::move(name)) {}
    std::int32_t Read(void* buffer, std::uint32_t count) override {
        if (faults_.beforeRead) faults_.beforeRead(reads_);
        if (faults_.emptyReadsFrom != -1 && reads_ >= faults_.emptyReadsFrom && emptyReads_ < faults_.emptyReadsMax) {
            ++emptyReads_;
            return 0;
        }
        ++reads_;
        return real_->Read(buffer, count);
    }
    std::int32_t Write(const void* buffer, std::uint32_t count) override {
        if (isPiece_ && faults_.failWrites) throw FileError(DescriptorText::WriteFailed, 8);
        if (isPiece_ && faults_.shortWrites && count > 0) return real_->Write(buffer, count - 1);
        return real_->Write(buffer, count);
    }
    // Refused unless faults.copies is set and source is a FaultyFile too;
    // then the real files do it, and beforeRead sees it as a read of source.
    // A piece whose writes fail or fall short refuses copies too, as a
    // kernel copy onto a failing disk would: the caller's write then fails.
    bool CopyFrom(FileIO_IF& source, std::uint64_t sourceOffset, std::uint32_t count) override {
        auto* faultySource = dynamic_cast<FaultyFile*>(&source);
        if (!faults_.copies || faultySource == nullptr) return false;
        if (isPiece_ && (faults_.failWrites || faults_.shortWrites)) return false;
        if (faults_.beforeRead) faults_.beforeRead(faultySource->reads_);
        if (!real_->CopyFrom(*faultySource->real_, sourceOffset, count)) return false;
        ++faultySource->reads_;
        return true;
    }
    void ReadAt(void* buffer, std::uint32_t count, std::uint64_t offset) override {
        real_->ReadAt(buffer, count, offset);
    }
    void WriteAt(const void* buffer, std::uint32_t count, std::uint64_t offset) override {
        if (isPiece_ && faults_.failWrites) throw FileError(DescriptorText::WriteFailed, 8);
        real_->WriteAt(buffer, count, offset);
    }
    bool Eof() override { return real_->Eof(); }
    std::uint64_t Size() override { return real_->Size(); }
    bool Unchanged() override { return real_->Unchanged(); }
    FileIdentity Identity() override { return real_->Identity(); }
    void GrantUsualAccess() override { real_->GrantUsualAccess(); }
    void Flush() override {
        real_->Flush();
        if (faults_.flushFails && faults_.flushFails(name_)) throw FileError(DescriptorText::WriteFailed, 8);
    }
    void StartFlush() override { real_->StartFlush(); }
    void Close() override {
        real_->Close();
        if (faults_.closeFails && faults_.closeFails(name_)) throw FileError(DescriptorText::WriteFailed, 8);
    }

private:
    std::unique_ptr<FileIO_IF> real_;
    const FileFaults& faults_;
    bool isPiece_;
    std::wstring name_;
    int reads_ = 0;
    int emptyReads_ = 0;
};

class FaultyFiles : public FileIO_Factory {
public:
    FileFaults faults;
    FileIO_IF* Create(std::int32_t mode, const wchar_t* name) override {
        if (faults.beforeCreate) faults.beforeCreate(mode, name);
        return new FaultyFile(real_.Create(mode, name), faults, mode == CreateBinary, name);
    }
    // Scratch files fail like the pieces.
    FileIO_IF* CreateScratch(const wchar_t* folder) override {
        return new FaultyFile(real_.CreateScratch(folder), faults, true, L"");
    }
    // Seen by beforeCreate as ReadBinary and CreateBinary.
    FileIO_IF* OpenRegular(const wchar_t* name) override {
        if (faults.beforeCreate) faults.beforeCreate(ReadBinary, name);
        return new FaultyFile(real_.OpenRegular(name), faults, false, name);
    }
    FileIO_IF* CreatePrivate(const wchar_t* name, bool readLater) override {
        if (faults.beforeCreate) faults.beforeCreate(CreateBinary, name);
        return new FaultyFile(real_.CreatePrivate(name, readLater), faults, true, name);
    }

private:
    PlatformFileIO_Factory real_;
};

// The counts are atomic: a join that rebuilds makes hash objects on two
// copier threads at once.
struct HashFaults {
    bool initFails = false;
    std::atomic<int> inits{0};  // Init calls seen
    int updateFailsAt = -1;  // the Update call (from 0) that fails, -1 none
};

class FaultyHash : public Hash_IF {
public:
    FaultyHash(Hash_IF* real, HashFaults& faults) : real_(real), faults_(faults) {}
    bool Init() override {
        ++faults_.inits;
        return !faults_.initFails && real_->Init();
    }
    bool Update(const void* data, std::uint32_t count) override {
        return updates_++ != faults_.updateFailsAt && real_->Update(data, count);
    }
    bool EndInput() override { return real_->EndInput(); }
    bool GetHexString(char* buffer, std::uint32_t size) override { return real_->GetHexString(buffer, size); }
    bool Finish() override { return real_->Finish(); }

private:
    std::unique_ptr<Hash_IF> real_;
    HashFaults& faults_;
    int updates_ = 0;
};

class FaultyHashes : public Hash_Factory {
public:
    HashFaults faults;        // of the MD5 objects
    HashFaults sha256Faults;  // of the SHA-256 objects (the divider makes them on its copier thread)
    std::atomic<int> created{0};        // MD5 objects made
    std::atomic<int> sha256Created{0};  // SHA-256 objects made
    Hash_IF* Create(HashAlgorithm algorithm) override {
        const bool md5 = algorithm == HashAlgorithm::Md5;
        ++(md5 ? created : sha256Created);
        return new FaultyHash(real_.Create(algorithm), md5 ? faults : sha256Faults);
    }

private:
    PlatformHash_Factory real_;
};
