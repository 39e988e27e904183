// The file access layer through its factory, on real files: the same cases
// on Windows (under Wine) and Linux; where the platforms differ, each case
// states what its platform does.
#include <fcntl.h>
#include <gtest/gtest.h>
#ifdef _WIN32
#include <io.h>
#include <share.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fileio/DescriptorIO.h"
#include "fileio/Flush.h"
#include "fileio/NativePath.h"
#include "fileio/PlatformFileIO.h"
#include "tests/fileio/FileTesting.h"
#include "tests/support/OtherWriter.h"
#include "tests/support/TempFolder.h"

namespace {
std::vector<std::wstring> NamesIn(const TempFolder& folder) {
    std::vector<std::wstring> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Native())) {
        names.push_back(FromNativePath(entry.path().filename()));
    }
    return names;
}

const std::int32_t kCreatingModes[] = {CreateBinary, CreateText, 7};
}  // namespace

TEST(FileIO, CreatingModesRefuseAnExistingFileAndLeaveItUntouched) {
    TempFolder folder;
    const std::wstring path = folder / L"existing.txt";
    PutFile(path, "keep\nme");
    for (std::int32_t mode : kCreatingModes) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        ExpectFileError([&] { OpenFile(mode, path); }, 2, "Output File exist.");
        EXPECT_EQ(FileBytes(path), "keep\nme");
    }
}

TEST(FileIO, MissingFilesAndFoldersAreNotFound) {
    TempFolder folder;
    PutFile(folder / L"plain", "x");
    const std::wstring missingFolder = folder / L"no-such-folder";
    const struct {
        std::int32_t mode;
        std::wstring path;
    } cases[] = {
        {ReadBinary, folder / L"missing.bin"},
        {ReadText, folder / L"missing.txt"},
        {ReadBinary, FromNativePath(ToNativePath(missingFolder) / "file.bin")},
        {CreateBinary, FromNativePath(ToNativePath(missingFolder) / "piece_1")},
        // A regular file used as a folder: ENOTDIR on POSIX, a missing path on Windows.
        {ReadBinary, FromNativePath(folder.Native() / "plain" / "inside")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " path " << testing::PrintToString(c.path));
        ExpectFileError([&] { OpenFile(c.mode, c.path); }, 3, "Input File Not found.");
    }
    EXPECT_FALSE(std::filesystem::exists(ToNativePath(missingFolder)));
}

TEST(FileIO, NullAndEmptyNamesAreRefusedBeforeTheSystemIsAsked) {
    TempFolder folder;
    PlatformFileIO_Factory factory;
    for (std::int32_t mode : {0, 1, 2, 3, 7}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        ExpectFileError([&] { delete factory.Create(mode, nullptr); }, 6, "Fileneme is a null pointer.");
        ExpectFileError([&] { delete factory.Create(mode, L""); }, 7, "Fileneme is empty.");
    }
    EXPECT_TRUE(NamesIn(folder).empty());
}

