// The joiner: pieces the divider made join back and verify; every refusal
// comes before anything is written; a failed or wrong join never leaves a
// file under the destination's name and never replaces one.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "engine/Checksum.h"
#include "engine/DivideProgress.h"
#include "engine/FileDivider.h"
#include "engine/FileNameRules.h"
#include "engine/JoinScript.h"
#include "engine/PathRules.h"
#include "engine/ResultCode.h"
#include "engine/join/FileJoiner.h"
#include "fileio/TextConversion.h"
#include "tests/fileio/FileTesting.h"
#include "tests/recovery/Par2TestSets.h"
#include "tests/support/FaultyIO.h"
#include "tests/support/OtherWriter.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestFiles.h"

namespace fs = std::filesystem;

namespace {
constexpr std::uint64_t MiB = 1048576;

// The pieces, script and checksum file of an input, made by the divider.
struct JoinRun {
    TempFolder temp;
    std::wstring input;
    std::string inputBytes;
    FileDivider divider;
    FileJoiner joiner;
    std::wstring output;
    std::uint64_t rebuildMemory = 0;  // given to every joiner

    JoinRun(std::uint64_t size, std::uint64_t divideSize, const wchar_t* name = L"data.bin")
        : input(temp.MakeFile(name, size)), inputBytes(FileBytes(input)) {
        CapturedWideOutput captured;
        EXPECT_EQ(divider.Divide(input.c_str(), L"", divideSize, true), Success);
    }
    const std::wstring& Script() const { return divider.joinScriptPath; }
    const std::wstring& Piece(std::size_t k) const { return divider.piecePaths.at(k); }
    int Join(const std::wstring& outputFolder, bool verifyOnly = false) {
        joiner = FileJoiner();  // one per run
        joiner.rebuildMemory = rebuildMemory;
        CapturedWideOutput captured;
        const int result = joiner.Join(Script().c_str(), outputFolder.c_str(), verifyOnly);
        output = captured.Text();
        return result;
    }
    // Rewrites the sums file by edit.
    void EditSums(const std::function<void(std::string&)>& edit) const {
        std::string bytes = FileBytes(divider.sumsPath);
        edit(bytes);
        PutFile(divider.sumsPath, bytes);
    }
    // Flips one bit of piece number k (from 0).
    void Damage(std::size_t k) const {
        std::string bytes = FileBytes(Piece(k));
        bytes[bytes.size() / 2] ^= 1;
        PutFile(Piece(k), bytes);
    }
    // Joins from path (a sums file or a piece) instead of the script.
    int JoinFrom(const std::wstring& path, const std::wstring& outputFolder, bool verifyOnly = false) {
        joiner = FileJoiner();
        CapturedWideOutput captured;
        const int result = joiner.Join(path.c_str(), outputFolder.c_str(), verifyOnly);
        output = captured.Text();
        return result;
    }
    int JoinWith(FaultyFiles& files, const std::wstring& outputFolder) {
        joiner = FileJoiner();
        joiner.rebuildMemory = rebuildMemory;
        FaultyHashes hashes;
        CapturedWideOutput captured;
        const int result = joiner.JoinWith(files, hashes, Script().c_str(), outputFolder.c_str(), false);
        output = captured.Text();
        return result;
    }
    // Every file and folder under the temporary folder, with its size.
    std::vector<std::string> Listing() const {
        std::vector<std::string> listing;
        for (const auto& entry : fs::recursive_directory_iterator(temp.Native())) {
            const std::string size = entry.is_regular_file() ? std::to_string(entry.file_size()) : "folder";
            listing.push_back(fs::relative(entry.path(), temp.Native()).generic_string() + " " + size);
        }
        std::sort(listing.begin(), listing.end());
        return listing;
    }
};

const auto Q = QuotedForMessage;

// The join script the divider writes for count pieces of name.
std::string JoinScriptFor(const std::wstring& name, std::size_t count) {
    JoinScript script(name);
    for (std::size_t k = 1; k <= count; ++k) script.AddPiece((name + L"_" + std::to_wstring(k)).c_str());
    return script.ToUtf8();
}

testing::AssertionResult Mentions(const std::wstring& output, const std::wstring& part) {
    if (output.find(part) != std::wstring::npos) return testing::AssertionSuccess();
    return testing::AssertionFailure() << testing::PrintToString(output) << " does not mention " << testing::PrintToString(part);
}
}  // namespace

TEST(FileJoiner, JoinsWhatTheDividerMadeAndVerifiesIt) {
    struct Case {
        std::uint64_t size, divideSize;
        const wchar_t* outputFolder;
    } cases[] = {
        {3 * MiB + 5, MiB, L""},            // beside the pieces
        {12345, 1000, L"out/new/folder"},   // 13 pieces; the folder is created
        {5000, 5000, L"out"},               // one piece
        {79937, 100, L"out"},               // 800 pieces: the script has three copy lines
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " bytes in pieces of " << c.divideSize);
        JoinRun run(c.size, c.divideSize);
        const std::wstring folder = *c.outputFolder == L'\0' ? L"" : run.temp / c.outputFolder;
        const std::vector<std::string> before = run.Listing();
        ASSERT_EQ(run.Join(folder, true), Success) << testing::PrintToString(run.output);
        EXPECT_EQ(run.Listing(), before);  // verifying writes nothing

        ASSERT_EQ(run.Join(folder), Success) << testing::PrintToString(run.output);
        EXPECT_EQ(FileBytes(run.joiner.destinationPath), run.inputBytes);
        EXPECT_TRUE(EndsWith(run.joiner.destinationPath, L"data.bin"));
        EXPECT_FALSE(Exists(run.joiner.temporaryPath));
        const std::wstring digest = AnsiToWide(FileBytes(run.divider.checksumPath));
        EXPECT_TRUE(Mentions(run.output, L"\nMD5 verified: " + digest + L" ("));
        EXPECT_TRUE(Mentions(run.output, L"\nJoined: " + Q(run.joiner.destinationPath) + L"\n"));
        EXPECT_EQ(g_divideProgress.bytesProcessed.load(), c.size);
    }
}

// Without a sums file (one of an older divider, or one lost), a damaged
// piece shows only in the MD5.
TEST(FileJoiner, MismatchKeepsTheDataUnderANameThatSaysSoAndVerifyWritesNothing) {
    JoinRun run(3 * MiB, MiB);
    fs::remove(ToNativePath(run.divider.sumsPath));
    std::string piece = FileBytes(run.Piece(1));
    piece[12345] ^= 1;
    PutFile(run.Piece(1), piece);
    const std::vector<std::string> before = run.Listing();

    EXPECT_EQ(run.Join(L"", true), ChecksumMismatch);
    EXPECT_TRUE(Mentions(run.output, L"MD5 mismatch: the pieces give "));
    EXPECT_EQ(run.Listing(), before);

    EXPECT_EQ(run.Join(L""), ChecksumMismatch);
    EXPECT_FALSE(Exists(run.joiner.destinationPath));
    EXPECT_FALSE(Exists(run.joiner.temporaryPath));
    EXPECT_EQ(FileBytes(run.joiner.mismatchPath), FileBytes(run.Piece(0)) + piece + FileBytes(run.Piece(2)));
    EXPECT_TRUE(Mentions(run.output, L"The joined data is kept as " + Q(run.joiner.mismatchPath)));

    // Again: the failed name is taken, so the data stays under the temporary name.
    FileJoiner again;
    CapturedWideOutput captured;
    EXPECT_EQ(again.Join(run.Script().c_str(), L"", false), ChecksumMismatch);
    EXPECT_EQ(FileBytes(again.temporaryPath).size(), 3 * MiB);
    EXPECT_TRUE(Mentions(captured.Text(), L"The joined data is kept as " + Q(again.temporaryPath)));
}

// What a split stopped during its last piece leaves: no checksum file, no
// sums file, the last piece short. The join cannot tell, so it must not say
// all is well.
TEST(FileJoiner, WithoutChecksumFileJoinsButDoesNotEndWithSuccess) {
    JoinRun run(3 * MiB, MiB);
    fs::remove(ToNativePath(run.divider.checksumPath));
    fs::remove(ToNativePath(run.divider.sumsPath));
    fs::resize_file(ToNativePath(run.Piece(2)), MiB / 2);
    EXPECT_EQ(run.Join(L""), JoinedUnverified);
    EXPECT_EQ(FileBytes(run.joiner.destinationPath), run.inputBytes.substr(0, 2 * MiB + MiB / 2));
    EXPECT_TRUE(Mentions(run.output, L"\nJoined: " + Q(run.joiner.destinationPath) + L"\nNo checksum file (" +
                                         Q(run.divider.checksumPath) + L"): nothing was verified.\n"));
}

