// The joiner: pieces the divider made join back and verify; every refusal
// comes before anything is written; a failed or wrong join never leaves a
// file under the destination's name and never replaces one.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/Checksum.h"
#include "engine/DivideProgress.h"
#include "engine/FileDivider.h"
#include "engine/FileJoiner.h"
#include "engine/ResultCode.h"
#include "fileio/TextConversion.h"
#include "tests/fileio/FileTesting.h"
#include "tests/support/FaultyIO.h"
#include "tests/support/OtherWriter.h"
#include "tests/support/TempFolder.h"

namespace fs = std::filesystem;

namespace {
constexpr std::uint64_t MiB = 1048576;

bool Exists(const std::wstring& path) { return fs::exists(ToNativePath(path)); }

bool EndsWith(const std::wstring& text, const std::wstring& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The pieces, script and checksum file of an input, made by the divider.
struct JoinRun {
    TempFolder temp;
    std::wstring input;
    std::string inputBytes;
    FileDivider divider;
    FileJoiner joiner;
    std::wstring output;

    JoinRun(std::uint64_t size, std::uint64_t divideSize)
        : input(temp.MakeFile(L"data.bin", size)), inputBytes(FileBytes(input)) {
        CapturedWideOutput captured;
        EXPECT_EQ(divider.Divide(input.c_str(), L"", divideSize, true), Success);
    }
    const std::wstring& Script() const { return divider.joinScriptPath; }
    const std::wstring& Piece(std::size_t k) const { return divider.piecePaths.at(k); }
    int Join(const std::wstring& outputFolder, bool verifyOnly = false) {
        joiner = FileJoiner();  // one per run
        CapturedWideOutput captured;
        const int result = joiner.Join(Script().c_str(), outputFolder.c_str(), verifyOnly);
        output = captured.Text();
        return result;
    }
    int JoinWith(FaultyFiles& files, const std::wstring& outputFolder) {
        joiner = FileJoiner();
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
        EXPECT_TRUE(Mentions(run.output, L"\nJoined: " + run.joiner.destinationPath + L"\n"));
        EXPECT_EQ(g_divideProgress.bytesProcessed.load(), c.size);
    }
}

TEST(FileJoiner, MismatchKeepsTheDataUnderANameThatSaysSoAndVerifyWritesNothing) {
    JoinRun run(3 * MiB, MiB);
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
    EXPECT_TRUE(Mentions(run.output, L"The joined data is kept as " + run.joiner.mismatchPath));

    // Again: the failed name is taken, so the data stays under the temporary name.
    FileJoiner again;
    CapturedWideOutput captured;
    EXPECT_EQ(again.Join(run.Script().c_str(), L"", false), ChecksumMismatch);
    EXPECT_EQ(FileBytes(again.temporaryPath).size(), 3 * MiB);
    EXPECT_TRUE(Mentions(captured.Text(), L"The joined data is kept as " + again.temporaryPath));
}

TEST(FileJoiner, WithoutChecksumFileJoinsAndSaysNothingWasVerified) {
    JoinRun run(2 * MiB + 1, MiB);
    fs::remove(ToNativePath(run.divider.checksumPath));
    EXPECT_EQ(run.Join(L""), Success);
    EXPECT_EQ(FileBytes(run.joiner.destinationPath), run.inputBytes);
    EXPECT_TRUE(Mentions(run.output, L"No checksum file (" + run.divider.checksumPath + L"): nothing was verified.\n"));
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
        {digest + "  data.bin\n", ""},
        {"0123456789abcdef 0123456789abcdef", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(ReadChecksumText(c.bytes), c.read) << testing::PrintToString(c.bytes);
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
         L"The join script "},
        {"hostile script",
         [](JoinRun& r) { PutFile(r.Script(), "chcp 65001\r\ncopy /b \"data.bin_1\" + \"../data.bin\" \"data.bin_9\"\r\n"); },
         false, UnreadableScript, L"The join script names \"../data.bin\": "},
        {"checksum file of another kind", [](JoinRun& r) { PutFile(r.divider.checksumPath, "d41d8cd98f00b204e9800998ecf8427e  data.bin\n"); },
         false, UnreadableScript, L"does not hold an MD5"},
        {"piece missing", [](JoinRun& r) { fs::remove(ToNativePath(r.Piece(1))); }, false, InputNotFound,
         L"data.bin_2 was not found.\n"},
        {"piece is a folder",
         [](JoinRun& r) {
             fs::remove(ToNativePath(r.Piece(2)));
             fs::create_directory(ToNativePath(r.Piece(2)));
         },
         false, InputNotFound, L"data.bin_3 is not a file.\n"},
        {"verify without checksum file", [](JoinRun& r) { fs::remove(ToNativePath(r.divider.checksumPath)); }, true,
         InputNotFound, L"nothing to verify against"},
        {"piece cut short", [](JoinRun& r) { fs::resize_file(ToNativePath(r.Piece(1)), MiB - 1); }, false, PiecesDoNotFit,
         L"data.bin_2 holds 1048575 bytes, not 1048576.\n"},
        {"piece cut short, verifying", [](JoinRun& r) { fs::resize_file(ToNativePath(r.Piece(0)), 10); }, true,
         PiecesDoNotFit, L"data.bin_1 holds 10 bytes, not 1048576.\n"},
        {"last piece too long", [](JoinRun& r) { fs::resize_file(ToNativePath(r.Piece(2)), MiB + 1); }, false,
         PiecesDoNotFit, L"the last piece, holds 1048577 bytes, more than the 1048576 of each other piece."},
        {"empty piece", [](JoinRun& r) { fs::resize_file(ToNativePath(r.Piece(2)), 0); }, false, PiecesDoNotFit,
         L"data.bin_3 is empty.\n"},
        {"destination exists",
         [](JoinRun& r) {
             fs::create_directory(r.temp.Native() / "out");
             PutFile(r.temp / L"out/data.bin", "theirs");
         },
         false, OutputExists, L"data.bin exists already.\n"},
        {"temporary name taken",
         [](JoinRun& r) {
             fs::create_directory(r.temp.Native() / "out");
             PutFile(r.temp / L"out/.data.bin.sundrix-part", "theirs");
         },
         false, OutputExists, L".data.bin.sundrix-part exists: another join is writing it"},
        // Two faults at once: the earlier check speaks.
        {"hostile script and missing piece",
         [](JoinRun& r) {
             fs::remove(ToNativePath(r.Piece(1)));
             PutFile(r.Script(), "chcp 65001\r\ncopy /b \"data.bin_1\" + \"data.bin_2\" \"CON\"\r\n");
         },
         false, UnreadableScript, L"\"CON\""},
        {"missing piece and one cut short",
         [](JoinRun& r) {
             fs::remove(ToNativePath(r.Piece(2)));
             fs::resize_file(ToNativePath(r.Piece(0)), 1);
         },
         false, InputNotFound, L"data.bin_3 was not found."},
        {"piece cut short and destination exists",
         [](JoinRun& r) {
             fs::resize_file(ToNativePath(r.Piece(0)), 1);
             fs::create_directory(r.temp.Native() / "out");
             PutFile(r.temp / L"out/data.bin", "theirs");
         },
         false, PiecesDoNotFit, L"data.bin_1 holds 1 bytes"},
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

// Failures while the data is copied: the run ends with the failure, the
// temporary file is removed and nothing has the destination's name.
TEST(FileJoinerFaults, FailureDuringTheCopyRemovesTheTemporaryFile) {
    struct Case {
        const char* what;
        std::function<void(FileFaults&, JoinRun&)> inject;
        int result;
        std::wstring output;
        std::string removed = "";  // what the injected fault itself removes
    } cases[] = {
        {"failed write", [](FileFaults& f, JoinRun&) { f.failWrites = true; }, GeneralError, L".File write error.\n"},
        {"short write", [](FileFaults& f, JoinRun&) { f.shortWrites = true; }, GeneralError, L".File write error.\n"},
        {"failed close",
         [](FileFaults& f, JoinRun&) { f.closeFails = [](const std::wstring& name) { return EndsWith(name, L".sundrix-part"); }; },
         GeneralError, L"....File write error.\n"},
        // Each file's second read: the script's and the checksum file's one read pass.
        {"read of nothing before the end", [](FileFaults& f, JoinRun&) { f.emptyReadsFrom = 1; }, GeneralError,
         L".File read error.\n"},
        {"piece removed under way",
         [](FileFaults& f, JoinRun& r) {
             f.beforeCreate = [&r](std::int32_t mode, const std::wstring& name) {
                 if (mode == ReadBinary && name == r.Piece(1)) fs::remove(ToNativePath(name));
             };
         },
         InputNotFound, L"..Input File Not found.\n", "data/data.bin_2 2097152"},
        {"cancel",
         [](FileFaults& f, JoinRun&) {
             f.beforeRead = [](int reads) {
                 if (reads == 1) g_divideProgress.cancelRequested = true;
             };
         },
         Canceled, L"..\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        JoinRun run(4 * MiB, 2 * MiB);  // two reads a piece
        FaultyFiles files;
        c.inject(files.faults, run);
        std::vector<std::string> before = run.Listing();
        before.erase(std::remove(before.begin(), before.end(), c.removed), before.end());
        EXPECT_EQ(run.JoinWith(files, run.temp / L"out"), c.result);
        EXPECT_EQ(run.output, c.output);
        std::vector<std::string> after = run.Listing();
        after.erase(std::remove(after.begin(), after.end(), "out folder"), after.end());  // the folder stays
        EXPECT_EQ(after, before);
    }
}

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
    EXPECT_TRUE(Mentions(run.output, L"Output File exist.\nThe joined file is kept as " + run.joiner.temporaryPath + L".\n"));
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
    EXPECT_EQ(run.output, L"The file " + run.joiner.destinationPath + L" exists already.\n");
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
            EXPECT_TRUE(Mentions(run.output, L"\nThe piece " + run.Piece(1) +
                                                 L" changed while it was read; the data read may not match it.\n"));
            EXPECT_FALSE(Mentions(run.output, L"MD5"));
            EXPECT_TRUE(fs::is_empty(run.temp.Native() / "out"));
        }
    }
}