TEST(FileIO, OpenOfTheDescriptorLayerRefusesNullAndEmptyNamesWithItsOwnCodes) {
#ifdef _WIN32
    using Func = Win32FileIO_Func;
    using InnerError = Win32FileIO_Func::Win32FileError;
    const auto open = [](const wchar_t* name) { Func().Open(name, _O_RDONLY, _SH_DENYNO, 0); };
#else
    using Func = PosixFileIO_Func;
    using InnerError = PosixFileIO_Func::PosixFileError;
    const auto open = [](const wchar_t* name) { Func().Open(name, O_RDONLY, 0, false); };
#endif
    const struct {
        const wchar_t* name;
        std::int32_t code;
        const char* message;
    } cases[] = {{nullptr, 4, "Fileneme was a null pointer."}, {L"", 5, "Fileneme is empty."}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        try {
            open(c.name);
            ADD_FAILURE() << "no error";
        } catch (const InnerError& error) {
            EXPECT_EQ(error.code, c.code);
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
}

TEST(FileIO, InnerErrorCodesWithoutARowOfTheirOwnBecomeEight) {
    for (std::int32_t inner : {0, 8, -1, INT32_MIN, INT32_MAX}) EXPECT_EQ(ToFileErrorCode(inner), 8) << "inner code " << inner;
}

// A file the system refuses to create is the "permission denied" error,
// code 4, not a missing or an existing file.
TEST(FileIO, CreateTheSystemRefusesIsNoAccess) {
#ifdef _WIN32
    const std::wstring refused = L"Z:\\sys\\kernel\\sundrix-refused";  // Wine's drive Z: is the Unix root
#else
    const std::wstring refused = L"/sys/kernel/sundrix-refused";  // refused even to root
#endif
    for (std::int32_t mode : kCreatingModes) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        ExpectFileError([&] { OpenFile(mode, refused); }, 4, "Permission denied.");
    }
}

TEST(FileIO, ModesOutsideTheTableOpenAsCreateText) {
    TempFolder folder;
    for (std::int32_t mode : {3, 4, 7, -1, INT32_MIN, INT32_MAX}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        const std::wstring path = folder / (L"mode" + std::to_wstring(mode) + L".txt");
        EXPECT_EQ(OpenFile(mode, path)->Write("a\nb", 3), 3);
        EXPECT_EQ(FileBytes(path), "a\r\nb");
        ExpectFileError([&] { OpenFile(mode, path); }, 2, "Output File exist.");
    }
}

TEST(FileIO, WriteStoresLfAsCrLfOnlyInTextModesAndReturnsTheCallersCount) {
    using namespace std::string_literals;
    const struct {
        std::int32_t mode;
        std::string written;
        std::string stored;
    } cases[] = {
        {CreateText, "a\nb", "a\r\nb"},
        {CreateBinary, "a\nb", "a\nb"},
        {CreateText, "\n\n", "\r\n\r\n"},
        {CreateText, "", ""},
        {CreateText, "no line end", "no line end"},
        {CreateText, "a\r\nb", "a\r\r\nb"},
        {CreateBinary, "a\r\nb\x1A", "a\r\nb\x1A"},
        {CreateText, "a\0\nb"s, "a\0\r\nb"s},
    };
    TempFolder folder;
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " bytes " << testing::PrintToString(c.written));
        const std::wstring path = folder / (L"case" + std::to_wstring(index++));
        const auto count = static_cast<std::uint32_t>(c.written.size());
        EXPECT_EQ(OpenFile(c.mode, path)->Write(c.written.data(), count), static_cast<std::int32_t>(count));
        EXPECT_EQ(FileBytes(path), c.stored);
    }
}

TEST(FileIO, LargeTextWriteTranslatesEveryLineEnd) {
    std::string lines;
    std::string expected;
    for (int line = 0; line < 100000; ++line) {
        lines += "line " + std::to_string(line) + "\n";
        expected += "line " + std::to_string(line) + "\r\n";
    }
    TempFolder folder;
    const std::wstring path = folder / L"join.bat";
    const auto count = static_cast<std::uint32_t>(lines.size());
    EXPECT_EQ(OpenFile(CreateText, path)->Write(lines.data(), count), static_cast<std::int32_t>(count));
    EXPECT_EQ(FileBytes(path), expected);
}

TEST(FileIO, EofIsTrueOnAFreshlyCreatedFileAndAfterWriting) {
    TempFolder folder;
    for (std::int32_t mode : kCreatingModes) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        const auto file = OpenFile(mode, folder / (L"new" + std::to_wstring(mode)));
        EXPECT_TRUE(file->Eof());
        EXPECT_EQ(file->Write("abc", 3), 3);
        EXPECT_TRUE(file->Eof());
    }
}

