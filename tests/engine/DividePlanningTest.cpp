// Validation and planning of a divide job on the platform's own file system
// and path forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <vector>

#include "base/Errors.h"
#include "engine/FileDivider.h"
#include "base/NarrowCast.h"
#include "engine/PathRules.h"
#include "engine/ResultCode.h"
#include "fileio/Links.h"
#include "tests/support/FaultyIO.h"
#include "tests/support/TempFolder.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <share.h>

#include "base/WindowsSupport.h"
#endif

namespace fs = std::filesystem;

namespace {
constexpr std::uint64_t MiB = 1048576;

#ifdef _WIN32
const std::wstring kSep = L"\\";
#else
const std::wstring kSep = L"/";
#endif

// Makes link a symbolic link to target, which need not exist; false where
// the system refuses (MinGW's create_symlink is not implemented, so the
// system's own call makes it on Windows).
bool MakeSymbolicLink(const fs::path& target, const fs::path& link) {
#ifdef _WIN32
    return CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0;
#else
    std::error_code error;
    fs::create_symlink(target, link, error);
    return !error;
#endif
}

// Runs Prepare then CheckOutputs the way a front end does; returns the code
// of the SundrixError, or Success.
int Plan(FileDivider& divider, const std::wstring& input, const wchar_t* folder, std::uint64_t size) {
    try {
        divider.Prepare(input.c_str(), folder, size);
        return divider.CheckOutputs();
    } catch (const SundrixError& e) {
        return e.code;
    }
}

bool IsFolder(const std::wstring& path) { return fs::is_directory(ToNativePath(path)); }

// The names of every file and folder directly in folder, sorted.
std::vector<std::wstring> Listing(const TempFolder& folder) {
    std::vector<std::wstring> names;
    for (const auto& entry : fs::directory_iterator(folder.Native())) names.push_back(FromNativePath(entry.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
}

// The two ways into planning: the dialog program's pre-check, and a whole
// run. Each returns the result code and leaves what was printed in output.
struct PlanningEntry {
    const char* name;
    int (*run)(FileIO_Factory& files, const std::wstring& input, std::wstring& output);
};
const PlanningEntry kPlanningEntries[] = {
    {"pre-check",
     [](FileIO_Factory& files, const std::wstring& input, std::wstring& output) {
         CapturedWideOutput captured;
         FileDivider divider;
         int code = Success;
         try {
             divider.PrepareWith(files, input.c_str(), nullptr, MiB);
             code = divider.CheckOutputs();
         } catch (const SundrixError& e) {
             code = e.code;
         }
         output = captured.Text();
         return code;
     }},
    {"run",
     [](FileIO_Factory& files, const std::wstring& input, std::wstring& output) {
         CapturedWideOutput captured;
         PlatformHash_Factory hashes;
         const int code = FileDivider().DivideWith(files, hashes, input.c_str(), L"", MiB, true);
         output = captured.Text();
         return code;
     }},
};
}  // namespace

TEST(Planning, DefaultFolderIsInputFolderPlusStemAndIsCreated) {
    TempFolder temp;
    const std::wstring input = temp.MakeFile(L"disk.iso", 3 * MiB, true);
    FileDivider divider;
    ASSERT_EQ(Plan(divider, input, nullptr, MiB), Success);
    const std::wstring folder = temp / L"disk";
    EXPECT_TRUE(IsFolder(folder));
    EXPECT_EQ(divider.piecePaths, (std::vector<std::wstring>{folder + kSep + L"disk.iso_1", folder + kSep + L"disk.iso_2",
                                                             folder + kSep + L"disk.iso_3"}));
    EXPECT_EQ(divider.joinScriptPath, folder + kSep + L"disk.bat");
    EXPECT_EQ(divider.checksumPath, folder + kSep + L"disk.md5");
}

TEST(Planning, PieceCountIsSizeOverDivideSizeRoundedUp) {
    struct Case {
        std::uint64_t fileSize, divideSize;
        std::size_t pieces;
    } cases[] = {
        {3 * MiB, MiB, 3}, {3 * MiB + 1, MiB, 4}, {3 * MiB - 1, MiB, 3}, {MiB, MiB, 1}, {10 * MiB + 5, MiB, 11}, {7, 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "file " << c.fileSize << ", divide " << c.divideSize);
        TempFolder temp;
        FileDivider divider;
        ASSERT_EQ(Plan(divider, temp.MakeFile(L"a.bin", c.fileSize, true), nullptr, c.divideSize), Success);
        ASSERT_EQ(divider.piecePaths.size(), c.pieces);
        for (std::size_t k = 0; k < c.pieces; ++k) {
            EXPECT_EQ(divider.piecePaths[k], (temp / L"a") + kSep + L"a.bin_" + std::to_wstring(k + 1));
        }
    }
}

TEST(Planning, DoubleExtensionLosesOnlyTheLastOne) {
    TempFolder temp;
    FileDivider divider;
    ASSERT_EQ(Plan(divider, temp.MakeFile(L"archive.tar.gz", 2 * MiB, true), L"", MiB), Success);
    const std::wstring folder = temp / L"archive.tar";
    EXPECT_EQ(divider.piecePaths.front(), folder + kSep + L"archive.tar.gz_1");
    EXPECT_EQ(divider.joinScriptPath, folder + kSep + L"archive.tar.bat");
    EXPECT_EQ(divider.checksumPath, folder + kSep + L"archive.tar.md5");
}

TEST(Planning, GivenFolderIsUsedUnchangedAndItsParentsCreated) {
    TempFolder temp;
    const std::wstring folder = temp / (L"x" + kSep + L"y" + kSep + L"out");
    FileDivider divider;
    ASSERT_EQ(Plan(divider, temp.MakeFile(L"disk.iso", 2 * MiB, true), folder.c_str(), MiB), Success);
    EXPECT_TRUE(IsFolder(folder));
    EXPECT_EQ(divider.piecePaths.back(), folder + kSep + L"disk.iso_2");
    EXPECT_EQ(divider.joinScriptPath, folder + kSep + L"disk.bat");
}

TEST(Planning, RelativeInputGivesRelativeFolder) {
    TempFolder temp;
    temp.MakeFile(L"disk.iso", 2 * MiB, true);
    const fs::path previous = fs::current_path();
    fs::current_path(temp.Native());
    FileDivider divider;
    const int result = Plan(divider, L"disk.iso", nullptr, MiB);
    fs::current_path(previous);
    ASSERT_EQ(result, Success);
    EXPECT_EQ(divider.piecePaths.front(), L"disk" + kSep + L"disk.iso_1");
    EXPECT_TRUE(IsFolder(temp / L"disk"));
}

TEST(Planning, EachRefusalHasItsCodeTextAndPrecedence) {
    TempFolder temp;
    const std::wstring missing = temp / L"missing.iso";
    const std::wstring empty = temp.MakeFile(L"empty.iso", 0);
    const std::wstring small = temp.MakeFile(L"small.iso", 3 * MiB - 1, true);
    const std::wstring noExtension = temp.MakeFile(L"data", 2 * MiB, true);
    const std::wstring hidden = temp.MakeFile(L".hidden", 2 * MiB, true);
    const std::wstring someFile = temp.MakeFile(L"some.file", 1);
    const std::wstring good = temp.MakeFile(L"good.iso", 2 * MiB, true);
    fs::create_directories(temp.Native() / "folder.iso");
    struct Case {
        std::wstring input;
        const wchar_t* folder;
        std::uint64_t size;
        int code;
        const char* text;
        const wchar_t* printed;
    } cases[] = {
        {missing, nullptr, MiB, InputNotFound, "File not Found", L""},
        {missing, nullptr, 0, InputNotFound, "File not Found", L""},
        {temp / L"folder.iso", nullptr, 0, InputIsDirectory, "Name is not filename.", L""},
        {empty, nullptr, 0, InputEmpty, "Input file empty.", L""},
        {good, nullptr, 0, InvalidDivideSize, "Divide size is 0.", L""},
        {small, nullptr, 3 * MiB, NoNeedToDivide, "No need to divide.", L"No need to split.\n"},
        {good, nullptr, ~std::uint64_t{0}, NoNeedToDivide, "No need to divide.", L"No need to split.\n"},
        {noExtension, nullptr, MiB, FilesystemError, "Filesystem error..", nullptr},
        {hidden, nullptr, MiB, FilesystemError, "Filesystem error..", nullptr},
        {good, someFile.c_str(), MiB, FilesystemError, "Filesystem error..", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "input " << testing::PrintToString(c.input) << ", size " << c.size);
        FileDivider divider;
        CapturedWideOutput output;
        try {
            divider.Prepare(c.input.c_str(), c.folder, c.size);
            ADD_FAILURE() << "Prepare accepted the request";
        } catch (const SundrixError& e) {
            EXPECT_EQ(e.code, c.code);
            EXPECT_STREQ(e.what(), c.text);
        }
        if (c.printed != nullptr) {
            EXPECT_EQ(output.Text(), c.printed);
        } else {  // the file-system error's own description, one line
            EXPECT_FALSE(output.Text().empty());
            EXPECT_EQ(output.Text().back(), L'\n');
        }
        EXPECT_TRUE(divider.piecePaths.empty());
    }
}

// Windows drops a dot or a blank at the end of the folder it creates, but
// not from the pieces' paths that name it: refused there before anything is
// created, whether the folder is given or derived. POSIX keeps the name.
TEST(Planning, FolderNameEndingInADotOrBlankIsRefusedOnWindowsAndKeptOnPosix) {
    TempFolder temp;
    const std::wstring input = temp.MakeFile(L"disk.iso", 2 * MiB, true);
    const struct {
        std::wstring input, folder, planned;
    } cases[] = {
        {input, temp / L"backup.", temp / L"backup."},
        {input, temp / L"backup ", temp / L"backup "},
        {input, temp / L"backup. ", temp / L"backup. "},
        {input, temp / (L"trail." + kSep + L"sub"), temp / (L"trail." + kSep + L"sub")},
        {temp.MakeFile(L"x..iso", 2 * MiB, true), L"", temp / L"x."},
        {temp.MakeFile(L"y .iso", 2 * MiB, true), L"", temp / L"y "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "input " << testing::PrintToString(c.input) << ", folder "
                                        << testing::PrintToString(c.folder));
        FileDivider divider;
        CapturedWideOutput output;
        const int result = Plan(divider, c.input, c.folder.c_str(), MiB);
#ifdef _WIN32
        EXPECT_EQ(result, FilesystemError);
        EXPECT_NE(output.Text().find(L"dot or a blank"), std::wstring::npos) << output.Text();
        EXPECT_TRUE(divider.piecePaths.empty());
        for (const fs::directory_entry& entry : fs::directory_iterator(temp.Native())) {
            EXPECT_TRUE(entry.is_regular_file()) << "created " << entry.path();
        }
#else
        EXPECT_EQ(result, Success);
        EXPECT_TRUE(IsFolder(c.planned));
        EXPECT_EQ(divider.piecePaths.front(), c.planned + kSep + PathRules::Native().FileName(c.input) + L"_1");
#endif
    }
}

TEST(Planning, AnyExistingOutputBlocksTheRun) {
    enum class Kind { File, Folder, LinkToNothing };
    // Creating the output would fail on a link that leads nowhere, after the
    // outputs before it (MinGW's symlink_status follows it: not seen there).
    const std::vector<Kind> kinds = {Kind::File, Kind::Folder, Kind::LinkToNothing};
    const std::wstring blockers[] = {L"disk.iso_1", L"disk.iso_3", L"disk.bat", L"disk.md5", L"disk.sha256"};
    for (const std::wstring& blocker : blockers) {
        for (const Kind kind : kinds) {
            SCOPED_TRACE(testing::Message() << testing::PrintToString(blocker) << " as kind " << static_cast<int>(kind));
            TempFolder temp;
            const std::wstring input = temp.MakeFile(L"disk.iso", 3 * MiB, true);
            fs::create_directories(temp.Native() / "disk");
            const fs::path blocking = ToNativePath(temp / (L"disk" + kSep + blocker));
            if (kind == Kind::Folder) {
                fs::create_directories(blocking);
            } else if (kind == Kind::LinkToNothing) {
                ASSERT_TRUE(MakeSymbolicLink(temp.Native() / "nowhere", blocking));
                // Wine keeps a link as a Unix one, which its attributes do not
                // show as a reparse point: nothing on Windows could see it there.
                if (!IsLink(FromNativePath(blocking))) {
                    std::cerr << "link that leads nowhere: skipped, the system does not show it as a link\n";
                    continue;
                }
            } else {
                temp.MakeFile(L"disk" + kSep + blocker, 1);
            }
            FileDivider divider;
            EXPECT_EQ(Plan(divider, input, nullptr, MiB), OutputExists);
            // Neither planning nor a whole run writes anything beside the blocker.
            CapturedWideOutput quiet;
            EXPECT_EQ(FileDivider().Divide(input.c_str(), L"", MiB, true), OutputExists);
            std::vector<fs::path> left;
            for (const auto& entry : fs::directory_iterator(temp.Native() / "disk")) left.push_back(entry.path().filename());
            EXPECT_EQ(left, std::vector<fs::path>{ToNativePath(blocker)});
        }
    }
}

// The join script, the checksum file and the sums file lie in the folder
// where the script rebuilds the input under its own name: an input named
// like any of them would be rebuilt over it. Names compare as on Windows, where the script runs.
TEST(Planning, InputNamedLikeItsJoinScriptChecksumOrSumsFileIsRefusedBeforeAnythingIsCreated) {
    struct Case {
        const wchar_t* name;
        bool refused;
    } cases[] = {
        {L"setup.bat", true},      {L"SETUP.BAT", true},    {L"Setup.Bat", true},  {L"sums.md5", true},
        {L"SUMS.Md5", true},       {L"setup.bat.iso", false}, {L"sums.md5.gz", false}, {L"setup.bat_1", false},
        {L"batch.cmd", false},     {L"parts.sha256", true}, {L"Parts.SHA256", true}, {L"parts.sha256.zip", false},
    };
    for (const PlanningEntry& entry : kPlanningEntries) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << entry.name << ", " << testing::PrintToString(std::wstring(c.name)));
            TempFolder temp;
            const std::wstring input = temp.MakeFile(c.name, 2 * MiB, true);
            FaultyFiles files;
            std::wstring output;
            const int code = entry.run(files, input, output);
            if (c.refused) {
                EXPECT_EQ(code, GeneralError);
                EXPECT_EQ(output, L"The input file has the name of its own join script, checksum file or sums file (\"" +
                                      std::wstring(c.name) + L"\"), which the join would overwrite; rename the input file first.\n");
                EXPECT_EQ(Listing(temp), std::vector<std::wstring>{c.name}) << "nothing was created";
            } else {
                EXPECT_EQ(code, Success) << testing::PrintToString(output);
            }
        }
    }
}