TEST(FileJoiner, ChecksumFileIsReadLeniently) {
    const std::string digest = "0123456789abcdef0123456789abcdef";
    struct Case {
        std::string bytes;
        std::string read;
    } cases[] = {
        {digest, digest},
        {"0123456789ABCDEF0123456789abcDEF", digest},
        {" \t" + digest + "\r\n", digest},
        {digest + "\n\n", digest},
        {"", ""},
        {digest.substr(1), ""},
        {digest + "0", ""},
        {"0123456789abcdef0123456789abcdeg", ""},
        {"0123456789abcdef 0123456789abcdef", ""},
        // A byte-order mark, as editors write it.
        {"\xEF\xBB\xBF" + digest + "\r\n", digest},
        {"\xEF\xBB\xBF\xEF\xBB\xBF" + digest, ""},
        // md5sum's own line, for the destination's name only.
        {digest + "  data.bin\n", digest},
        {digest + " *data.bin\n", digest},
        {digest + " *data.bin\r\n", digest},
        {"0123456789ABCDEF0123456789ABCDEF  data.bin", digest},
        {"\xEF\xBB\xBF" + digest + "  data.bin\n", digest},
        {digest + "  other.bin\n", ""},
        {digest + "  data.bin \n", ""},
        {digest + "  DATA.BIN\n", ""},
        {digest + " data.bin\n", ""},
        {digest + "\tdata.bin\n", ""},
        {digest + "  data.bin\n" + digest + "  data.bin\n", ""},
        {digest + "  ./data.bin\n", ""},
        {"\\" + digest + "  data.bin\n", digest},  // md5sum escapes a line whose name holds "\"
    };
    for (const Case& c : cases) EXPECT_EQ(ReadChecksumText(c.bytes, L"data.bin"), c.read) << testing::PrintToString(c.bytes);
    // md5sum's escapes: "\\" for "\" ("\n" for a line end, which no name of ours holds).
    EXPECT_EQ(ReadChecksumText("\\" + digest + "  a\\\\b.iso\n", L"a\\b.iso"), digest);
    EXPECT_EQ(ReadChecksumText("\\" + digest + "  a\\xb.iso\n", L"a\\xb.iso"), "");
    EXPECT_EQ(ReadChecksumText(digest + "  donn\xc3\xa9" "es.bin\n", L"donn\u00e9es.bin"), digest);
}