TEST(FileIO, EofFollowsReadsAndDoesNotMoveThePosition) {
    TempFolder folder;
    const std::wstring path = folder / L"ten.bin";
    PutFile(path, "0123456789");
    const auto file = OpenFile(ReadBinary, path);
    char buffer[64] = {};
    EXPECT_FALSE(file->Eof());
    EXPECT_FALSE(file->Eof());
    ASSERT_EQ(file->Read(buffer, 4), 4);
    EXPECT_EQ(std::string(buffer, 4), "0123");
    EXPECT_FALSE(file->Eof());
    ASSERT_EQ(file->Read(buffer, sizeof buffer), 6);
    EXPECT_EQ(std::string(buffer, 6), "456789");
    EXPECT_TRUE(file->Eof());
    EXPECT_EQ(file->Read(buffer, sizeof buffer), 0);
    EXPECT_TRUE(file->Eof());

    const std::wstring emptyPath = folder / L"empty.bin";
    PutFile(emptyPath, "");
    const auto empty = OpenFile(ReadBinary, emptyPath);
    EXPECT_TRUE(empty->Eof()) << "an empty input is at its end at once";
    EXPECT_EQ(empty->Read(buffer, sizeof buffer), 0);
}

// Linux stores the range with copy_file_range; Windows never does (block
// cloning exists only on ReFS). A refusal moves neither position, so the
// caller's ordinary write lands where the range would have.
TEST(FileIO, CopyFromStoresARangeOfAnotherFileOrMovesNothing) {
#ifdef _WIN32
    constexpr bool kPlatformCopies = false;
#else
    constexpr bool kPlatformCopies = true;
#endif
    const std::string bytes = "0123456789abcdef";
    const struct {
        std::int32_t mode;
        std::uint64_t offset;
        std::uint32_t count;
        bool copies;
    } cases[] = {
        {CreateBinary, 4, 6, kPlatformCopies},   // inside the source, behind its position
        {CreateBinary, 10, 6, kPlatformCopies},  // up to the source's end
        {CreateBinary, 10, 7, false},            // past the source's end
        {CreateText, 4, 6, false},               // text modes translate every byte they store
    };
    TempFolder folder;
    PutFile(folder / L"source", bytes);
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", " << c.count << " bytes from " << c.offset);
        const auto source = OpenFile(ReadBinary, folder / L"source");
        char buffer[2] = {};
        ASSERT_EQ(source->Read(buffer, 2), 2);
        const std::wstring path = folder / (L"target" + std::to_wstring(index++));
        const auto target = OpenFile(c.mode, path);
        WriteAll(*target, "<", 1);
        EXPECT_EQ(target->CopyFrom(*source, c.offset, c.count), c.copies);
        WriteAll(*target, ">", 1);
        target->Close();
        // The source reads on after the copied range, or where it was.
        const std::uint64_t sourceNext = c.copies ? c.offset + c.count : 2;
        EXPECT_EQ(source->Eof(), sourceNext == bytes.size());
        if (sourceNext < bytes.size()) {
            ASSERT_EQ(source->Read(buffer, 1), 1);
            EXPECT_EQ(buffer[0], bytes[sourceNext]);
        }
        EXPECT_EQ(FileBytes(path), c.copies ? "<" + bytes.substr(c.offset, c.count) + ">" : "<>");
    }
}

TEST(FileIO, BinaryBytesPassUnchangedBothWays) {
    std::string all;
    for (int byte = 0; byte < 256; ++byte) all += static_cast<char>(byte);
    all += "\r\n\n\x1A\r";
    TempFolder folder;
    const std::wstring path = folder / L"all.bin";
    const auto size = static_cast<std::uint32_t>(all.size());
    EXPECT_EQ(OpenFile(CreateBinary, path)->Write(all.data(), size), static_cast<std::int32_t>(size));
    std::string back(all.size() + 10, '\0');
    const auto file = OpenFile(ReadBinary, path);
    ASSERT_EQ(file->Read(back.data(), static_cast<std::uint32_t>(back.size())), static_cast<std::int32_t>(size));
    back.resize(size);
    EXPECT_EQ(back, all);
}

