// Validation and planning of a divide job on the platform's own file system
// and path forms.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "base/Errors.h"
#include "engine/FileDivider.h"
#include "base/NarrowCast.h"
#include "engine/PathRules.h"
#include "engine/ResultCode.h"
#include "tests/support/TempFolder.h"

namespace fs = std::filesystem;

namespace {
constexpr std::uint64_t MiB = 1048576;

#ifdef _WIN32
// The separator that planning inserts on this platform; expected paths are built with it.
const std::wstring kSep = L"\\";
#else
const std::wstring kSep = L"/";
#endif

// Runs Prepare then CheckOutputs the way a front end does; returns the code
// of the SundrixError, or Success.
int Plan(FileDivider& divider, const std::wstring& input, const wchar_t* folder, std::uint64_t size) {
    // Both calls are inside the try block because a refusal can come in two ways: Prepare throws a
    // SundrixError, CheckOutputs returns a code. If Prepare throws, CheckOutputs is not reached.
    // Exceptions of another type are left to fail the test.
    try {
        divider.Prepare(input.c_str(), folder, size);
        return divider.CheckOutputs();
    } catch (const SundrixError& e) {
        return e.code;
    }
}

bool IsFolder(const std::wstring& path) { return fs::is_directory(ToNativePath(path)); }
}  // namespace

// The folder, the script and the checksum file take the input's stem, while the pieces keep its
// full name with the extension, so "disk.iso" gives "disk.bat" but "disk.iso_1".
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

// One byte over a multiple costs a further piece (3 MiB + 1 gives 4), and one byte less saves
// none. A file of exactly one divide size is accepted as a single piece.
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
        // Stops the test on a wrong count, because the loop below indexes up to the expected one.
        ASSERT_EQ(divider.piecePaths.size(), c.pieces);
        for (std::size_t k = 0; k < c.pieces; ++k) {
            // Piece numbers start at 1 and the vector's index at 0.
            EXPECT_EQ(divider.piecePaths[k], (temp / L"a") + kSep + L"a.bin_" + std::to_wstring(k + 1));
        }
    }
}

TEST(Planning, DoubleExtensionLosesOnlyTheLastOne) {
    TempFolder temp;
    FileDivider divider;
    // An empty folder text selects the default folder, just as a null pointer does in the other
    // tests.
    ASSERT_EQ(Plan(divider, temp.MakeFile(L"archive.tar.gz", 2 * MiB, true), L"", MiB), Success);
    const std::wstring folder = temp / L"archive.tar";
    EXPECT_EQ(divider.piecePaths.front(), folder + kSep + L"archive.tar.gz_1");
    EXPECT_EQ(divider.joinScriptPath, folder + kSep + L"archive.tar.bat");
    EXPECT_EQ(divider.checksumPath, folder + kSep + L"archive.tar.md5");
}

TEST(Planning, GivenFolderIsUsedUnchangedAndItsParentsCreated) {
    TempFolder temp;
    // Neither "x" nor "y" exists yet, so planning has to create three levels.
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
    // The current folder belongs to the whole process. It is set back before the first ASSERT,
    // which would leave the test at once and let later tests run inside the temporary folder; that
    // is why the result is kept in a variable.
    fs::current_path(previous);
    ASSERT_EQ(result, Success);
    EXPECT_EQ(divider.piecePaths.front(), L"disk" + kSep + L"disk.iso_1");
    EXPECT_TRUE(IsFolder(temp / L"disk"));
}

// The early rows combine several faults to fix the order of the checks: missing input, then a
// directory, then an empty file, then a divide size of 0. A missing file with size 0, for example,
// is reported as InputNotFound.
TEST(Planning, EachRefusalHasItsCodeTextAndPrecedence) {
    TempFolder temp;
    const std::wstring missing = temp / L"missing.iso";
    const std::wstring empty = temp.MakeFile(L"empty.iso", 0);
    const std::wstring small = temp.MakeFile(L"small.iso", 3 * MiB - 1, true);
    // Without an extension the stem equals the file name, so the default folder would have the
    // path of the input file itself and cannot be created. The same goes for ".hidden", whose
    // leading dot starts no extension.
    const std::wstring noExtension = temp.MakeFile(L"data", 2 * MiB, true);
    const std::wstring hidden = temp.MakeFile(L".hidden", 2 * MiB, true);
    // Given as the output folder further down, where an existing file stands in the way of the
    // directory.
    const std::wstring someFile = temp.MakeFile(L"some.file", 1);
    const std::wstring good = temp.MakeFile(L"good.iso", 2 * MiB, true);
    fs::create_directories(temp.Native() / "folder.iso");
    // A null "printed" means that the text comes from the system and cannot be compared word for
    // word. The row with the largest 64-bit size guards the rounding: adding the file size to it
    // first would wrap around to a small number.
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
        // Has to exist before Prepare runs in order to catch what is printed during the call.
        CapturedWideOutput output;
        try {
            divider.Prepare(c.input.c_str(), c.folder, c.size);
            // Reached only when nothing was thrown; without it a request accepted by mistake would
            // pass the two checks in the handler unseen.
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
        // A refused request leaves no planned pieces behind, whichever check refused it.
        EXPECT_TRUE(divider.piecePaths.empty());
    }
}