// Each check, with what it refuses, before anything is created: not the
// output folder, not the temporary file.
TEST(FileJoiner, RefusalsComeBeforeAnythingIsWrittenInTheirOrder) {
    struct Case {
        const char* what;
        std::function<void(JoinRun&)> spoil;
        bool verifyOnly;
        int result;
        std::wstring message;
    } cases[] = {
        {"script missing", [](JoinRun& r) { fs::remove(ToNativePath(r.Script())); }, false, InputNotFound,
         L"The join script \""},
        {"hostile script",
         [](JoinRun& r) { PutFile(r.Script(), "chcp 65001\r\ncopy /b \"data.bin_1\" + \"../data.bin\" \"data.bin_9\"\r\n"); },
         false, UnreadableScript, L"The join script names \"../data.bin\": "},
        {"checksum file of another file", [](JoinRun& r) { PutFile(r.divider.checksumPath, "d41d8cd98f00b204e9800998ecf8427e  other.bin\n"); },
         false, UnreadableScript, L"does not hold an MD5: 32 hexadecimal digits, alone or as md5sum writes them for \"data.bin\"."},
        {"pieces not as the divider names them",
         [](JoinRun& r) { PutFile(r.Script(), "chcp 65001\r\ncopy /b \"data.bin_1\" + \"data.bin_1\" + \"data.bin_3\" \"data.bin\"\r\n"); },
         false, UnreadableScript, L"The join script names \"data.bin_1\" as piece 2, which Sundrix names \"data.bin_2\".\n"},
        {"piece missing", [](JoinRun& r) { fs::remove(ToNativePath(r.Piece(1))); }, false, InputNotFound,
         L"data.bin_2\" was not found.\n"},
        {"piece is a folder",
         [](JoinRun& r) {
             fs::remove(ToNativePath(r.Piece(2)));
             fs::create_directory(ToNativePath(r.Piece(2)));
         },
         false, InputNotFound, L"data.bin_3\" is not a file.\n"},
        {"verify without checksum file or sums file",
         [](JoinRun& r) {
             fs::remove(ToNativePath(r.divider.checksumPath));
             fs::remove(ToNativePath(r.divider.sumsPath));
         },
         true, InputNotFound, L"nor the sums file \""},
        {"sums file cut short in its last line", [](JoinRun& r) { r.EditSums([](std::string& b) { b.erase(b.size() - 40); }); },
         false, UnreadableScript, L"Line 3 of the sums file is not one that Sundrix writes (at byte 38)."},
        {"sums file line missing", [](JoinRun& r) { r.EditSums([](std::string& b) { b.erase(b.rfind('\n', b.size() - 2) + 1); }); },
         false, UnreadableScript, L" names 2 pieces, the join script 3.\n"},
        {"sums file with an extra line",
         [](JoinRun& r) { r.EditSums([](std::string& b) { b += std::string(64, '0') + "  data.bin_4\n"; }); }, false,
         UnreadableScript, L" names 4 pieces, the join script 3.\n"},
        {"sums file with lines out of order",
         [](JoinRun& r) {
             r.EditSums([](std::string& b) {
                 const std::size_t second = b.find('\n') + 1, third = b.find('\n', second) + 1;
                 b = b.substr(0, second) + b.substr(third) + b.substr(second, third - second);
             });
         },
         false, UnreadableScript, L"Line 2 of the sums file names \"data.bin_3\" where \"data.bin_2\" belongs."},
        {"sums file of other pieces",
         [](JoinRun& r) {
             r.EditSums([](std::string& b) {
                 for (std::size_t at = b.find("data.bin"); at != std::string::npos; at = b.find("data.bin", at)) b.replace(at, 8, "else.bin");
             });
         },
         false, UnreadableScript, L"names the pieces of \"else.bin\", not those of \"data.bin\" that the join script names."},
        {"sums file empty", [](JoinRun& r) { PutFile(r.divider.sumsPath, ""); }, true, UnreadableScript,
         L"The sums file names no piece."},
        {"piece cut short", [](JoinRun& r) { fs::resize_file(ToNativePath(r.Piece(1)), MiB - 1); }, false, PiecesDoNotFit,
         L"data.bin_2\" holds 1048575 bytes, not 1048576.\n"},
        {"piece cut short, verifying", [](JoinRun& r) { fs::resize_file(ToNativePath(r.Piece(0)), 10); }, true,
         PiecesDoNotFit, L"data.bin_1\" holds 10 bytes, not 1048576.\n"},
        {"last piece too long", [](JoinRun& r) { fs::resize_file(ToNativePath(r.Piece(2)), MiB + 1); }, false,
         PiecesDoNotFit, L"the last piece, holds 1048577 bytes, more than the 1048576 of each other piece."},
        {"empty piece", [](JoinRun& r) { fs::resize_file(ToNativePath(r.Piece(2)), 0); }, false, PiecesDoNotFit,
         L"data.bin_3\" is empty.\n"},
        {"destination exists",
         [](JoinRun& r) {
             fs::create_directory(r.temp.Native() / "out");
             PutFile(r.temp / L"out/data.bin", "theirs");
         },
         false, OutputExists, L"data.bin\" exists already.\n"},
        {"temporary name taken",
         [](JoinRun& r) {
             fs::create_directory(r.temp.Native() / "out");
             PutFile(r.temp / L"out/.data.bin.sundrix-part", "theirs");
         },
         false, OutputExists, L".data.bin.sundrix-part\" exists: another join is writing it"},
        // Two faults at once: the earlier check speaks.
        {"hostile script and missing piece",
         [](JoinRun& r) {
             fs::remove(ToNativePath(r.Piece(1)));
             PutFile(r.Script(), "chcp 65001\r\ncopy /b \"data.bin_1\" + \"data.bin_2\" \"a/b\"\r\n");
         },
         false, UnreadableScript, L"\"a/b\""},
        {"missing piece and one cut short",
         [](JoinRun& r) {
             fs::remove(ToNativePath(r.Piece(2)));
             fs::resize_file(ToNativePath(r.Piece(0)), 1);
         },
         false, InputNotFound, L"data.bin_3\" was not found."},
        {"piece cut short and destination exists",
         [](JoinRun& r) {
             fs::resize_file(ToNativePath(r.Piece(0)), 1);
             fs::create_directory(r.temp.Native() / "out");
             PutFile(r.temp / L"out/data.bin", "theirs");
         },
         false, PiecesDoNotFit, L"data.bin_1\" holds 1 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        JoinRun run(2 * MiB + 7, MiB);
        c.spoil(run);
        const std::vector<std::string> before = run.Listing();
        EXPECT_EQ(run.Join(run.temp / L"out", c.verifyOnly), c.result);
        EXPECT_TRUE(Mentions(run.output, c.message));
        EXPECT_EQ(run.Listing(), before);
    }
}

// A link among the pieces, or as the checksum file, could lead anywhere
// (a sender can ship one in an archive): refused by name. A link where the
// destination or the temporary file would go takes the name, even when it
// leads nowhere.
TEST(FileJoiner, LinksAreNoPiecesAndTakeTheNamesTheyHave) {
    struct Case {
        const char* what;
        std::function<void(JoinRun&)> spoil;
        int result;
        std::wstring message;
    } cases[] = {
        {"piece linked to a file elsewhere",
         [](JoinRun& r) {
             const std::wstring elsewhere = r.temp.MakeFile(L"elsewhere", MiB);
             fs::remove(ToNativePath(r.Piece(1)));
             fs::create_symlink(ToNativePath(elsewhere), ToNativePath(r.Piece(1)));
         },
         UnreadableScript, L"data.bin_2\" is a link; Sundrix reads only files in the join script's folder.\n"},
        {"checksum file linked to one elsewhere",
         [](JoinRun& r) {
             fs::rename(ToNativePath(r.divider.checksumPath), r.temp.Native() / "elsewhere.md5");
             fs::create_symlink(r.temp.Native() / "elsewhere.md5", ToNativePath(r.divider.checksumPath));
         },
         UnreadableScript, L"data.md5\" is a link; Sundrix reads only files"},
        {"destination a link that leads nowhere",
         [](JoinRun& r) {
             fs::create_directory(r.temp.Native() / "out");
             fs::create_symlink(r.temp.Native() / "nowhere", r.temp.Native() / "out" / "data.bin");
         },
         OutputExists, L"data.bin\" exists already.\n"},
        {"temporary name a link that leads nowhere",
         [](JoinRun& r) {
             fs::create_directory(r.temp.Native() / "out");
             fs::create_symlink(r.temp.Native() / "nowhere", r.temp.Native() / "out" / ".data.bin.sundrix-part");
         },
         OutputExists, L".data.bin.sundrix-part\" exists: another join is writing it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        JoinRun run(2 * MiB + 7, MiB);
        try {
            c.spoil(run);
        } catch (const fs::filesystem_error& e) {
            GTEST_SKIP() << "no symbolic links here: " << e.what();
        }
        const std::vector<std::string> before = run.Listing();
        EXPECT_EQ(run.Join(run.temp / L"out"), c.result);
        EXPECT_TRUE(Mentions(run.output, c.message));
        EXPECT_EQ(run.Listing(), before);
    }
}

// A file that cannot be opened for reading is named, with the reason,
// before anything is created (the output folder neither).
TEST(FileJoiner, UnreadableFilesAreNamedBeforeAnythingIsCreated) {
    struct Case {
        const char* what;
        std::function<std::wstring(JoinRun&)> file;
        std::wstring message;
    } cases[] = {
        {"script", [](JoinRun& r) { return r.Script(); }, L"The join script "},
        {"checksum file", [](JoinRun& r) { return r.divider.checksumPath; }, L"The checksum file "},
        {"first piece", [](JoinRun& r) { return r.Piece(0); }, L"The piece "},
        {"last piece", [](JoinRun& r) { return r.Piece(2); }, L"The piece "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        JoinRun run(2 * MiB + 7, MiB);
        const std::wstring unreadable = c.file(run);
        FaultyFiles files;
        files.faults.beforeCreate = [&](std::int32_t mode, const std::wstring& name) {
            if (mode == ReadBinary && name == unreadable) throw FileError(DescriptorText::PermissionDenied, 4);
        };
        const std::vector<std::string> before = run.Listing();
        EXPECT_EQ(run.JoinWith(files, run.temp / L"out"), GeneralError);
        EXPECT_EQ(run.output, c.message + Q(unreadable) + L" can not be read: Permission denied.\n");
        EXPECT_EQ(run.Listing(), before);
    }
}

// A destination named like the script or its checksum file (as Windows
// compares names) would be rebuilt over it in the script's folder: refused
// before anything is written. Into another folder it joins.
TEST(FileJoiner, DestinationNamedLikeTheScriptOrItsChecksumFileIsRefusedInTheScriptsFolder) {
    struct Case {
        std::wstring script, destination;
        bool checksum;
        std::wstring message;
    } cases[] = {
        {L"setup.bat", L"setup.bat", false, L"The file to rebuild, \"setup.bat\", would replace the join script itself"},
        {L"setup.bat", L"Setup.BAT", false, L"The file to rebuild, \"Setup.BAT\", would replace the join script itself"},
        {L"setup.bat", L"setup.bat.", false, L"would replace the join script itself"},
        {L"sums.bat", L"sums.md5", true, L"The file to rebuild, \"sums.md5\", would replace the checksum file \""},
        {L"sums.bat", L"SUMS.md5", false, L"would replace the checksum file"},  // even where there is none yet
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.destination));
        TempFolder temp;
        fs::create_directory(temp.Native() / "in");
        const std::wstring script = temp / (L"in/" + c.script);
        PutFile(script, JoinScriptFor(c.destination, 2));
        PutFile(temp / (L"in/" + c.destination + L"_1"), "12345");
        PutFile(temp / (L"in/" + c.destination + L"_2"), "123");
        if (c.checksum) PutFile(temp / L"in/sums.md5", "d41d8cd98f00b204e9800998ecf8427e");
        const std::vector<std::wstring> sameFolder = {L"", temp / L"in", temp / L"in/../in"};
        for (const std::wstring& folder : sameFolder) {
            SCOPED_TRACE(testing::PrintToString(folder));
            const std::string scriptBytes = FileBytes(script);
            FileJoiner joiner;
            CapturedWideOutput captured;
            EXPECT_EQ(joiner.Join(script.c_str(), folder.c_str(), false), GeneralError);
            EXPECT_TRUE(Mentions(captured.Text(), c.message));
            EXPECT_TRUE(Mentions(captured.Text(), L": give another output folder.\n"));
            EXPECT_EQ(FileBytes(script), scriptBytes);
            std::size_t files = 0;
            for (const auto& entry : fs::directory_iterator(temp.Native() / "in")) files += entry.is_regular_file() ? 1 : 0;
            EXPECT_EQ(files, c.checksum ? 4u : 3u);
        }
        FileJoiner elsewhere;
        CapturedWideOutput captured;
        const int result = elsewhere.Join(script.c_str(), (temp / L"out").c_str(), false);
        EXPECT_TRUE(result == JoinedUnverified || result == ChecksumMismatch) << testing::PrintToString(captured.Text());
    }
}

// Names from a script reach the terminal only escaped: no C1 control (CSI
// U+009B) or DEL gets out raw, whichever message shows the name.
TEST(FileJoiner, NamesFromOutsideAreShownEscapedInEveryMessage) {
    const std::wstring name = L"a\u009b31m\x7f.bin";
    TempFolder temp;
    fs::create_directory(temp.Native() / "in");
    const std::wstring script = temp / L"in/a.bat";
    PutFile(script, JoinScriptFor(name, 2));
    PutFile(temp / (L"in/" + name + L"_1"), "12345");
    const auto join = [&](const std::wstring& folder, bool verifyOnly) {
        FileJoiner joiner;
        CapturedWideOutput captured;
        const int result = joiner.Join(script.c_str(), folder.c_str(), verifyOnly);
        const std::wstring output = captured.Text();
        EXPECT_EQ(output.find_first_of(L"\u009b\x7f"), std::wstring::npos) << testing::PrintToString(output);
        EXPECT_TRUE(verifyOnly || Mentions(output, L"a\\x9b31m\\x7f.bin"));
        return result;
    };
    EXPECT_EQ(join(temp / L"out", false), InputNotFound);  // "The piece ... was not found."
    PutFile(temp / (L"in/" + name + L"_2"), "123456");
    EXPECT_EQ(join(temp / L"out", false), PiecesDoNotFit);
    PutFile(temp / (L"in/" + name + L"_2"), "123");
    EXPECT_EQ(join(temp / L"out", false), JoinedUnverified);  // "Joined: ..."
    EXPECT_EQ(join(temp / L"out", false), OutputExists);
    PutFile(temp / L"in/a.md5", "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(join(L"", true), ChecksumMismatch);
}

// Every name this platform's divider takes splits, and its pieces join back
// to the same bytes, verified: names drawn at random, and the longest.
TEST(FileJoiner, EveryNameTheDividerTakesJoinsBack) {
    std::mt19937 random(1919);
#ifdef _WIN32
    const std::vector<std::wstring> parts = {L"a", L"Z", L"%", L" ", L".", L"_", L"+", L"&", L"^", L"!", L"\u00e9",
                                             L"\u30c7", L"\U0001F600", L"1", L"con", L"COM1", L"nul", L"bat", L"\x7f"};
#else
    const std::vector<std::wstring> parts = {L"a", L"Z", L"%", L" ", L".", L"_", L"+", L"&", L"^", L"!", L"\u00e9",
                                             L"\u30c7", L"\U0001F600", L"1", L"con", L"COM1", L"nul", L"bat", L"\x7f",
                                             L"\\", L":", L"*", L"?", L"<", L"|", L"\u009b", L"\xdcff"};
#endif
    std::vector<std::wstring> names = {L"aux.log", L"backup 12:30.tar", L"a\\b.iso", L"con.iso", L"x",
                                       std::wstring(246, L'n'), std::wstring(248, L'n') + L".iso",
                                       std::wstring(80, L'\u30c7') + L".iso"};
    while (names.size() < 60) {
        std::wstring name;
        for (int n = 1 + static_cast<int>(random() % 10); n > 0; --n) name += parts[random() % parts.size()];
        names.push_back(name);
    }
    int joined = 0;
    for (const std::wstring& name : names) {
#ifdef _WIN32
        // What Windows itself refuses, or changes (trailing dots and blanks), never reaches a divider.
        if (!WindowsFileNameFault(name).empty() || name.back() == L'.' || name.back() == L' ') continue;
#endif
        if (!PlainFileNameFault(name).empty() || !JoinScript::IsSafeName(name)) continue;
        SCOPED_TRACE(testing::PrintToString(name));
        TempFolder temp;
        std::wstring input;
        try {
            input = temp.MakeFile(name, 2500);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "the file system does not take the name: " << e.what();
            continue;
        }
        FileDivider divider;
        {
            CapturedWideOutput captured;
            const int divided = divider.Divide(input.c_str(), (temp / L"pieces").c_str(), 1000, true);
            // Names like "bat.bat" are the divider's own refusal: the script
            // would rebuild the file over itself.
            if (divided == GeneralError && captured.Text().find(L"the name of its own join script") != std::wstring::npos) {
                continue;
            }
            ASSERT_EQ(divided, Success) << testing::PrintToString(captured.Text());
        }
        FileJoiner joiner;
        CapturedWideOutput captured;
        ASSERT_EQ(joiner.Join(divider.joinScriptPath.c_str(), (temp / L"out").c_str(), false), Success)
            << testing::PrintToString(captured.Text());
        EXPECT_EQ(FileBytes(joiner.destinationPath), FileBytes(input));
        EXPECT_EQ(joiner.pieceCount, 3u);
        ++joined;
    }
    EXPECT_GT(joined, 30);
}

// Failures while the data is copied: the run ends with the failure, the
// temporary file is removed and nothing has the destination's name;
// whether the file layer stores the pieces itself (the kernel copies them)
// or every byte goes through the process.
TEST(FileJoinerFaults, FailureDuringTheCopyRemovesTheTemporaryFile) {
    struct Case {
        const char* what;
        std::function<void(FileFaults&, JoinRun&)> inject;
        int result;
        std::wstring output;
        std::string removed = "";  // what the injected fault itself removes
        // The output where the kernel copies, when it differs: a copy counts
        // as a read of its piece, so a fault on a read count comes earlier.
        std::wstring outputWithCopies = L"";
    } cases[] = {
        {"failed write", [](FileFaults& f, JoinRun&) { f.failWrites = true; }, GeneralError, L".File write error.\n"},
        {"short write", [](FileFaults& f, JoinRun&) { f.shortWrites = true; }, GeneralError, L".File write error.\n"},
        {"failed close",
         [](FileFaults& f, JoinRun&) { f.closeFails = [](const std::wstring& name) { return EndsWith(name, L".sundrix-part"); }; },
         GeneralError, L"....File write error.\n"},
        {"failed flush",
         [](FileFaults& f, JoinRun&) { f.flushFails = [](const std::wstring& name) { return EndsWith(name, L".sundrix-part"); }; },
         GeneralError, L"....File write error.\n"},
        // Each file's second read: the script's and the checksum file's one read pass.
        {"read of nothing before the end", [](FileFaults& f, JoinRun&) { f.emptyReadsFrom = 1; }, GeneralError,
         L".File read error.\n"},
        {"piece removed under way",
         [](FileFaults& f, JoinRun& r) {
             // Its first opening is the check that it can be read; the second, the copy's.
             f.beforeCreate = [&r, opened = 0](std::int32_t mode, const std::wstring& name) mutable {
                 if (mode == ReadBinary && name == r.Piece(1) && ++opened == 2) fs::remove(ToNativePath(name));
             };
         },
         InputNotFound, L"..\nThe piece {piece 2} was not found.\n", "data/data.bin_2 2097152"},
        {"cancel",
         [](FileFaults& f, JoinRun&) {
             f.beforeRead = [](int reads) {
                 if (reads == 1) g_divideProgress.cancelRequested = true;
             };
         },
         Canceled, L"..\n", "", L".\n"},
    };
    for (const bool copies : {false, true})
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.what << (copies ? ", kernel copies" : ", copies through the process"));
        JoinRun run(4 * MiB, 2 * MiB);  // two reads a piece
        FaultyFiles files;
        files.faults.copies = copies;
        c.inject(files.faults, run);
        std::vector<std::string> before = run.Listing();
        before.erase(std::remove(before.begin(), before.end(), c.removed), before.end());
        EXPECT_EQ(run.JoinWith(files, run.temp / L"out"), c.result);
        std::wstring expected = copies && !c.outputWithCopies.empty() ? c.outputWithCopies : c.output;
        const std::wstring mark = L"{piece 2}";
        if (expected.find(mark) != std::wstring::npos) expected.replace(expected.find(mark), mark.size(), Q(run.Piece(1)));
        EXPECT_EQ(run.output, expected);
        std::vector<std::string> after = run.Listing();
        after.erase(std::remove(after.begin(), after.end(), "out folder"), after.end());  // the folder stays
        EXPECT_EQ(after, before);
    }
}