// Recovery data is added to in place: writes past the end leave zeros
// before them, rewrites replace, and a read past the end fails instead of
// returning fewer bytes, also beyond 4 GiB (sparse, so it costs no disk).
TEST(FileIO, ReadAtAndWriteAtFillAFileOutOfOrder) {
    TempFolder folder;
    const std::wstring path = folder / L"volume.bin";
    const auto file = OpenFile(CreateBinary, path);
    file->WriteAt("tail", 4, 6);
    file->WriteAt("he", 2, 0);
    file->WriteAt("HE", 2, 0);
    char back[10] = {};
    file->ReadAt(back, 10, 0);
    EXPECT_EQ(std::string(back, 10), std::string("HE\0\0\0\0tail", 10));
    ExpectFileError([&] { file->ReadAt(back, 2, 9); }, 8, "File read error.");
    const std::uint64_t far = 5ull << 30;
    file->WriteAt("far", 3, far);
    file->ReadAt(back, 3, far);
    EXPECT_EQ(std::string(back, 3), "far");
    file->Close();
    EXPECT_EQ(std::filesystem::file_size(ToNativePath(path)), far + 3);
    const auto input = OpenFile(ReadBinary, path);
    ExpectFileError([&] { input->WriteAt("x", 1, 0); }, 8, "File write error.");
}

// The divider reads the start of each piece's range of its input by offset
// before it reads the input by position: the position stays where it was.
TEST(FileIO, ReadAtKeepsThePositionOfReads) {
    TempFolder folder;
    const std::wstring path = folder / L"input.bin";
    {
        const auto file = OpenFile(CreateBinary, path);
        WriteAll(*file, "0123456789", 10);
        file->Close();
    }
    const auto input = OpenFile(ReadBinary, path);
    char back[4] = {};
    ASSERT_EQ(input->Read(back, 2), 2);
    input->ReadAt(back, 3, 7);
    EXPECT_EQ(std::string(back, 3), "789");
    ASSERT_EQ(input->Read(back, 4), 4);
    EXPECT_EQ(std::string(back, 4), "2345");
}

TEST(FileIO, ScratchFilesHoldDataUntilClosedAndLeaveNothingBehind) {
    TempFolder folder;
    PlatformFileIO_Factory files;
    std::unique_ptr<FileIO_IF> first(files.CreateScratch(folder.Wide().c_str()));
    std::unique_ptr<FileIO_IF> second(files.CreateScratch(folder.Wide().c_str()));
    first->WriteAt("one", 3, 4096);
    second->WriteAt("two", 3, 0);
    char back[3];
    first->ReadAt(back, 3, 4096);
    EXPECT_EQ(std::string(back, 3), "one");
    first->Close();
    second.reset();
    EXPECT_TRUE(NamesIn(folder).empty());
    ExpectFileError([&] { files.CreateScratch((folder / L"missing").c_str()); }, 3, "Input File Not found.");
}

TEST(FileIO, ReadAskingForMoreThanInt32MaxReturnsWhatTheFileHolds) {
    TempFolder folder;
    const std::wstring path = folder / L"small.bin";
    PutFile(path, "0123456789");
    // Address space only: the pages that are never written cost nothing.
    const std::unique_ptr<char[]> buffer(new char[0xFFFFFFFFu]);
    const auto file = OpenFile(ReadBinary, path);
    ASSERT_EQ(file->Read(buffer.get(), 0xFFFFFFFFu), 10);
    EXPECT_EQ(std::string(buffer.get(), 10), "0123456789");
}

TEST(FileIO, WriteToAFileOpenedForReadingFailsAndTheFileStaysUsable) {
    TempFolder folder;
    const std::wstring path = folder / L"input.bin";
    PutFile(path, "abc");
    const auto file = OpenFile(ReadBinary, path);
    ExpectFileError([&] { file->Write("xyz", 3); }, 8, "File write error.");
    char buffer[8];
    EXPECT_EQ(file->Read(buffer, sizeof buffer), 3);
    EXPECT_EQ(std::string(buffer, 3), "abc");
    EXPECT_EQ(FileBytes(path), "abc");
}