TEST(Planning, AnyExistingOutputBlocksTheRun) {
    // The first and the last of three pieces, the script and the checksum file, so a check that
    // stops early or skips one kind of output is noticed.
    const std::wstring blockers[] = {L"disk.iso_1", L"disk.iso_3", L"disk.bat", L"disk.md5"};
    for (const std::wstring& blocker : blockers) {
        SCOPED_TRACE(testing::PrintToString(blocker));
        // A directory under an output's name blocks the run just as a file does.
        for (bool asFolder : {false, true}) {
            TempFolder temp;
            const std::wstring input = temp.MakeFile(L"disk.iso", 3 * MiB, true);
            // The output folder itself already exists here, which is no obstacle; only what is
            // inside it counts.
            fs::create_directories(temp.Native() / "disk");
            if (asFolder) {
                fs::create_directories(ToNativePath(temp / (L"disk" + kSep + blocker)));
            } else {
                temp.MakeFile(L"disk" + kSep + blocker, 1);
            }
            FileDivider divider;
            EXPECT_EQ(Plan(divider, input, nullptr, MiB), OutputExists);
            // Nothing written beside the blocker.
            std::vector<fs::path> left;
            for (const auto& entry : fs::directory_iterator(temp.Native() / "disk")) left.push_back(entry.path().filename());
            // Comparing the whole listing with the one blocker shows both that it is still there
            // and that nothing was added.
            EXPECT_EQ(left, std::vector<fs::path>{ToNativePath(blocker)});
        }
    }
}

TEST(Planning, FolderCreatedByPlanningStaysWhenOutputCheckFails) {
    TempFolder temp;
    const std::wstring input = temp.MakeFile(L"disk.iso", 2 * MiB, true);
    const std::wstring folder = temp / (L"new" + kSep + L"out");
    FileDivider first;
    ASSERT_EQ(Plan(first, input, folder.c_str(), MiB), Success);
    // Placed after the first plan has created the folder, so the second plan meets an existing
    // folder with one output in it.
    temp.MakeFile(L"new" + kSep + L"out" + kSep + L"disk.md5", 1);
    FileDivider second;
    EXPECT_EQ(Plan(second, input, folder.c_str(), MiB), OutputExists);
    // A failed check does not remove the folder, which may hold files of the user such as the one
    // just made.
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
    // The slashes come from the input and stay as they are; only the separator added by planning
    // is a backslash, so the result is mixed.
    EXPECT_EQ(divider.piecePaths.front(), folder + L"\\disk.iso_1");
}
#else
TEST(Planning, PosixBackslashIsPartOfTheName) {
    TempFolder temp;
    const std::wstring input = temp.MakeFile(L"a\\b.iso", 2 * MiB, true);
    FileDivider divider;
    ASSERT_EQ(Plan(divider, input, nullptr, MiB), Success);
    // The default folder is one directory named "a\b", not "b" inside "a".
    EXPECT_EQ(divider.piecePaths.front(), (temp / L"a\\b") + L"/a\\b.iso_1");
    EXPECT_TRUE(IsFolder(temp / L"a\\b"));
}

TEST(Planning, PosixNameThatIsNotUtf8RoundTripsToTheFileSystem) {
    TempFolder temp;
    // Neither byte can occur in UTF-8, so a strict conversion to wide characters would fail or
    // replace them, and the input could no longer be found under its name.
    const std::string rawName = "bad\xff\xfe.iso";  // not UTF-8
    const fs::path raw = temp.Native() / rawName;
    { std::ofstream touch(raw); }
    // resize_file needs an existing file; the inner block above has created it and closed the
    // stream.
    fs::resize_file(raw, 2 * MiB);
    const std::wstring input = FromNativePath(raw);
    FileDivider divider;
    ASSERT_EQ(Plan(divider, input, nullptr, MiB), Success);
    // Compared in native form, byte for byte, which shows that the way to wide characters and back
    // loses nothing.
    EXPECT_EQ(ToNativePath(divider.piecePaths.front()), temp.Native() / "bad\xff\xfe" / "bad\xff\xfe.iso_1");
    EXPECT_TRUE(fs::is_directory(temp.Native() / "bad\xff\xfe"));
}
#endif

TEST(ResultCodes, FileErrorsWithoutARowOfTheirOwnAreGeneralErrors) {
    // Includes negative numbers and both ends of the 32-bit range, which must get the general code
    // as well instead of being used as they are.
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
    // An output that already existed would give OutputExists, and the refusal to create one would
    // never be tested.
    ASSERT_FALSE(fs::exists("/sys/kernel/disk.bat"));
    EXPECT_EQ(FileDivider().Divide(input.c_str(), folder.c_str(), MiB, true), CannotCreateFile);
}
#endif

// A value passes only if it is the same number in the new type. The limits are tried from both
// sides: 32767 fits an int16_t, 32768 does not.
TEST(NarrowCast, RefusesValuesThatChangeOrChangeSign) {
    EXPECT_EQ(narrow_cast<std::uint32_t>(std::uint64_t{1048576}), 1048576u);
    EXPECT_EQ(narrow_cast<std::int16_t>(std::uint64_t{32767}), 32767);
    EXPECT_EQ(narrow_cast<std::int32_t>(std::int64_t{-5}), -5);
    EXPECT_THROW(narrow_cast<std::int16_t>(std::uint64_t{32768}), std::runtime_error);
    // The low 32 bits of this value are all zero, so a plain cast would quietly give 0.
    EXPECT_THROW(narrow_cast<std::uint32_t>(std::uint64_t{1} << 32), std::runtime_error);
    // Converting -1 to unsigned and back gives -1 again, so comparing the value after a round trip
    // is not enough; the change of sign has to be checked too. The next line is the same case in
    // the other direction.
    EXPECT_THROW(narrow_cast<std::uint32_t>(std::int32_t{-1}), std::runtime_error);
    EXPECT_THROW(narrow_cast<std::int32_t>(std::uint32_t{0xFFFFFFFF}), std::runtime_error);
    try {
        // A plain cast would give 70000 - 65536 = 4464.
        narrow_cast<std::int16_t>(70000);
        ADD_FAILURE() << "70000 became an int16_t";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "narrow_cast<>() failed");
    }
}