// Planning opens the input once: one that can not be read is refused before
// the output folder is created, so that no join script is left behind to
// block every later run.
TEST(Planning, InputThatCanNotBeReadIsRefusedBeforeAnythingIsCreated) {
    for (const PlanningEntry& entry : kPlanningEntries) {
        SCOPED_TRACE(entry.name);
        TempFolder temp;
        const std::wstring input = temp.MakeFile(L"disk.iso", 2 * MiB, true);
        FaultyFiles files;
#ifdef _WIN32
        // Another program holds it open without sharing, as a running
        // virtual machine does its disk.
        int other = -1;
        ASSERT_EQ(_wsopen_s(&other, input.c_str(), _O_RDONLY | _O_BINARY, _SH_DENYRW, 0), 0);
        const std::wstring reason = L"File in use by another program.";
#else
        // Read permission means nothing to root, who runs these tests: the
        // file layer refuses here as open(2) does without it.
        files.faults.beforeCreate = [](std::int32_t mode, const std::wstring&) {
            if (mode == ReadBinary) throw FileError("Permission denied.", 4);
        };
        const std::wstring reason = L"Permission denied.";
#endif
        std::wstring output;
        const int code = entry.run(files, input, output);
#ifdef _WIN32
        _close(other);
#endif
        EXPECT_EQ(code, GeneralError);
        EXPECT_EQ(output, L"The input file can not be read: " + reason + L"\n");
        EXPECT_EQ(Listing(temp), std::vector<std::wstring>{L"disk.iso"}) << "nothing was created";
    }
}