// Windows refuses to open a directory as a file; Linux opens it and fails
// at the first read.
TEST(FileIO, ADirectoryAsInputIsRefusedOrFailsToRead) {
    TempFolder folder;
#ifdef _WIN32
    ExpectFileError([&] { OpenFile(ReadBinary, folder.Wide()); }, 4, "Permission denied.");
#else
    const auto file = OpenFile(ReadBinary, folder.Wide());
    char buffer[8];
    ExpectFileError([&] { file->Read(buffer, sizeof buffer); }, 8, "File read error.");
#endif
}

// OpenRegular opens only a regular file that the name itself is: a link
// (even to a file), a folder and, on Linux, a FIFO (without waiting for a
// writer) are refused with code 9; a missing name is 3.
TEST(FileIO, OpenRegularRefusesWhatIsNoFileWithoutFollowingOrWaiting) {
    TempFolder folder;
    PlatformFileIO_Factory files;
    const std::wstring file = folder.MakeFile(L"file", 5);
    std::error_code linked;
    std::filesystem::create_symlink(ToNativePath(file), ToNativePath(folder / L"link"), linked);
#ifndef _WIN32
    ASSERT_EQ(::mkfifo(ToNativePath(folder / L"fifo").c_str(), 0600), 0);
#endif
    const std::unique_ptr<FileIO_IF> opened(files.OpenRegular(file.c_str()));
    EXPECT_EQ(opened->Identity().size, 5u);
    char buffer[8];
    EXPECT_EQ(opened->Read(buffer, sizeof buffer), 5);
    ExpectFileError([&] { delete files.OpenRegular(folder.Wide().c_str()); }, 9, "Not a regular file.");
    ExpectFileError([&] { delete files.OpenRegular((folder / L"missing").c_str()); }, 3, "Input File Not found.");
    if (!linked) {
        ExpectFileError([&] { delete files.OpenRegular((folder / L"link").c_str()); }, 9, "Not a regular file.");
    } else {
        std::cout << "links can not be made here (" << linked.message() << "): that case is not tested\n";
    }
#ifndef _WIN32
    ExpectFileError([&] { delete files.OpenRegular((folder / L"fifo").c_str()); }, 9, "Not a regular file.");
#endif
}

// Identity tells one file from another and follows a file's size; two
// opens of one file agree.
TEST(FileIO, IdentityTellsFilesApart) {
    TempFolder folder;
    PlatformFileIO_Factory files;
    const std::wstring a = folder.MakeFile(L"a", 3);
    const std::wstring b = folder.MakeFile(L"b", 3);
    const std::unique_ptr<FileIO_IF> first(files.OpenRegular(a.c_str()));
    const std::unique_ptr<FileIO_IF> again(files.OpenRegular(a.c_str()));
    const std::unique_ptr<FileIO_IF> other(files.OpenRegular(b.c_str()));
    EXPECT_EQ(first->Identity(), again->Identity());
    EXPECT_NE(first->Identity(), other->Identity());
    EXPECT_EQ(first->Identity().size, 3u);
}

// Windows keeps others out while a file is open; Linux has no share modes
// and they are not emulated.
TEST(FileIO, SharingWhileAFileIsOpen) {
#ifdef _WIN32
    const bool sharesAreEnforced = true;
#else
    const bool sharesAreEnforced = false;
#endif
    TempFolder folder;
    const std::wstring input = folder / L"input.bin";
    PutFile(input, "data");
    {
        const auto reading = OpenFile(ReadBinary, input);
        const auto secondReader = OpenFile(ReadBinary, input);  // readers share
        char buffer[8];
        EXPECT_EQ(secondReader->Read(buffer, sizeof buffer), 4);
        std::ofstream writer(ToNativePath(input), std::ios::binary | std::ios::app);
        EXPECT_EQ(writer.is_open(), !sharesAreEnforced) << "opening an open input for writing";
    }
    const std::wstring piece = folder / L"piece_1";
    const auto creating = OpenFile(CreateBinary, piece);
    if (sharesAreEnforced) {
        ExpectFileError([&] { OpenFile(ReadBinary, piece); }, 4, "File in use by another program.");
    } else {
        EXPECT_NO_THROW(OpenFile(ReadBinary, piece));
    }
}

