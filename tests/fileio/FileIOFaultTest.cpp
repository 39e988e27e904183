// Read, write and Eof failures caused for real, each in the way its platform
// allows: a full or read-only file system and a FIFO on Linux, a named pipe
// on Windows. (A write to a file opened for reading fails on both and is
// tested with the other cases.)
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "fileio/Flush.h"
#include "fileio/NativePath.h"
#include "tests/fileio/FileTesting.h"
#include "tests/support/TempFolder.h"

#ifdef _WIN32
#include "base/WindowsSupport.h"
#else
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifdef _WIN32

// A named pipe whose server has cut the connection fails every read.
TEST(FileIOFaults, ReadOfADisconnectedPipeFails) {
    std::random_device random;
    const std::wstring name = L"\\\\.\\pipe\\sundrix-fileio-test-" + std::to_wstring(random());
    const HANDLE server = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 4096, 4096, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    {
        const auto file = OpenFile(ReadBinary, name);
        ASSERT_TRUE(DisconnectNamedPipe(server));
        char buffer[16];
        ExpectFileError([&] { file->Read(buffer, sizeof buffer); }, 8, "File read error.");
    }
    CloseHandle(server);
}

// FlushFileBuffers needs a handle that may write.
TEST(FileIOFaults, FlushOfAFileOpenedForReadingFails) {
    TempFolder folder;
    const std::wstring path = folder.MakeFile(L"input.bin", 10);
    const auto file = OpenFile(ReadBinary, path);
    ExpectFileError([&] { file->Flush(); }, 8, "File write error.");
    ExpectFileError([&] { file->StartFlush(); }, 8, "File write error.");
}

#else

// A device file can not be flushed (fdatasync answers EINVAL), nor can a
// folder that is not there be opened to be flushed; starting a flush never
// fails, as the flush that waits for it reports.
TEST(FileIOFaults, FlushTheSystemRefusesIsAWriteError) {
    const auto device = OpenFile(ReadBinary, L"/dev/null");
    ExpectFileError([&] { device->Flush(); }, 8, "File write error.");
    device->StartFlush();
    TempFolder folder;
    const std::wstring missing = folder / L"missing";
    ExpectFileError([&] { FlushFolder(missing); }, 8, "File write error.");
    ExpectFileError([&] { FileSystemFlush{missing}; }, 8, "File write error.");
}

// A tmpfs of 64 KiB mounted over a folder while it lives; mounting needs
// root, so Mounted() says whether the tests can run.
class SmallFileSystem {
public:
    SmallFileSystem(const std::filesystem::path& where, unsigned long flags) : where_(where) {
        std::filesystem::create_directories(where);
        mounted_ = ::mount("tmpfs", where.c_str(), "tmpfs", flags, "size=64k") == 0;
        error_ = errno;
    }
    ~SmallFileSystem() {
        if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool Mounted() const { return mounted_; }
    std::string Why() const { return std::strerror(error_); }
    std::wstring operator/(const std::wstring& name) const { return FromNativePath(where_ / ToNativePath(name)); }

private:
    std::filesystem::path where_;
    bool mounted_ = false;
    int error_ = 0;
};

TEST(FileIOFaults, WriteToAFullFileSystemFails) {
    TempFolder folder;
    const SmallFileSystem small(folder.Native() / "small", 0);
    if (!small.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs: " << small.Why();
    const std::string tooMuch(256 * 1024, '\n');
    const auto count = static_cast<std::uint32_t>(tooMuch.size());
    // The first write fills the file system part way through; then nothing fits.
    int piece = 0;
    for (const std::int32_t mode : {CreateBinary, CreateText, CreateBinary}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode << " piece " << piece);
        const auto file = OpenFile(mode, small / (L"piece_" + std::to_wstring(++piece)));
        ExpectFileError([&] { file->Write(tooMuch.data(), count); }, 8, "File write error.");
    }
    const auto last = OpenFile(CreateBinary, small / L"one byte");
    ExpectFileError([&] { last->Write("x", 1); }, 8, "File write error.");
}

TEST(FileIOFaults, CreatingOnAReadOnlyFileSystemIsPermissionDenied) {
    TempFolder folder;
    const SmallFileSystem readOnly(folder.Native() / "ro", MS_RDONLY);
    if (!readOnly.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs: " << readOnly.Why();
    for (const std::int32_t mode : {CreateBinary, CreateText}) {
        ExpectFileError([&] { OpenFile(mode, readOnly / L"new"); }, 4, "Permission denied.");
    }
    ExpectFileError([&] { OpenFile(ReadBinary, readOnly / L"missing"); }, 3, "Input File Not found.");
}

// A FIFO has no position, so there is no end to compare it with.
TEST(FileIOFaults, EofOnAPipeFails) {
    TempFolder folder;
    const std::filesystem::path fifo = folder.Native() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    // Holding both ends lets the reader's open return at once.
    const int holder = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_NE(holder, -1) << std::strerror(errno);
    {
        const auto file = OpenFile(ReadBinary, FromNativePath(fifo));
        ExpectFileError([&] { file->Eof(); }, 8, "File _eof() error.");
        ASSERT_EQ(::write(holder, "ab", 2), 2);
        char buffer[8];
        EXPECT_EQ(file->Read(buffer, sizeof buffer), 2) << "the object stays usable";
    }
    ::close(holder);
}

#endif