TEST(Planning, FolderCreatedByPlanningStaysWhenOutputCheckFails) {
    TempFolder temp;
    const std::wstring input = temp.MakeFile(L"disk.iso", 2 * MiB, true);
    const std::wstring folder = temp / (L"new" + kSep + L"out");
    FileDivider first;
    ASSERT_EQ(Plan(first, input, folder.c_str(), MiB), Success);
    temp.MakeFile(L"new" + kSep + L"out" + kSep + L"disk.md5", 1);
    FileDivider second;
    EXPECT_EQ(Plan(second, input, folder.c_str(), MiB), OutputExists);
    EXPECT_TRUE(IsFolder(folder));
}

#ifdef _WIN32
TEST(Planning, WindowsAcceptsForwardSlashesAndKeepsThemInPlannedPaths) {
    TempFolder temp;
    temp.MakeFile(L"disk.iso", 2 * MiB, true);
    std::wstring input = temp / L"disk.iso";
    for (wchar_t& c : input) {
        if (c == L'\\') c = L'/';
    }
    FileDivider divider;
    ASSERT_EQ(Plan(divider, input, nullptr, MiB), Success);
    std::wstring folder = temp / L"disk";
    for (wchar_t& c : folder) {
        if (c == L'\\') c = L'/';
    }
    EXPECT_EQ(divider.piecePaths.front(), folder + L"\\disk.iso_1");
}
#else
TEST(Planning, PosixBackslashIsPartOfTheName) {
    TempFolder temp;
    const std::wstring input = temp.MakeFile(L"a\\b.iso", 2 * MiB, true);
    FileDivider divider;
    ASSERT_EQ(Plan(divider, input, nullptr, MiB), Success);
    EXPECT_EQ(divider.piecePaths.front(), (temp / L"a\\b") + L"/a\\b.iso_1");
    EXPECT_TRUE(IsFolder(temp / L"a\\b"));
}