// What Unchanged says of a file open for reading while another writer
// works on it. Linux sees every change in the stamps: one of status alone,
// and another file put in its place under its name too (the old one loses
// its link, which is a change of status; the name no longer stands for what
// was read). Windows keeps every writer out while the file is open, so there
// is nothing to see.
TEST(FileIO, UnchangedSeesEveryChangeToAnOpenInputOrTheWriterIsKeptOut) {
    namespace fs = std::filesystem;
    std::vector<WriterChange> cases(std::begin(kWriterChanges), std::end(kWriterChanges));
    cases.push_back({"replaced under its name", [](const fs::path& file) {
                         std::ofstream(file.string() + ".new") << "other";
                         std::error_code error;
                         fs::rename(file.string() + ".new", file, error);
                         return !error;
                     }});
#ifndef _WIN32
    cases.push_back({"status changed only", [](const fs::path& file) { return ::chmod(file.c_str(), 0600) == 0; }});
#endif
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const std::wstring input = folder / L"input.bin";
        PutFile(input, "data");
        const fs::path native = ToNativePath(input);
        AgeFile(native);
        const auto file = OpenFile(ReadBinary, input);
        char buffer[8];
        EXPECT_EQ(file->Read(buffer, sizeof buffer), 4);
        EXPECT_TRUE(file->Unchanged());
        EXPECT_EQ(c.make(native), !kWritersKeptOut) << "the change was made";
        EXPECT_EQ(file->Unchanged(), kWritersKeptOut);
    }
}

TEST(FileIO, NonAsciiNamesReachTheFileSystemIntact) {
    const std::wstring names[] = {L"\u65e5\u672c\u8a9e\u306e\u30d5\u30a1\u30a4\u30eb.txt", L"caf\u00e9 \u20ac.bin",
                                  L"\U0001F600 smile", L"\u00c5ngstr\u00f6m_1"};
    for (const std::wstring& name : names) {
        SCOPED_TRACE(testing::Message() << "name " << testing::PrintToString(name));
        TempFolder folder;
        const std::wstring path = folder / name;
        EXPECT_EQ(OpenFile(CreateBinary, path)->Write("named", 5), 5);
        EXPECT_EQ(NamesIn(folder), std::vector<std::wstring>{name});
        char buffer[8];
        EXPECT_EQ(OpenFile(ReadBinary, path)->Read(buffer, sizeof buffer), 5);
        ExpectFileError([&] { OpenFile(CreateText, path); }, 2, "Output File exist.");
    }
#ifndef _WIN32
    // Linux stores the names as UTF-8 bytes.
    TempFolder folder;
    OpenFile(CreateBinary, folder / L"caf\u00e9");
    EXPECT_TRUE(std::filesystem::exists(folder.Native() / "caf\xC3\xA9"));
#endif
}

#ifndef _WIN32
TEST(FileIO, NamesThatAreNotUtf8RoundTripOnLinux) {
    TempFolder folder;
    const std::filesystem::path raw = folder.Native() / "raw-\xFF\xFE-\xC3(";
    std::ofstream(raw, std::ios::binary) << "bytes";
    const std::wstring wide = FromNativePath(raw);
    char buffer[8];
    EXPECT_EQ(OpenFile(ReadBinary, wide)->Read(buffer, sizeof buffer), 5);
    ExpectFileError([&] { OpenFile(CreateBinary, wide); }, 2, "Output File exist.");

    const std::wstring escaped = folder / std::wstring{L'n', wchar_t(0xDCFF), wchar_t(0xDC80)};
    EXPECT_EQ(OpenFile(CreateBinary, escaped)->Write("x", 1), 1);
    EXPECT_TRUE(std::filesystem::exists(folder.Native() / "n\xFF\x80"));
}
#endif