// A piece swapped between its check and its copy is not read: not through
// a link (the join would hold another file's bytes), not a FIFO (the join
// would wait for ever), not another file of the same size.
TEST(FileJoinerFaults, PieceSwappedAfterItsCheckIsNotRead) {
    struct Case {
        const char* what;
        std::function<void(JoinRun&)> swap;
        std::wstring message;
    } cases[] = {
        {"link to a file elsewhere",
         [](JoinRun& r) {
             fs::remove(ToNativePath(r.Piece(1)));
             fs::create_symlink(ToNativePath(r.temp.MakeFile(L"elsewhere", 2 * MiB)), ToNativePath(r.Piece(1)));
         },
         L"data.bin_2\" is a link; Sundrix reads only files in the join script's folder.\n"},
        {"another file of the same size",  // made while the piece still exists, so it has another number
         [](JoinRun& r) { fs::rename(ToNativePath(r.temp.MakeFile(L"other", 2 * MiB)), ToNativePath(r.Piece(1))); },
         L"data.bin_2\" was replaced or changed after it was checked; nothing of it was read. Start again.\n"},
#ifndef _WIN32
        {"FIFO",
         [](JoinRun& r) {
             fs::remove(ToNativePath(r.Piece(1)));
             ASSERT_EQ(::mkfifo(ToNativePath(r.Piece(1)).c_str(), 0600), 0);
         },
         L"data.bin_2\" is not a file but a device, pipe or socket; Sundrix reads only files.\n"},
#endif
    };
    for (const bool withChecksum : {true, false})
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.what << (withChecksum ? ", checksum file" : ", script alone"));
        JoinRun run(5 * MiB, 2 * MiB);
        if (!withChecksum) {
            fs::remove(ToNativePath(run.divider.checksumPath));
            fs::remove(ToNativePath(run.divider.sumsPath));
        }
        FaultyFiles files;
        bool swapped = false;
        // Its first opening is the check; the second, the copy's.
        files.faults.beforeCreate = [&, opened = 0](std::int32_t mode, const std::wstring& name) mutable {
            if (mode != ReadBinary || name != run.Piece(1) || ++opened != 2) return;
            try {
                c.swap(run);
                swapped = true;
            } catch (const fs::filesystem_error&) {
            }
        };
        const std::vector<std::string> before = run.Listing();
        const int result = run.JoinWith(files, run.temp / L"out");
        if (!swapped) {
            std::cout << "no symbolic links here: case not tested\n";
            continue;
        }
        EXPECT_EQ(result, UnreadableScript);
        EXPECT_TRUE(Mentions(run.output, c.message));
        std::vector<std::string> after = run.Listing();
        after.erase(std::remove(after.begin(), after.end(), "out folder"), after.end());
        after.erase(std::remove(after.begin(), after.end(), "elsewhere 2097152"), after.end());
        std::vector<std::string> expected = before;
        expected.erase(std::remove(expected.begin(), expected.end(), "data/data.bin_2 2097152"), expected.end());
        after.erase(std::remove_if(after.begin(), after.end(), [](const std::string& e) { return e.rfind("data/data.bin_2 ", 0) == 0; }),
                    after.end());
        EXPECT_EQ(after, expected);  // nothing published, nothing kept
    }
}