TEST(Planning, PosixNameThatIsNotUtf8RoundTripsToTheFileSystem) {
    TempFolder temp;
    const std::string rawName = "bad\xff\xfe.iso";  // not UTF-8
    const fs::path raw = temp.Native() / rawName;
    { std::ofstream touch(raw); }
    fs::resize_file(raw, 2 * MiB);
    const std::wstring input = FromNativePath(raw);
    FileDivider divider;
    ASSERT_EQ(Plan(divider, input, nullptr, MiB), Success);
    EXPECT_EQ(ToNativePath(divider.piecePaths.front()), temp.Native() / "bad\xff\xfe" / "bad\xff\xfe.iso_1");
    EXPECT_TRUE(fs::is_directory(temp.Native() / "bad\xff\xfe"));
}
#endif

TEST(ResultCodes, FileErrorsWithoutARowOfTheirOwnAreGeneralErrors) {
    for (int fileCode : {0, 7, 8, 9, -1, INT32_MIN, INT32_MAX}) {
        EXPECT_EQ(FileErrorToResult(fileCode), GeneralError) << "file error code " << fileCode;
    }
}

#ifndef _WIN32
// The system refuses every new file in /sys, even to root.
TEST(ResultCodes, OutputTheSystemRefusesToCreateIsCannotCreateFile) {
    TempFolder temp;
    const std::wstring input = temp.MakeFile(L"disk.iso", 2 * MiB, true);
    const std::wstring folder = L"/sys/kernel";
    ASSERT_FALSE(fs::exists("/sys/kernel/disk.bat"));
    EXPECT_EQ(FileDivider().Divide(input.c_str(), folder.c_str(), MiB, true), CannotCreateFile);
}
#endif