TEST(FileIO, ALongNameIsHandedToTheSystem) {
    TempFolder folder;
    // 300 characters of folders and file, no single part longer than 100.
    std::filesystem::path deep = folder.Native();
    std::wstring relative;
    while (relative.size() < 300 - 101) {
        const std::wstring part(99, static_cast<wchar_t>(L'a' + relative.size() / 100));
        relative += part + L"/";
        deep /= ToNativePath(part);
    }
    std::filesystem::create_directories(deep);
    const std::wstring leaf(300 - relative.size(), L'f');
    const std::wstring deepFile = FromNativePath(deep / ToNativePath(leaf));
    EXPECT_EQ((relative + leaf).size(), 300u);
    EXPECT_EQ(OpenFile(CreateBinary, deepFile)->Write("deep", 4), 4);
    EXPECT_EQ(FileBytes(deepFile), "deep");

    // One part of 300 characters is more than a file system takes: the
    // system refuses it (Linux: ENAMETOOLONG), not the layer.
    const std::wstring tooLong = folder / std::wstring(300, L'n');
    try {
        OpenFile(CreateBinary, tooLong);
        ADD_FAILURE() << "a 300-character file name was accepted";
    } catch (const FileError& error) {
        EXPECT_NE(error.code, 6) << error.what();
        EXPECT_NE(error.code, 7) << error.what();
#ifndef _WIN32
        EXPECT_EQ(error.code, 8);
        EXPECT_STREQ(error.what(), "File open error.");
#endif
    }
}

TEST(FileIO, CreatedFilesAreReadableAndWritable) {
    TempFolder folder;
    for (std::int32_t mode : kCreatingModes) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        const std::wstring path = folder / (L"made" + std::to_wstring(mode));
        OpenFile(mode, path);
        const auto permissions = std::filesystem::status(ToNativePath(path)).permissions();
        EXPECT_NE(permissions & std::filesystem::perms::owner_read, std::filesystem::perms::none);
        EXPECT_NE(permissions & std::filesystem::perms::owner_write, std::filesystem::perms::none);
    }
}

TEST(FileIO, CloseKeepsWhatWasWrittenAndReleasesTheFileOnce) {
    TempFolder folder;
    const std::wstring path = folder / L"closed.bin";
    const std::wstring other = folder / L"other.bin";
    auto file = OpenFile(CreateBinary, path);
    ASSERT_EQ(file->Write("abc", 3), 3);
    file->Close();
    // Released: Windows lets nobody else open a file we are creating.
    EXPECT_EQ(FileBytes(path), "abc");
    // The descriptor may now be reused by another file; deleting the closed
    // object must not close that one too.
    const auto next = OpenFile(CreateBinary, other);
    file.reset();
    EXPECT_EQ(next->Write("xyz", 3), 3);
    next->Close();
    EXPECT_EQ(FileBytes(other), "xyz");
}

// Flushing stores nothing more and changes nothing: the bytes stay as
// written (CR LF in text modes), and the file, its folder and its file
// system can be flushed in any order.
TEST(FileIO, FlushingKeepsWhatWasWrittenInEveryCreatingMode) {
    TempFolder folder;
    FileSystemFlush fileSystem(folder.Wide());
    for (std::int32_t mode : kCreatingModes) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        const std::wstring path = folder / (L"flushed" + std::to_wstring(mode));
        const auto file = OpenFile(mode, path);
        ASSERT_EQ(file->Write("a\nb", 3), 3);
        file->StartFlush();
        ASSERT_EQ(file->Write("c", 1), 1);
        file->Flush();
        file->Close();
        EXPECT_EQ(FileBytes(path), mode == CreateBinary ? "a\nbc" : "a\r\nbc");
    }
    fileSystem.Flush();
    FlushFolder(folder.Wide());
}

