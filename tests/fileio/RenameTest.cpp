// The rename that publishes a finished file: it moves, and it never
// replaces what is already there (a file or a folder), on either platform;
// on Linux by both of its ways (renameat2, and link then unlink).
#include "fileio/Rename.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/fileio/FileTesting.h"
#include "tests/support/TempFolder.h"

#ifndef _WIN32
#include "fileio/posix/Rename.h"
#endif

namespace fs = std::filesystem;

namespace {
using Rename = std::function<void(const std::wstring&, const std::wstring&)>;

// Each test loops over this list, so a way added here goes through all of them; the text beside it
// names the way in a failure's trace.
std::vector<std::pair<const char*, Rename>> Ways() {
    std::vector<std::pair<const char*, Rename>> ways = {{"RenameWithoutReplacing", RenameWithoutReplacing}};
#ifndef _WIN32
    ways.emplace_back("RenameByLinking", RenameByLinking);
#endif
    return ways;
}
}  // namespace

TEST(Rename, MovesTheFileToAFreeName) {
    for (const auto& [way, rename] : Ways()) {
        SCOPED_TRACE(way);
        // A fresh folder for each way: in a shared one, the file moved by the first way would
        // already hold the name the second needs free.
        TempFolder folder;
        PutFile(folder / L".d\u00e9.part", "whole");
        rename(folder / L".d\u00e9.part", folder / L"d\u00e9 1%.iso");
        EXPECT_EQ(FileBytes(folder / L"d\u00e9 1%.iso"), "whole");
        // Linking alone would pass the check above with both names present; this one needs the old
        // name gone.
        EXPECT_FALSE(fs::exists(folder.Native() / ToNativePath(L".d\u00e9.part")));
    }
}

TEST(Rename, NeverReplacesAFileOrAFolder) {
    for (const auto& [way, rename] : Ways()) {
        SCOPED_TRACE(way);
        TempFolder folder;
        PutFile(folder / L"new", "new");
        PutFile(folder / L"file", "theirs");
        fs::create_directory(folder.Native() / "folder");
        // The second refusal relies on the first leaving "new" in place: with the source gone, the
        // error would be 8, not 2.
        for (const wchar_t* taken : {L"file", L"folder"}) {
            ExpectFileError([&] { rename(folder / L"new", folder / taken); }, 2, "Output File exist.");
        }
        EXPECT_EQ(FileBytes(folder / L"file"), "theirs");
        // Catches a rename that moves the file into the folder, as the mv command does.
        EXPECT_TRUE(fs::is_empty(folder.Native() / "folder"));
        EXPECT_EQ(FileBytes(folder / L"new"), "new");
    }
}

TEST(Rename, AMissingFileIsAFailedRename) {
    for (const auto& [way, rename] : Ways()) {
        SCOPED_TRACE(way);
        TempFolder folder;
        ExpectFileError([&] { rename(folder / L"missing", folder / L"name"); }, 8, "File rename error.");
        // The failure must not leave an empty file under the new name either.
        EXPECT_FALSE(fs::exists(folder.Native() / "name"));
    }
}