TEST(NarrowCast, RefusesValuesThatChangeOrChangeSign) {
    EXPECT_EQ(narrow_cast<std::uint32_t>(std::uint64_t{1048576}), 1048576u);
    EXPECT_EQ(narrow_cast<std::int16_t>(std::uint64_t{32767}), 32767);
    EXPECT_EQ(narrow_cast<std::int32_t>(std::int64_t{-5}), -5);
    EXPECT_THROW(narrow_cast<std::int16_t>(std::uint64_t{32768}), std::runtime_error);
    EXPECT_THROW(narrow_cast<std::uint32_t>(std::uint64_t{1} << 32), std::runtime_error);
    EXPECT_THROW(narrow_cast<std::uint32_t>(std::int32_t{-1}), std::runtime_error);
    EXPECT_THROW(narrow_cast<std::int32_t>(std::uint32_t{0xFFFFFFFF}), std::runtime_error);
    try {
        narrow_cast<std::int16_t>(70000);
        ADD_FAILURE() << "70000 became an int16_t";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "narrow_cast<>() failed");
    }
}

#ifdef _WIN32
// UTF-8 can not carry an unpaired surrogate: the join script and the sums
// file would name a file with U+FFFD in its place. Refused before anything
// is written, the output folder included.
TEST(Planning, NameWithAnUnpairedSurrogateIsRefusedBeforeAnythingIsWritten) {
    TempFolder temp;
    const std::wstring name{L'd', wchar_t(0xD800), L'.', L'b', L'i', L'n'};
    const std::wstring input = temp / name;
    {
        std::ofstream file(ToNativePath(input), std::ios::binary);
        if (!(file << std::string(2 * MiB, 'x'))) GTEST_SKIP() << "the system does not take such a name";
    }
    CapturedWideOutput output;
    EXPECT_EQ(FileDivider().Divide(input.c_str(), L"", MiB, true), GeneralError);
    EXPECT_NE(output.Text().find(L"unpaired surrogate"), std::wstring::npos) << testing::PrintToString(output.Text());
    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(temp.Native())) left.push_back(entry.path().filename());
    EXPECT_EQ(left.size(), 1u) << "only the input";
}
#endif