#ifdef _WIN32
// The system's msvcrt.dll may fail its 32-bit position calls beyond 2 or
// 4 GiB (Wine's never do): the end test takes position and length as 64-bit
// values, so it is right on either side of 2^31 and 2^32.
TEST(FileIO, WindowsEndTestIsRightAroundTwoAndFourGiB) {
    TempFolder folder;
    const std::wstring path = folder / L"sparse.bin";
    constexpr std::int64_t kTwoGiB = std::int64_t{1} << 31, kFourGiB = std::int64_t{1} << 32;
    const std::int64_t size = kFourGiB + 5;
    PutFile(path, "");
    std::filesystem::resize_file(ToNativePath(path), static_cast<std::uintmax_t>(size));
    int descriptor = -1;
    ASSERT_EQ(_wsopen_s(&descriptor, path.c_str(), _O_RDONLY | _O_BINARY, _SH_DENYNO, 0), 0);
    const std::pair<std::int64_t, bool> cases[] = {
        {kTwoGiB - 1, false}, {kTwoGiB, false},  {kTwoGiB + 1, false}, {kFourGiB - 1, false}, {kFourGiB, false},
        {kFourGiB + 1, false}, {size - 1, false}, {size, true},         {size + 1, true},
    };
    for (auto [position, atEnd] : cases) {
        ASSERT_EQ(_lseeki64(descriptor, position, SEEK_SET), position);
        EXPECT_EQ(Win32FileIO_Func::AtEnd(descriptor), atEnd) << "position " << position;
        EXPECT_EQ(_telli64(descriptor), position) << "the end test moved the position";
    }
    _close(descriptor);
}
#endif

#ifndef _WIN32
namespace {
// The descriptors of this process that are open on path.
std::vector<int> DescriptorsOn(const std::filesystem::path& path) {
    std::vector<int> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ignored;
        if (std::filesystem::read_symlink(entry.path(), ignored) == path) found.push_back(std::stoi(entry.path().filename()));
    }
    return found;
}
}  // namespace

TEST(FileIO, LinuxDescriptorsAreClosedOnExecAndNeverLeak) {
    TempFolder folder;
    const std::wstring path = folder / L"watched";
    const std::filesystem::path native = ToNativePath(path);
    {
        const auto created = OpenFile(CreateBinary, path);
        const auto reading = OpenFile(ReadBinary, path);
        const std::vector<int> open = DescriptorsOn(native);
        ASSERT_EQ(open.size(), 2u);
        for (int descriptor : open) EXPECT_TRUE(::fcntl(descriptor, F_GETFD) & FD_CLOEXEC) << "descriptor " << descriptor;
        ExpectFileError([&] { OpenFile(CreateText, path); }, 2, "Output File exist.");
        EXPECT_EQ(DescriptorsOn(native).size(), 2u) << "a refused open left a descriptor";
    }
    EXPECT_TRUE(DescriptorsOn(native).empty()) << "deleting the objects closed their files";
}

// A private file is the owner's alone while it is written, then gets what a
// CreateBinary file would have had.
TEST(FileIO, LinuxCreatesPrivateFilesWithMode0600UntilGrantUsualAccess) {
    TempFolder folder;
    PlatformFileIO_Factory files;
    const std::pair<mode_t, mode_t> cases[] = {{0, 0666}, {022, 0644}, {077, 0600}};
    for (auto [mask, expected] : cases) {
        SCOPED_TRACE(testing::Message() << "umask " << std::oct << mask);
        const std::wstring path = folder / (L"private" + std::to_wstring(mask));
        const mode_t previous = ::umask(mask);
        const std::unique_ptr<FileIO_IF> file(files.CreatePrivate(path.c_str(), false));
        struct stat status {};
        ASSERT_EQ(::stat(ToNativePath(path).c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0600u);
        file->GrantUsualAccess();
        ::umask(previous);
        ASSERT_EQ(::stat(ToNativePath(path).c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, expected);
    }
}

TEST(FileIO, LinuxCreatesWithMode0666BeforeTheUmask) {
    TempFolder folder;
    const std::pair<mode_t, mode_t> cases[] = {{0, 0666}, {022, 0644}, {077, 0600}};
    for (auto [mask, expected] : cases) {
        SCOPED_TRACE(testing::Message() << "umask " << std::oct << mask);
        const std::wstring path = folder / (L"umask" + std::to_wstring(mask));
        const mode_t previous = ::umask(mask);
        OpenFile(CreateBinary, path);
        ::umask(previous);
        struct stat status {};
        ASSERT_EQ(::stat(ToNativePath(path).c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, expected);
    }
}
#endif