#ifndef _WIN32
// The data is its owner's alone until it is whole and verified; then it
// has what the umask gives.
TEST(FileJoinerFaults, TemporaryFileIsPrivateUntilPublished) {
    JoinRun run(3 * MiB, MiB);
    FaultyFiles files;
    std::vector<mode_t> seen;
    const std::wstring temporary = run.temp / L"out/.data.bin.sundrix-part";
    files.faults.beforeRead = [&](int) {
        struct stat status {};
        if (::stat(ToNativePath(temporary).c_str(), &status) == 0) seen.push_back(status.st_mode & 0777);
    };
    const mode_t previous = ::umask(022);
    const int result = run.JoinWith(files, run.temp / L"out");
    ::umask(previous);
    ASSERT_EQ(result, Success) << testing::PrintToString(run.output);
    ASSERT_FALSE(seen.empty());
    for (const mode_t mode : seen) EXPECT_EQ(mode, 0600u);
    struct stat status {};
    ASSERT_EQ(::stat(ToNativePath(run.joiner.destinationPath).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0644u);
}
#endif

// Someone creates the destination while the data is copied: it is never
// replaced; the whole, verified data stays under the temporary name.
TEST(FileJoinerFaults, DestinationCreatedDuringTheRunIsNotReplaced) {
    JoinRun run(4 * MiB, 2 * MiB);  // two reads a piece
    FaultyFiles files;
    files.faults.beforeRead = [&](int reads) {
        if (reads == 1) PutFile(run.temp / L"out/data.bin", "theirs");
    };
    EXPECT_EQ(run.JoinWith(files, run.temp / L"out"), OutputExists);
    EXPECT_EQ(FileBytes(run.joiner.destinationPath), "theirs");
    EXPECT_EQ(FileBytes(run.joiner.temporaryPath), run.inputBytes);
    EXPECT_TRUE(Mentions(run.output, L"MD5 verified: "));
    EXPECT_TRUE(Mentions(run.output, L"Output File exist.\nThe joined file is kept as " + Q(run.joiner.temporaryPath) + L".\n"));
}

// Another join publishes the destination between this one's checks and the
// creation of its temporary file (which the other had just renamed away):
// this one looks again once the temporary name is its own, and leaves.
TEST(FileJoinerFaults, DestinationPublishedJustBeforeOurCreateIsSeenAndWeLeaveNothing) {
    JoinRun run(4 * MiB, 2 * MiB);
    FaultyFiles files;
    files.faults.beforeCreate = [&](std::int32_t mode, const std::wstring& name) {
        if (mode == CreateBinary && EndsWith(name, L".sundrix-part")) PutFile(run.temp / L"out/data.bin", "theirs");
    };
    EXPECT_EQ(run.JoinWith(files, run.temp / L"out"), OutputExists);
    EXPECT_EQ(run.output, L"The file " + Q(run.joiner.destinationPath) + L" exists already.\n");
    EXPECT_EQ(FileBytes(run.joiner.destinationPath), "theirs");
    EXPECT_FALSE(Exists(run.joiner.temporaryPath));
}

// Another writer at work on a piece while it is read: on Linux the run
// names the piece and fails, leaving nothing in the output folder; Windows
// keeps the writer out and the join is whole.
TEST(FileJoinerFaults, PieceChangedWhileReadFailsTheRunAndLeavesNothing) {
    for (const WriterChange& c : kWriterChanges) {
        SCOPED_TRACE(c.name);
        JoinRun run(6 * MiB, 2 * MiB);  // two reads a piece
        AgeFile(ToNativePath(run.Piece(1)));
        FaultyFiles files;
        int secondReads = 0;
        bool changed = false;
        files.faults.beforeRead = [&](int reads) {
            if (reads == 1 && ++secondReads == 2) changed = c.make(ToNativePath(run.Piece(1)));  // within piece 2
        };
        const int result = run.JoinWith(files, run.temp / L"out");
        EXPECT_EQ(changed, !kWritersKeptOut) << "the change was made";
        if (kWritersKeptOut) {
            EXPECT_EQ(result, Success) << testing::PrintToString(run.output);
            EXPECT_EQ(FileBytes(run.joiner.destinationPath), run.inputBytes);
        } else {
            EXPECT_EQ(result, GeneralError);
            EXPECT_TRUE(Mentions(run.output, L"\nThe piece " + Q(run.Piece(1)) +
                                                 L" changed while it was read; the data read may not match it.\n"));
            EXPECT_FALSE(Mentions(run.output, L"MD5"));
            EXPECT_TRUE(fs::is_empty(run.temp.Native() / "out"));
        }
    }
}

// Each piece is checked against its line of the sums file as it is read: a
// verification names every damaged piece, then gives the MD5's outcome; a
// join stops at the first one and leaves nothing, with or without a
// checksum file.
TEST(FileJoiner, DamagedPiecesAreNamedByTheSumsFile) {
    struct Case {
        const char* what;
        std::vector<std::size_t> damaged;  // from 0, in order
        bool withChecksumFile;
    } cases[] = {
        {"first piece", {0}, true},
        {"middle piece", {2}, true},
        {"last piece", {4}, true},
        {"last piece, no checksum file", {4}, false},
        {"two pieces", {1, 3}, true},
        {"two pieces, no checksum file", {0, 4}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        JoinRun run(5 * MiB - 3, MiB);
        for (std::size_t k : c.damaged) run.Damage(k);
        if (!c.withChecksumFile) fs::remove(ToNativePath(run.divider.checksumPath));
        const std::vector<std::string> before = run.Listing();
        const auto damagedLine = [&](std::size_t k) {
            return Q(run.Piece(k)) + L" is damaged (its SHA-256 differs from when it was written): copy this piece again.\n";
        };

        EXPECT_EQ(run.Join(L"", true), ChecksumMismatch);
        std::wstring named;
        for (std::size_t k : c.damaged) named += damagedLine(k);
        EXPECT_TRUE(Mentions(run.output, L"\n" + named + (c.withChecksumFile ? L"MD5 mismatch: " : L"")));
        EXPECT_EQ(run.Join(L""), ChecksumMismatch);
        EXPECT_TRUE(Mentions(run.output, L"\n" + damagedLine(c.damaged.front()) +
                                             L"Nothing was joined. Verifying (--verify) lists every damaged piece.\n"));
        EXPECT_FALSE(Mentions(run.output, L"MD5"));
        EXPECT_EQ(run.Listing(), before);
    }
}

// Every byte is checked against the sums file, so a join it checks is
// verified without a checksum file too; a checksum file and a sums file
// that disagree are said to.
TEST(FileJoiner, SumsFileVerifiesAloneAndDisagreementIsReported) {
    const std::wstring sumsVerified = L"SHA-256 verified: every piece matches its line in ";
    struct Case {
        const char* what;
        std::function<void(JoinRun&)> change;
        int result;
        std::wstring message;
    } cases[] = {
        {"both files", [](JoinRun&) {}, Success, L"\nMD5 verified: "},
        {"no checksum file", [](JoinRun& r) { fs::remove(ToNativePath(r.divider.checksumPath)); }, Success, sumsVerified},
        {"checksum file of other data",
         [](JoinRun& r) { PutFile(r.divider.checksumPath, "0123456789abcdef0123456789abcdef"); }, ChecksumMismatch,
         L" disagree: every piece matches its SHA-256, but the MD5 does not.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        JoinRun run(3 * MiB + 1, MiB);
        c.change(run);
        EXPECT_EQ(run.Join(L"", true), c.result);
        EXPECT_TRUE(Mentions(run.output, c.message));
        EXPECT_EQ(run.Join(run.temp / L"out"), c.result);
        EXPECT_TRUE(Mentions(run.output, c.message));
        if (c.result == Success) {
            EXPECT_TRUE(Mentions(run.output, sumsVerified + Q(run.divider.sumsPath) + L".\n"));
            EXPECT_EQ(FileBytes(run.joiner.destinationPath), run.inputBytes);
        }
    }
    // A sums line changed to another digest: the MD5 holds, the sums file does not.
    JoinRun run(3 * MiB + 1, MiB);
    run.EditSums([](std::string& b) { b[b.find('\n') + 1] = b[b.find('\n') + 1] == '0' ? '1' : '0'; });
    EXPECT_EQ(run.Join(L"", true), ChecksumMismatch);
    EXPECT_TRUE(Mentions(run.output, Q(run.Piece(1)) + L" is damaged"));
    EXPECT_TRUE(Mentions(run.output, L"\nMD5 verified: "));
    EXPECT_TRUE(Mentions(run.output, L"The checksum file " + Q(run.divider.checksumPath) + L" and the sums file " +
                                         Q(run.divider.sumsPath) + L" disagree: the MD5 matches, but not every piece its SHA-256.\n"));
}

// Without the join script: the sums file is the plan, and a piece dropped
// onto the program finds the script or the sums file beside it.
TEST(FileJoiner, JoinsFromTheSumsFileOrADroppedPiece) {
    struct Case {
        const char* what;
        bool keepScript, keepChecksumFile;
        bool fromPiece;
        std::size_t piece;  // from 0
    } cases[] = {
        {"sums file", false, true, false, 0},
        {"sums file, no checksum file", false, false, false, 0},
        {"sums file beside the script", true, true, false, 0},
        {"first piece, script beside it", true, true, true, 0},
        {"last piece, sums file beside it", false, true, true, 3},
        {"middle piece, sums file alone", false, false, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        JoinRun run(4 * MiB - 100, MiB, L"disk.iso");
        if (!c.keepScript) fs::remove(ToNativePath(run.Script()));
        if (!c.keepChecksumFile) fs::remove(ToNativePath(run.divider.checksumPath));
        const std::wstring start = c.fromPiece ? run.Piece(c.piece) : run.divider.sumsPath;
        const std::vector<std::string> before = run.Listing();
        ASSERT_EQ(run.JoinFrom(start, L"", true), Success) << testing::PrintToString(run.output);
        EXPECT_EQ(run.Listing(), before);
        ASSERT_EQ(run.JoinFrom(start, run.temp / L"out"), Success) << testing::PrintToString(run.output);
        EXPECT_EQ(FileBytes(run.joiner.destinationPath), run.inputBytes);
        EXPECT_EQ(run.joiner.planPath, c.keepScript && c.fromPiece ? run.Script() : start == run.Piece(c.piece) ? run.divider.sumsPath : start);
        if (c.fromPiece) {
            EXPECT_TRUE(Mentions(run.output, L"Found " + Q(run.joiner.planPath) + L" beside the piece.\n"));
        }
    }
}

// A plan that names fewer pieces than lie beside it would rebuild a short
// file: refused before anything is written, naming the piece.
TEST(FileJoiner, PlanShortOfThePiecesBesideItIsRefused) {
    const auto dropLines = [](std::string& bytes, std::size_t keep) {
        std::size_t end = 0;
        for (std::size_t k = 0; k < keep; ++k) end = bytes.find('\n', end) + 1;
        bytes.resize(end);
    };
    struct Case {
        const char* what;
        std::function<std::wstring(JoinRun&)> spoil;  // returns where the join starts
        std::wstring message;
    } cases[] = {
        {"sums file one line short, the last piece given",
         [&](JoinRun& r) {
             r.EditSums([&](std::string& b) { dropLines(b, 4); });
             return r.Piece(4);
         },
         L"data.bin_5\" is not among the 4 pieces that "},
        {"sums file one line short, given",
         [&](JoinRun& r) {
             r.EditSums([&](std::string& b) { dropLines(b, 4); });
             return r.divider.sumsPath;
         },
         L"data.bin_5\" lies beside the pieces, but "},
        {"sums file of the first piece alone",
         [&](JoinRun& r) {
             r.EditSums([&](std::string& b) { dropLines(b, 1); });
             return r.divider.sumsPath;
         },
         L"data.bin_2\" lies beside the pieces, but "},
        {"script and sums file both one piece short",
         [&](JoinRun& r) {
             r.EditSums([&](std::string& b) { dropLines(b, 4); });
             PutFile(r.Script(), JoinScriptFor(L"data.bin", 4));
             return r.Script();
         },
         L"data.bin_5\" lies beside the pieces, but "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        JoinRun run(5 * MiB, MiB);
        fs::remove(ToNativePath(run.divider.checksumPath));
        if (std::string(c.what).find("script") == std::string::npos) fs::remove(ToNativePath(run.Script()));
        const std::wstring start = c.spoil(run);
        const std::vector<std::string> before = run.Listing();
        EXPECT_EQ(run.JoinFrom(start, run.temp / L"out"), UnreadableScript);
        EXPECT_TRUE(Mentions(run.output, c.message));
        EXPECT_TRUE(Mentions(run.output, L"the plan names fewer pieces than the folder holds.\n"));
        EXPECT_EQ(run.Listing(), before);
    }
}

// Given the checksum file, the join takes the script or sums file beside it.
TEST(FileJoiner, JoinsFromTheChecksumFile) {
    for (const bool keepScript : {true, false}) {
        SCOPED_TRACE(keepScript ? "script beside" : "sums file beside");
        JoinRun run(2 * MiB + 3, MiB);
        if (!keepScript) fs::remove(ToNativePath(run.Script()));
        ASSERT_EQ(run.JoinFrom(run.divider.checksumPath, run.temp / L"out"), Success) << testing::PrintToString(run.output);
        EXPECT_EQ(FileBytes(run.joiner.destinationPath), run.inputBytes);
        EXPECT_EQ(run.joiner.planPath, keepScript ? run.Script() : run.divider.sumsPath);
        EXPECT_TRUE(Mentions(run.output, L"Found " + Q(run.joiner.planPath) + L" beside the checksum file.\n"));
    }
}

// A name so long that "<name>.md5-mismatch" would pass 255 bytes: the data
// that fails its MD5 is still kept under a name that says so.
TEST(FileJoiner, MismatchNameOfALongNameIsShortened) {
    const std::wstring name = std::wstring(241, L'm') + L".bin";
    JoinRun run(2 * MiB, MiB, name.c_str());
    fs::remove(ToNativePath(run.divider.sumsPath));
    run.Damage(1);
    EXPECT_EQ(run.Join(run.temp / L"out"), ChecksumMismatch);
    EXPECT_FALSE(Exists(run.joiner.temporaryPath));
    EXPECT_EQ(FileBytes(run.joiner.mismatchPath).size(), 2 * MiB);
    EXPECT_TRUE(EndsWith(run.joiner.mismatchPath, L".md5-mismatch"));
    EXPECT_LE(WideToUtf8(PathRules::Native().FileName(run.joiner.mismatchPath)).size(), 255u);
    EXPECT_TRUE(Mentions(run.output, L"The joined data is kept as " + Q(run.joiner.mismatchPath)));
}

#ifndef _WIN32
// A byte of a name that is not UTF-8 reaches no terminal raw: the verified
// and joined lines show it escaped.
TEST(FileJoiner, BytesOfANameThatAreNotUtf8AreShownEscaped) {
    JoinRun run(MiB + 1, MiB, L"caf\xDC9B.bin");  // the byte 0x9b
    ASSERT_EQ(run.Join(run.temp / L"out"), Success) << testing::PrintToString(run.output);
    EXPECT_EQ(run.output.find(L'\xDC9B'), std::wstring::npos);
    EXPECT_TRUE(Mentions(run.output, L"caf\\x9b.bin\"\n"));  // Joined
    EXPECT_TRUE(Mentions(run.output, L"caf\\x9b.md5\")"));     // MD5 verified
    EXPECT_TRUE(Mentions(run.output, L"caf\\x9b.sha256\"."));  // SHA-256 verified
}
#endif

TEST(FileJoiner, DroppedPieceWithNeitherScriptNorSumsFileSaysWhatToPutBesideIt) {
    JoinRun run(2 * MiB, MiB, L"disk.iso");
    fs::remove(ToNativePath(run.Script()));
    fs::remove(ToNativePath(run.divider.sumsPath));
    const std::vector<std::string> before = run.Listing();
    EXPECT_EQ(run.JoinFrom(run.Piece(1), L""), InputNotFound);
    EXPECT_EQ(run.output, Q(run.Piece(1)) + L" is a piece, but neither its join script " + Q(run.Script()) +
                              L" nor its sums file " + Q(run.divider.sumsPath) +
                              L" lies beside it: put one of them in the pieces' folder.\n");
    // A piece that is not there is not looked for further.
    EXPECT_EQ(run.JoinFrom(run.Piece(1) + L"0", L""), InputNotFound);
    EXPECT_EQ(run.output, L"The piece " + Q(run.Piece(1) + L"0") + L" was not found.\n");
    EXPECT_EQ(run.Listing(), before);
}

TEST(FileJoiner, StartIsKnownByItsName) {
    struct Case {
        const wchar_t* path;
        JoinStart start;
    } cases[] = {
        {L"d/disk.bat", JoinStart::Script},       {L"disk.sha256", JoinStart::SumsFile},
        {L"d/DISK.SHA256", JoinStart::SumsFile},  {L"disk.iso_3", JoinStart::Piece},
        {L"d/disk_12", JoinStart::Piece},         {L"disk.iso_03", JoinStart::Script},
        {L"disk.iso_", JoinStart::Script},        {L"_3", JoinStart::Script},
        {L"disk.iso_3a", JoinStart::Script},      {L"disk_1.bat", JoinStart::Script},
        {L"x.sha256_2", JoinStart::Piece},        {L"d/disk.md5", JoinStart::ChecksumFile},
        {L"DISK.MD5", JoinStart::ChecksumFile},   {L"d/disk.par2", JoinStart::RecoveryFile},
        {L"disk.vol0+1.PAR2", JoinStart::RecoveryFile},
    };
    for (const Case& c : cases) EXPECT_EQ(JoinStartFor(c.path), c.start) << testing::PrintToString(WideToUtf8(c.path));
}

namespace {
// Writes beside run's pieces a PAR2 set of count volumes of slicesPerVolume
// slices of sliceSize, made by the recovery layer; returns the volumes' paths.
std::vector<std::wstring> AddRecoveryFiles(const JoinRun& run, std::uint32_t count, std::uint64_t sliceSize,
                                           std::uint32_t slicesPerVolume = 1) {
    std::vector<TestPiece> pieces;
    for (const std::wstring& path : run.divider.piecePaths) {
        pieces.push_back({WideToUtf8(PathRules::Native().FileName(path)), FileBytes(path)});
    }
    std::vector<std::wstring> volumes;
    const std::wstring folder = PathRules::Native().RemoveFileName(run.Script());
    for (const auto& file : MakeSet(L"data", pieces, sliceSize, count, slicesPerVolume)) {
        std::wstring name;
        Utf8ToWide(file.first, name);
        PutFile(PathRules::Native().Join(folder, name), file.second);
        if (name != L"data.par2") volumes.push_back(PathRules::Native().Join(folder, name));
    }
    return volumes;
}
}  // namespace

TEST(FileJoiner, RecoveryFilesRebuildLostAndDamagedPiecesOrNameThem) {
    struct Case {
        std::uint32_t volumes;
        std::vector<std::size_t> lost, damaged;  // pieces from 0
        bool checksum, sums;
        int result;
    } cases[] = {
        {1, {2}, {}, true, true, Success},       {2, {0, 4}, {}, true, true, Success},
        {1, {}, {1}, true, true, Success},       {1, {}, {3}, false, true, Success},
        {2, {1}, {3}, false, false, Success},    {1, {4}, {}, true, false, Success},
        {1, {1}, {3}, true, true, ChecksumMismatch}, {1, {0, 1}, {2}, false, false, ChecksumMismatch},
    };
    // Summed in the copy in memory, and (a budget of one byte) read back
    // band by band, a verification keeping the rebuilt slices in a scratch file.
    for (std::uint64_t memory : {std::uint64_t{0}, std::uint64_t{1}})
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.volumes << " volumes, " << c.lost.size() << " lost, " << c.damaged.size()
                                        << " damaged, checksum " << c.checksum << ", sums " << c.sums << ", memory " << memory);
        JoinRun run(5 * MiB - 7, MiB);
        run.rebuildMemory = memory;
        AddRecoveryFiles(run, c.volumes, MiB);
        for (std::size_t k : c.lost) fs::remove(ToNativePath(run.Piece(k)));
        for (std::size_t k : c.damaged) run.Damage(k);
        if (!c.checksum) fs::remove(ToNativePath(run.divider.checksumPath));
        if (!c.sums) fs::remove(ToNativePath(run.divider.sumsPath));
        const std::vector<std::string> before = run.Listing();
        EXPECT_EQ(run.Join(L"", true), c.result) << WideToUtf8(run.output);
        EXPECT_EQ(run.Listing(), before);
        EXPECT_EQ(run.Join(run.temp / L"out"), c.result) << WideToUtf8(run.output);
        std::vector<std::size_t> rebuilt = c.lost;
        rebuilt.insert(rebuilt.end(), c.damaged.begin(), c.damaged.end());
        for (std::size_t k : rebuilt) {
            EXPECT_EQ(Mentions(run.output, L"Rebuilt " + Q(run.Piece(k)) + L" from the recovery files.\n"),
                      c.result == Success);
        }
        if (c.result == Success) {
            EXPECT_EQ(FileBytes(PathRules::Native().Join(run.temp / L"out", L"data.bin")), run.inputBytes);
        } else {
            EXPECT_TRUE(Mentions(run.output, L"The recovery files can not rebuild "));
            EXPECT_FALSE(fs::exists(ToNativePath(PathRules::Native().Join(run.temp / L"out", L"data.bin"))));
        }
    }
}

TEST(FileJoinerFaults, RecoveryVolumeSwappedOrChangedAfterItsScanIsNotTrusted) {
    struct Case {
        const char* what;
        std::function<void(const std::wstring& volume)> change;
    } cases[] = {
        {"another file with the same bytes",  // made while the volume still exists, so it has another number
         [](const std::wstring& volume) {
             const std::wstring other = volume + L".other";
             PutFile(other, FileBytes(volume));
             fs::rename(ToNativePath(other), ToNativePath(volume));
         }},
        {"a byte of its recovery data changed in place",
         [](const std::wstring& volume) {
             std::fstream file(ToNativePath(volume), std::ios::in | std::ios::out | std::ios::binary);
             file.seekp(1000);
             file.put('\x5a');
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        JoinRun run(5 * MiB, 2 * MiB);
        const std::wstring volume = AddRecoveryFiles(run, 1, 2 * MiB).at(0);
        fs::remove(ToNativePath(run.Piece(1)));
        FaultyFiles files;
        // Its first opening is the scan; the second, the repair's.
        files.faults.beforeCreate = [&, opened = 0](std::int32_t mode, const std::wstring& name) mutable {
            if (mode == ReadBinary && name == volume && ++opened == 2) c.change(volume);
        };
        EXPECT_EQ(run.JoinWith(files, run.temp / L"out"), UnreadableScript) << WideToUtf8(run.output);
        EXPECT_TRUE(Mentions(run.output, L"was replaced or changed after it was checked. Start again.\n"));
        EXPECT_FALSE(Mentions(run.output, L"Rebuilt"));
        EXPECT_FALSE(fs::exists(ToNativePath(PathRules::Native().Join(run.temp / L"out", L"data.bin"))));
    }
}

TEST(FileJoiner, AWrongChecksumFileBesideRecoveryFilesTheyMatchNamesWhatWasCompared) {
    JoinRun run(5 * MiB - 7, MiB);
    AddRecoveryFiles(run, 1, MiB);
    fs::remove(ToNativePath(run.divider.sumsPath));
    std::string md5 = FileBytes(run.divider.checksumPath);
    md5[0] = md5[0] == '0' ? '1' : '0';
    PutFile(run.divider.checksumPath, md5);
    const std::wstring index = PathRules::Native().Join(PathRules::Native().RemoveFileName(run.Script()), L"data.par2");
    for (bool verifyOnly : {true, false}) {
        EXPECT_EQ(run.Join(run.temp / L"out", verifyOnly), ChecksumMismatch) << WideToUtf8(run.output);
        EXPECT_TRUE(Mentions(run.output, L"The checksum file " + Q(run.divider.checksumPath) + L" and the recovery files " +
                                             Q(index) + L" disagree: every piece matches its checksums in the "
                                                        L"recovery files, but the MD5 does not.\n"));
        EXPECT_FALSE(Mentions(run.output, L"sums file"));
    }
}

namespace {
// Splits other bytes of the same name and size into run's folder, leaving
// the recovery files there as they are.
void SplitOtherBytes(JoinRun& run, bool keepSums) {
    for (const std::wstring& piece : run.divider.piecePaths) fs::remove(ToNativePath(piece));
    for (const std::wstring* file : {&run.divider.joinScriptPath, &run.divider.checksumPath, &run.divider.sumsPath}) {
        fs::remove(ToNativePath(*file));
    }
    std::mt19937 random(7);
    for (char& byte : run.inputBytes) byte = static_cast<char>(random());
    PutFile(run.input, run.inputBytes);
    run.divider = FileDivider();  // one per run
    CapturedWideOutput captured;
    ASSERT_EQ(run.divider.Divide(run.input.c_str(), L"", MiB, true), Success);
    if (!keepSums) fs::remove(ToNativePath(run.divider.sumsPath));
}

std::wstring IndexOf(const JoinRun& run) {
    return PathRules::Native().Join(PathRules::Native().RemoveFileName(run.Script()), L"data.par2");
}
}  // namespace

TEST(FileJoiner, StaleRecoveryFilesNeverOverruleWholePiecesTheChecksumFilesVouchFor) {
    for (bool keepSums : {false, true}) {
        SCOPED_TRACE(keepSums ? "with the sums file" : "the checksum file alone");
        JoinRun run(5 * MiB - 7, MiB);
        AddRecoveryFiles(run, 1, MiB);
        SplitOtherBytes(run, keepSums);
        for (bool verifyOnly : {true, false}) {
            EXPECT_EQ(run.Join(run.temp / L"out", verifyOnly), Success) << WideToUtf8(run.output);
            EXPECT_TRUE(Mentions(run.output, L"The recovery files " + Q(IndexOf(run)) +
                                                 L" describe other data than the pieces beside them; they were not used.\n"));
            EXPECT_FALSE(Mentions(run.output, L"Rebuilt"));
        }
        EXPECT_TRUE(FileBytes(PathRules::Native().Join(run.temp / L"out", L"data.bin")) == run.inputBytes);
    }
}

TEST(FileJoiner, OfTwoSetsTheOneThatAgreesWithThePiecesRebuilds) {
    // A stale index (of other bytes) beside the volume of the pieces' own set.
    JoinRun run(5 * MiB - 7, MiB);
    AddRecoveryFiles(run, 1, MiB);
    const std::string staleIndex = FileBytes(IndexOf(run));
    SplitOtherBytes(run, false);
    AddRecoveryFiles(run, 1, MiB);
    PutFile(IndexOf(run), staleIndex);
    fs::remove(ToNativePath(run.Piece(2)));
    for (bool verifyOnly : {true, false}) {
        EXPECT_EQ(run.Join(run.temp / L"out", verifyOnly), Success) << WideToUtf8(run.output);
        EXPECT_TRUE(Mentions(run.output, L"Rebuilt " + Q(run.Piece(2)) + L" from the recovery files.\n"));
    }
    EXPECT_TRUE(FileBytes(PathRules::Native().Join(run.temp / L"out", L"data.bin")) == run.inputBytes);
}

TEST(FileJoiner, OnlyTheDamagedSlicesOfAPieceAreRebuilt) {
    // Pieces of four slices, one recovery slice: a byte changed in one slice
    // is mended, which rebuilding the whole piece could not.
    for (bool keepSums : {false, true})
    for (std::uint64_t memory : {std::uint64_t{0}, std::uint64_t{1}}) {
        SCOPED_TRACE(testing::Message() << "sums " << keepSums << ", memory " << memory);
        JoinRun run(5 * MiB - 7, MiB);
        run.rebuildMemory = memory;
        AddRecoveryFiles(run, 1, MiB / 4);
        if (!keepSums) fs::remove(ToNativePath(run.divider.sumsPath));
        run.Damage(1);
        for (bool verifyOnly : {true, false}) {
            EXPECT_EQ(run.Join(run.temp / L"out", verifyOnly), Success) << WideToUtf8(run.output);
            EXPECT_TRUE(Mentions(run.output, L"Rebuilt " + Q(run.Piece(1)) + L" from the recovery files.\n"));
        }
        EXPECT_TRUE(FileBytes(PathRules::Native().Join(run.temp / L"out", L"data.bin")) == run.inputBytes);
        EXPECT_EQ(FileBytes(run.Piece(1)).size(), MiB);  // the piece itself untouched
    }
}

TEST(FileJoinerFaults, AVerificationThatCanNotKeepItsRebuiltSlicesSaysWhere) {
    JoinRun run(5 * MiB - 7, MiB);
    AddRecoveryFiles(run, 1, MiB);
    fs::remove(ToNativePath(run.Piece(2)));
    FaultyFiles files;
    files.faults.failWrites = true;  // a verification writes nothing but its scratch file
    FaultyHashes hashes;
    FileJoiner joiner;
    joiner.rebuildMemory = 1;  // past the budget: the rebuilt slices go to a scratch file
    CapturedWideOutput captured;
    EXPECT_EQ(joiner.JoinWith(files, hashes, run.Script().c_str(), L"", true), GeneralError);
    EXPECT_TRUE(Mentions(captured.Text(), L"Writing the rebuilt slices to a scratch file in " +
                                              Q(PathRules::Native().RemoveFileName(run.Script())) + L" failed.\n"));
}

TEST(FileJoiner, TheProgressOfARebuildGoesOnToItsEnd) {
    // Pieces of 4 MiB, one lost: once the recovery slice is read the
    // rebuild still has the rest of the pieces to copy or check, which the
    // counts must show, the total reached only at the end, the dots on one
    // line before the messages.
    for (std::uint64_t memory : {std::uint64_t{0}, std::uint64_t{1}})
    for (bool verifyOnly : {false, true}) {
        SCOPED_TRACE(testing::Message() << "memory " << memory << ", verify " << verifyOnly);
        JoinRun run(20 * MiB - 7, 4 * MiB);
        const std::wstring volume = AddRecoveryFiles(run, 1, 4 * MiB).at(0);
        fs::remove(ToNativePath(run.Piece(1)));
        std::atomic<std::uint64_t> processedAtRepair{0}, totalAtRepair{0};
        FaultyFiles files;
        // Its first opening is the scan; the second, the repair's (on the
        // survey's thread when it sums beside the copy).
        files.faults.beforeCreate = [&, opened = 0](std::int32_t mode, const std::wstring& name) mutable {
            if (mode != ReadBinary || name != volume || ++opened != 2) return;
            processedAtRepair = g_divideProgress.bytesProcessed.load();
            totalAtRepair = g_divideProgress.bytesTotal.load();
        };
        FaultyHashes hashes;
        FileJoiner joiner;
        joiner.rebuildMemory = memory;
        CapturedWideOutput captured;
        EXPECT_EQ(joiner.JoinWith(files, hashes, run.Script().c_str(), (run.temp / L"out").c_str(), verifyOnly), Success);
        const std::wstring text = captured.Text();
        const std::wstring dots = text.substr(0, text.find(L'\n'));
        EXPECT_EQ(dots, std::wstring(dots.size(), L'.')) << WideToUtf8(text);
        EXPECT_GE(dots.size(), 16u);
        EXPECT_GE(totalAtRepair.load(), processedAtRepair.load() + 4 * MiB);
        EXPECT_EQ(g_divideProgress.bytesProcessed.load(), g_divideProgress.bytesTotal.load());
        EXPECT_TRUE(Mentions(text, L"Rebuilt " + Q(run.Piece(1)) + L" from the recovery files.\n"));
    }
}

TEST(FileJoinerFaults, APieceThatChangesBetweenTheSurveyAndTheCopyOfTheRestFailsTheJoin) {
    // The pieces after a lost one are read twice: by the survey that sums
    // them beside the copy, and by the copy of the rest after the rebuild.
    // Bytes changed in between (the same file, the same size) are caught by
    // the MD5, else by the second reading's own checks.
    struct Case {
        bool checksum, sums;
        int result;
        const wchar_t* message;
    } cases[] = {
        {true, true, ChecksumMismatch, L"MD5 mismatch"},
        {false, true, GeneralError, L"changed while it was read; the data read may not match it.\n"},
        {false, false, GeneralError, L"changed while it was read; the data read may not match it.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "checksum " << c.checksum << ", sums " << c.sums);
        JoinRun run(5 * MiB - 7, MiB);
        AddRecoveryFiles(run, 1, MiB);
        fs::remove(ToNativePath(run.Piece(1)));
        if (!c.checksum) fs::remove(ToNativePath(run.divider.checksumPath));
        if (!c.sums) fs::remove(ToNativePath(run.divider.sumsPath));
        const std::wstring later = run.Piece(3);
        FaultyFiles files;
        files.faults.beforeCreate = [&, opened = 0](std::int32_t mode, const std::wstring& name) mutable {
            if (mode == ReadBinary && name == later && ++opened == 3) run.Damage(3);  // the preflight's, the survey's, the copy's
        };
        EXPECT_EQ(run.JoinWith(files, run.temp / L"out"), c.result) << WideToUtf8(run.output);
        EXPECT_TRUE(Mentions(run.output, c.message));
        EXPECT_FALSE(fs::exists(ToNativePath(PathRules::Native().Join(run.temp / L"out", L"data.bin"))));
    }
}
