// The divide run: exact pieces, progress, checksum file, cancel, and every
// failure turned into one result code with nothing left open.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "engine/DivideProgress.h"
#include "engine/FileDivider.h"
#include "engine/PathRules.h"
#include "engine/ResultCode.h"
#include "fileio/TextConversion.h"
#include "tests/recovery/Par2TestSets.h"
#include "tests/support/FaultyIO.h"
#include "tests/support/OtherWriter.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestDigests.h"
#include "tests/support/TestFiles.h"

#ifndef _WIN32
#include <dirent.h>
#endif

namespace fs = std::filesystem;

namespace {
constexpr std::uint64_t MiB = 1048576;

// Compares two byte strings without printing megabytes when they differ.
testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected) {
    if (actual == expected) return testing::AssertionSuccess();
    std::size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
    return testing::AssertionFailure() << actual.size() << " bytes, expected " << expected.size()
                                       << "; first difference at offset " << at;
}

// Where the platform can, the file layer has the kernel store a chunk in its
// piece (copy_file_range on Linux): the fault tables run with it and without.
// Windows never copies so, and its runs always take the first path.
#ifdef _WIN32
constexpr bool kKernelCopies[] = {false};
#else
constexpr bool kKernelCopies[] = {false, true};
#endif

std::string CopiesTrace(bool copies) { return copies ? "kernel copies" : "no kernel copies"; }

// How many reads of the input the fault layer counts for one chunk: a run
// that hashes reads each chunk, and where the kernel copies it, the kernel
// reads it once more.
int ReadsPerChunk(bool copies, bool checksum) { return copies && checksum ? 2 : 1; }

// Descriptors this process has open (Linux); -1 where that cannot be seen.
int OpenDescriptors() {
#ifdef _WIN32
    return -1;
#else
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir) != nullptr) ++count;
        closedir(dir);
    }
    return count;
#endif
}

// Every output can be removed: none is held open (Windows refuses to delete
// a file that is open without delete sharing).
void ExpectAllClosedAndRemovable(const FileDivider& divider) {
    for (const std::wstring& path : divider.piecePaths) {
        std::error_code error;
        fs::remove(ToNativePath(path), error);
        EXPECT_FALSE(error) << testing::PrintToString(path) << ": " << error.message();
    }
}

struct DivideRun {
    TempFolder temp;
    std::wstring input;
    std::string inputBytes;
    FileDivider divider;
    std::wstring output;
    // What DivideWithFaults runs on; the file layer lets the kernel copy
    // pieces when copies is set.
    FaultyFiles files;
    FaultyHashes hashes;
    std::uint32_t recoveryCount = 0;  // the recovery files the runs write

    explicit DivideRun(std::uint64_t size, bool copies = false)
        : input(temp.MakeFile(L"data.bin", size)), inputBytes(FileBytes(input)) {
        files.faults.copies = copies;
    }
    int Divide(std::uint64_t divideSize, bool checksum = true) {
        CapturedWideOutput captured;
        const int result = divider.Divide(input.c_str(), L"", divideSize, checksum, recoveryCount);
        output = captured.Text();
        return result;
    }
    int DivideWithFaults(std::uint64_t divideSize, bool checksum = true) {
        CapturedWideOutput captured;
        const int result = divider.DivideWith(files, hashes, input.c_str(), L"", divideSize, checksum, recoveryCount);
        output = captured.Text();
        return result;
    }
    std::string Joined() const {
        std::string joined;
        for (const std::wstring& piece : divider.piecePaths) joined += FileBytes(piece);
        return joined;
    }
};
}  // namespace

TEST(PieceWriter, PiecesAreExactAndJoinToTheInput) {
    struct Case {
        std::uint64_t fileSize, divideSize;
    } cases[] = {
        {3 * MiB, MiB},          {3 * MiB + 1, MiB}, {3 * MiB - 1, MiB},     {MiB + MiB / 2, MiB / 2 + 3},
        {5 * MiB, 5 * MiB},      {12345, 1000},      {2 * MiB + 7, 3 * MiB / 2},
    };
    // Without a checksum the bytes need not pass through the engine: on
    // Linux the file layer stores them (copy_file_range).
    for (const bool checksum : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "file " << c.fileSize << ", divide " << c.divideSize << ", checksum " << checksum);
            DivideRun run(c.fileSize);
            ASSERT_EQ(run.Divide(c.divideSize, checksum), Success) << testing::PrintToString(run.output);
            const std::size_t pieces = run.divider.piecePaths.size();
            for (std::size_t k = 0; k < pieces; ++k) {
                const std::uint64_t expected = k + 1 < pieces ? c.divideSize : c.fileSize - (pieces - 1) * c.divideSize;
                EXPECT_EQ(fs::file_size(ToNativePath(run.divider.piecePaths[k])), expected) << "piece " << k + 1;
            }
            EXPECT_TRUE(SameBytes(run.Joined(), run.inputBytes));
            EXPECT_EQ(Exists(run.divider.checksumPath), checksum);
            if (checksum) {
                EXPECT_EQ(FileBytes(run.divider.checksumPath), Md5Hex(run.inputBytes));
            }
            EXPECT_TRUE(Exists(run.divider.joinScriptPath));
            EXPECT_EQ(g_divideProgress.bytesProcessed.load(), c.fileSize);
            EXPECT_EQ(g_divideProgress.bytesTotal.load(), c.fileSize);
        }
    }
}

TEST(PieceWriter, PrintsAtMostOneDotPerReadAndFiftyInAll) {
    struct Case {
        std::uint64_t fileSize, divideSize;
        std::size_t dots;
    } cases[] = {{50 * MiB, MiB, 50}, {50 * MiB + 1, MiB, 51}, {10 * MiB, MiB, 10}, {10 * MiB, 2 * MiB, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "file " << c.fileSize << ", divide " << c.divideSize);
        DivideRun run(c.fileSize);
        ASSERT_EQ(run.Divide(c.divideSize, false), Success);
        EXPECT_EQ(run.output, std::wstring(c.dots, L'.'));
    }
}

TEST(PieceWriter, WithoutChecksumNoHashIsStartedAndNoChecksumFileWritten) {
    for (const bool copies : kKernelCopies) {
        SCOPED_TRACE(CopiesTrace(copies));
        DivideRun run(2 * MiB, copies);
        ASSERT_EQ(run.DivideWithFaults(MiB, false), Success);
        EXPECT_EQ(run.hashes.created, 1);
        EXPECT_EQ(run.hashes.faults.inits, 0);
        EXPECT_FALSE(Exists(run.divider.checksumPath));
        EXPECT_TRUE(SameBytes(run.Joined(), run.inputBytes));
    }
}

// An MD5 that cannot be started is no reason to stop (the run goes on
// without one); one that fails on the way must not leave a wrong checksum
// file. Either way the pieces themselves are whole.
TEST(PieceWriter, HashFaultsWriteNoChecksumFileAndKeepThePiecesWhole) {
    struct Case {
        const char* what;
        bool initFails;
        int updateFailsAt;
        int result;
        const wchar_t* says;  // a part of the output, or null
    } cases[] = {
        {"MD5 unavailable", true, -1, Success, nullptr},
        {"MD5 fails mid-run", false, 1, GeneralError, L"no checksum file"},
    };
    for (const Case& c : cases) {
        for (const bool copies : kKernelCopies) {
            SCOPED_TRACE(testing::Message() << c.what << ", " << CopiesTrace(copies));
            DivideRun run(3 * MiB, copies);
            run.hashes.faults.initFails = c.initFails;
            run.hashes.faults.updateFailsAt = c.updateFailsAt;
            EXPECT_EQ(run.DivideWithFaults(MiB), c.result) << testing::PrintToString(run.output);
            EXPECT_FALSE(Exists(run.divider.checksumPath));
            EXPECT_TRUE(SameBytes(run.Joined(), run.inputBytes));
            if (c.says != nullptr) {
                EXPECT_NE(run.output.find(c.says), std::wstring::npos) << testing::PrintToString(run.output);
            }
        }
    }
}

TEST(PieceWriter, FailedOrShortWriteEndsWithWriteErrorAndClosesEverything) {
    for (const bool copies : kKernelCopies) {
        for (const bool shortWrite : {false, true}) {
            SCOPED_TRACE(testing::Message() << CopiesTrace(copies) << (shortWrite ? ", short write" : ", failed write"));
            const int descriptorsBefore = OpenDescriptors();
            DivideRun run(3 * MiB, copies);
            (shortWrite ? run.files.faults.shortWrites : run.files.faults.failWrites) = true;
            EXPECT_EQ(run.DivideWithFaults(MiB), GeneralError);
            EXPECT_EQ(run.output, L".File write error.\n");  // the dot of the first read, then the failure
            EXPECT_TRUE(Exists(run.divider.joinScriptPath));
            EXPECT_TRUE(Exists(run.divider.piecePaths[0]));
            EXPECT_FALSE(Exists(run.divider.piecePaths[1]));
            EXPECT_FALSE(Exists(run.divider.checksumPath));
            EXPECT_EQ(OpenDescriptors(), descriptorsBefore);
            ExpectAllClosedAndRemovable(run.divider);
        }
    }
}

// Network file systems may report a failed write only when the file is
// closed: every file the run creates must have its close checked.
TEST(PieceWriter, FailedCloseOfAnyOutputEndsWithWriteError) {
    struct Case {
        const wchar_t* failing;  // the end of the name whose close fails
        const wchar_t* output;
    } cases[] = {
        {L".bat", L"File write error.\n"},
        {L"data.bin_1", L".File write error.\n"},
        {L"data.bin_3", L"...File write error.\n"},
        {L".sha256", L"...File write error.\n"},
        {L".md5", L"...File write error.\n"},
    };
    for (const bool copies : kKernelCopies) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << CopiesTrace(copies) << ", " << testing::PrintToString(std::wstring(c.failing)));
            const int descriptorsBefore = OpenDescriptors();
            DivideRun run(3 * MiB, copies);
            const std::wstring failing = c.failing;
            run.files.faults.closeFails = [&](const std::wstring& name) {
                return EndsWith(name, failing);
            };
            EXPECT_EQ(run.DivideWithFaults(MiB), GeneralError);
            EXPECT_EQ(run.output, c.output);
            EXPECT_EQ(OpenDescriptors(), descriptorsBefore);
            ExpectAllClosedAndRemovable(run.divider);
        }
    }
}

// A file system that reports a size it cannot serve: reads return nothing
// before the end. That is a failed read, not a loop.
TEST(PieceWriter, ReadOfNothingBeforeTheEndIsAReadError) {
    for (const bool copies : kKernelCopies) {
        SCOPED_TRACE(CopiesTrace(copies));
        DivideRun run(3 * MiB, copies);
        run.files.faults.emptyReadsFrom = 1;
        EXPECT_EQ(run.DivideWithFaults(MiB), GeneralError);
        EXPECT_EQ(run.output, L".File read error.\n");
        EXPECT_TRUE(SameBytes(FileBytes(run.divider.piecePaths[0]), run.inputBytes.substr(0, MiB)));
        EXPECT_FALSE(Exists(run.divider.checksumPath));
        ExpectAllClosedAndRemovable(run.divider);
    }
}

TEST(PieceWriter, OutputCreatedByAnotherAfterTheCheckEndsWithOutputExists) {
    for (const bool copies : kKernelCopies) {
        SCOPED_TRACE(CopiesTrace(copies));
        DivideRun run(3 * MiB, copies);
        const std::wstring intruder = L"data.bin_2";
        run.files.faults.beforeCreate = [&](std::int32_t, const std::wstring& name) {
            if (EndsWith(name, intruder)) {
                std::ofstream(ToNativePath(name)) << "theirs";
            }
        };
        EXPECT_EQ(run.DivideWithFaults(MiB), OutputExists);
        EXPECT_EQ(run.output, L".Output File exist.\n");  // the dot of piece 1, then the failure
        EXPECT_EQ(FileBytes(run.divider.piecePaths[1]), "theirs");
        EXPECT_TRUE(SameBytes(FileBytes(run.divider.piecePaths[0]), run.inputBytes.substr(0, MiB)));
        EXPECT_TRUE(Exists(run.divider.joinScriptPath));
        EXPECT_FALSE(Exists(run.divider.piecePaths[2]));
    }
}

// Another writer at work on the input after planning opened it, before or
// during the copy: on Linux the pieces may match no state of the file, nor
// the bytes hashed (the kernel reads a chunk again to copy it, after the
// hash has seen it), and an input that grew or shrank since planning was
// not divided as planned, so the run writes no checksum file and no sums
// file and fails, saying why. Windows keeps the writer out: the run is whole.
TEST(PieceWriter, InputChangedAfterPlanningWritesNoChecksumFileAndFails) {
    struct When {
        const char* name;
        std::int32_t createdMode;  // the change comes when a file of this mode is created,
        int reads;                 // else before this read of the input (from 0)
    } whens[] = {
        {"before the copy", CreateText, -1},
        // With kernel copies that is the kernel's copy of the first chunk,
        // right after it was hashed.
        {"during the copy", -1, 1},
    };
    for (const bool copies : kKernelCopies) {
        for (const When& when : whens) {
            for (const WriterChange& c : kWriterChanges) {
                SCOPED_TRACE(testing::Message() << CopiesTrace(copies) << ", " << when.name << ", " << c.name);
                DivideRun run(3 * MiB, copies);
                const fs::path input = ToNativePath(run.input);
                AgeFile(input);
                bool tried = false, changed = false;
                const auto change = [&] {
                    if (!tried) changed = c.make(input);  // once: the join script is not the last text file
                    tried = true;
                };
                run.files.faults.beforeCreate = [&](std::int32_t mode, const std::wstring&) {
                    if (mode == when.createdMode) change();
                };
                run.files.faults.beforeRead = [&](int reads) {
                    if (reads == when.reads) change();
                };
                const int result = run.DivideWithFaults(MiB);
                EXPECT_EQ(changed, !kWritersKeptOut) << "the change was made";
                if (kWritersKeptOut) {
                    EXPECT_EQ(result, Success);
                    EXPECT_EQ(run.output, L"...");
                    EXPECT_TRUE(SameBytes(run.Joined(), run.inputBytes));
                    EXPECT_EQ(FileBytes(run.divider.checksumPath), Md5Hex(run.inputBytes));
                } else {
                    EXPECT_EQ(result, GeneralError);
                    EXPECT_TRUE(EndsWith(run.output, L"The input file changed while it was read; the pieces may not match "
                                                     L"it, and no checksum file was written.\n"))
                        << testing::PrintToString(run.output);
                    EXPECT_FALSE(Exists(run.divider.checksumPath));
                }
                // No digest of pieces that may match no state of the input.
                EXPECT_EQ(Exists(run.divider.sumsPath), kWritersKeptOut);
            }
        }
    }
}

// Planning opened the input, and the run reads that file, never another of
// its name: removing the name shows in its status-change time on Linux, as
// a change (no checksum file), and Windows refuses the removal.
TEST(PieceWriter, InputRemovedAfterPlanningIsAChangedInput) {
    for (const bool copies : kKernelCopies) {
        SCOPED_TRACE(CopiesTrace(copies));
        DivideRun run(2 * MiB, copies);
        run.files.faults.beforeCreate = [&](std::int32_t mode, const std::wstring&) {
            std::error_code ignored;
            if (mode == CreateText) fs::remove(ToNativePath(run.input), ignored);  // right after planning
        };
        EXPECT_EQ(run.DivideWithFaults(MiB), kWritersKeptOut ? Success : GeneralError) << testing::PrintToString(run.output);
        EXPECT_TRUE(SameBytes(run.Joined(), run.inputBytes));
        EXPECT_EQ(Exists(run.divider.checksumPath), kWritersKeptOut);
    }
}

TEST(PieceWriter, CancelKeepsWholePiecesOnePartialAndTheJoinScriptButWritesNoChecksumFile) {
    for (const bool copies : kKernelCopies) {
        SCOPED_TRACE(CopiesTrace(copies));
        DivideRun run(8 * MiB, copies);
        // Cancel as the 6th chunk is read, which still completes: pieces 1
        // to 3 (2 MiB each) are whole, piece 4 is never created.
        const int trigger = 5 * ReadsPerChunk(copies, true);
        run.files.faults.beforeRead = [trigger](int reads) {
            if (reads == trigger) g_divideProgress.cancelRequested = true;
        };
        EXPECT_EQ(run.DivideWithFaults(2 * MiB), Canceled);
        ASSERT_EQ(run.divider.piecePaths.size(), 4u);
        EXPECT_TRUE(SameBytes(FileBytes(run.divider.piecePaths[0]), run.inputBytes.substr(0, 2 * MiB)));
        EXPECT_TRUE(SameBytes(FileBytes(run.divider.piecePaths[1]), run.inputBytes.substr(2 * MiB, 2 * MiB)));
        EXPECT_TRUE(SameBytes(FileBytes(run.divider.piecePaths[2]), run.inputBytes.substr(4 * MiB, 2 * MiB)));
        EXPECT_FALSE(Exists(run.divider.piecePaths[3]));
        EXPECT_NE(FileBytes(run.divider.joinScriptPath).find("data.bin_4"), std::string::npos);
        // The script would build a truncated file: no checksum may vouch for it.
        EXPECT_FALSE(Exists(run.divider.checksumPath));
    }
}

TEST(PieceWriter, CancelBeforeTheFirstPieceLeavesOnlyTheJoinScript) {
    for (const bool copies : kKernelCopies) {
        SCOPED_TRACE(CopiesTrace(copies));
        DivideRun run(2 * MiB, copies);
        run.files.faults.beforeCreate = [](std::int32_t mode, const std::wstring&) {
            if (mode == CreateText) g_divideProgress.cancelRequested = true;  // as the join script is created
        };
        EXPECT_EQ(run.DivideWithFaults(MiB), Canceled);
        EXPECT_TRUE(Exists(run.divider.joinScriptPath));
        EXPECT_FALSE(Exists(run.divider.piecePaths[0]));
        EXPECT_FALSE(Exists(run.divider.checksumPath));
    }
}

TEST(PieceWriter, CancelRequestedBeforeTheRunIsCleared) {
    DivideRun run(2 * MiB);
    g_divideProgress.cancelRequested = true;
    EXPECT_EQ(run.Divide(MiB), Success);
    EXPECT_TRUE(SameBytes(run.Joined(), run.inputBytes));
}

// A left-over checksum or sums file stops the run before anything is
// written, whether this run would write them or not.
TEST(PieceWriter, ExistingOutputsStopTheRunBeforeAnythingIsWritten) {
    const struct Case {
        const wchar_t* leftover;
        bool checksum;
    } cases[] = {{L"data/data.md5", false}, {L"data/data.sha256", true}, {L"data/data.sha256", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << testing::PrintToString(std::wstring(c.leftover))
                                        << (c.checksum ? " with checksum" : " without checksum"));
        DivideRun run(2 * MiB);
        fs::create_directories(run.temp.Native() / "data");
        const std::wstring leftover = run.temp.MakeFile(c.leftover, 3);
        EXPECT_EQ(run.Divide(MiB, c.checksum), OutputExists);
        EXPECT_EQ(run.output, L"");
        EXPECT_EQ(fs::file_size(ToNativePath(leftover)), 3u);
        EXPECT_EQ(std::distance(fs::directory_iterator(run.temp.Native() / "data"), {}), 1);
    }
}

TEST(PieceWriter, RefusalsOfPlanningBecomeTheirResultCodes) {
    TempFolder temp;
    FileDivider divider;
    CapturedWideOutput captured;
    EXPECT_EQ(divider.Divide((temp / L"missing").c_str(), L"", MiB, true), InputNotFound);
    EXPECT_EQ(FileDivider().Divide(temp.MakeFile(L"empty", 0).c_str(), L"", MiB, true), InputEmpty);
    EXPECT_EQ(FileDivider().Divide(temp.MakeFile(L"small.x", 10).c_str(), L"", 0, true), InvalidDivideSize);
    EXPECT_EQ(FileDivider().Divide(temp.MakeFile(L"noext", 10).c_str(), L"", 5, true), FilesystemError);
}

// The dialog program's threads: the engine writes the record while another
// thread reads it and raises the cancel flag.
TEST(PieceWriterThreads, CancelFromAnotherThreadWhileCountersAreRead) {
    // With a checksum every byte is read; without one, and with kernel
    // copies, the outputs store the input's ranges themselves.
    for (const bool copies : kKernelCopies) {
        for (const bool checksum : {true, false}) {
            SCOPED_TRACE(testing::Message() << CopiesTrace(copies) << (checksum ? ", with checksum" : ", without checksum"));
            DivideRun run(8 * MiB, copies);
            // Hold the engine after 3 chunks until the other thread has cancelled.
            const int held = 3 * ReadsPerChunk(copies, checksum);
            run.files.faults.beforeRead = [held](int reads) {
                while (reads >= held && !g_divideProgress.cancelRequested) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            };
            const std::uint64_t runsBefore = g_divideProgress.runsCounted;
            int result = -1;
            std::thread worker([&] { result = run.DivideWithFaults(2 * MiB, checksum); });
            // Counts are this run's only once it has published them.
            while (g_divideProgress.runsCounted == runsBefore || g_divideProgress.bytesProcessed < 3 * MiB) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            EXPECT_EQ(g_divideProgress.bytesTotal.load(), 8 * MiB);
            g_divideProgress.cancelRequested = true;
            worker.join();
            EXPECT_EQ(result, Canceled);
            // The read under way when the cancel came may still complete; whatever
            // was read is written, nothing more, and no checksum file.
            const std::string joined = run.Joined();
            EXPECT_TRUE(joined.size() == 3 * MiB || joined.size() == 4 * MiB) << joined.size();
            EXPECT_EQ(g_divideProgress.bytesProcessed.load(), joined.size());
            EXPECT_TRUE(SameBytes(joined, run.inputBytes.substr(0, joined.size())));
            EXPECT_FALSE(Exists(run.divider.checksumPath));
        }
    }
}

namespace {
// What sha256sum prints for the pieces of a run, in the piece folder.
std::string Sha256sumOfPieces(const FileDivider& divider) {
    std::string lines;
    for (const std::wstring& piece : divider.piecePaths) {
        lines += Sha256Hex(FileBytes(piece)) + "  " + WideToUtf8(PathRules::Native().FileName(piece)) + "\n";
    }
    return lines;
}
}  // namespace

// The digests are taken on the copier thread: these also run under
// ThreadSanitizer.
TEST(PieceWriterThreads, SumsFileIsWhatSha256sumPrintsForThePieces) {
    struct Case {
        std::uint64_t fileSize, divideSize;
        bool copies;  // the file layer stores the chunks itself where it can
    } cases[] = {
        {3 * MiB, MiB, false}, {3 * MiB + 1, MiB, true}, {12345, 1000, false}, {2 * MiB + 7, 3 * MiB / 2, true},
        {5 * MiB, 5 * MiB, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "file " << c.fileSize << ", divide " << c.divideSize);
        DivideRun run(c.fileSize, c.copies);
        ASSERT_EQ(run.DivideWithFaults(c.divideSize), Success) << testing::PrintToString(run.output);
        EXPECT_EQ(FileBytes(run.divider.sumsPath), Sha256sumOfPieces(run.divider));
        EXPECT_TRUE(EndsWith(run.divider.sumsPath, L"data.sha256"));
        EXPECT_EQ(run.hashes.sha256Created, static_cast<int>(run.divider.piecePaths.size()));
    }
    DivideRun run(2 * MiB);
    ASSERT_EQ(run.Divide(MiB, false), Success);
    EXPECT_FALSE(Exists(run.divider.sumsPath)) << "written without a checksum file";
}

// The sums file vouches for the pieces as the join script names them: never
// after a cancel or a digest that failed (after a change of the input: see
// InputChangedAfterPlanningWritesNoChecksumFileAndFails).
TEST(PieceWriterThreads, SumsFileIsNotWrittenAfterCancelChangedInputOrFailedDigest) {
    struct Case {
        const char* name;
        std::function<void(DivideRun&, FaultyFiles&, FaultyHashes&)> arrange;
        int result;
        bool checksumFile;
    } cases[] = {
        {"cancel", [](DivideRun&, FaultyFiles& files, FaultyHashes&) {
             files.faults.beforeRead = [](int reads) {
                 if (reads == 2) g_divideProgress.cancelRequested = true;
             };
         }, Canceled, false},
        {"SHA-256 of piece 2 fails", [](DivideRun&, FaultyFiles&, FaultyHashes& hashes) {
             hashes.sha256Faults.updateFailsAt = 1;  // the second chunk of piece 1
         }, GeneralError, false},
        {"SHA-256 cannot start", [](DivideRun&, FaultyFiles&, FaultyHashes& hashes) {
             hashes.sha256Faults.initFails = true;
         }, GeneralError, false},
        {"MD5 fails", [](DivideRun&, FaultyFiles&, FaultyHashes& hashes) {
             hashes.faults.updateFailsAt = 1;
         }, GeneralError, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DivideRun run(3 * MiB);
        c.arrange(run, run.files, run.hashes);
        EXPECT_EQ(run.DivideWithFaults(2 * MiB), c.result) << testing::PrintToString(run.output);
        EXPECT_FALSE(Exists(run.divider.sumsPath));
        EXPECT_EQ(Exists(run.divider.checksumPath), c.checksumFile);
        if (c.result == GeneralError) {
            EXPECT_NE(run.output.find(L"could not be computed; no checksum file and no sums file were written."),
                      std::wstring::npos)
                << testing::PrintToString(run.output);
        }
    }
}


// Recovery files: written from the copy's bytes after the pieces, the set
// the recovery layer builds from the pieces, whatever the checksum option
// and the kernel's copies; with it, any recoveryCount pieces rebuild. Their
// writing is part of the progress, which ends full.
TEST(RecoveryRun, WritesTheSetOfThePiecesThatRebuildsLostOnes) {
    for (const bool copies : kKernelCopies) {
        for (const bool checksum : {true, false}) {
            SCOPED_TRACE(testing::Message() << CopiesTrace(copies) << (checksum ? ", checksum" : ", no checksum"));
            DivideRun run(7 * MiB / 2, copies);
            run.recoveryCount = 2;
            ASSERT_EQ(run.DivideWithFaults(MiB, checksum), Success) << testing::PrintToString(run.output);
            // Four chunks, the two recovery slices hashed, each volume's data written.
            EXPECT_EQ(run.output, L".......");
            EXPECT_EQ(g_divideProgress.bytesTotal.load(), 7 * MiB / 2 + 2 * 2 * MiB);
            EXPECT_EQ(g_divideProgress.bytesProcessed.load(), g_divideProgress.bytesTotal.load());
            EXPECT_EQ(Exists(run.divider.checksumPath), checksum);
            EXPECT_EQ(Exists(run.divider.sumsPath), checksum);
            if (checksum) {
                EXPECT_EQ(FileBytes(run.divider.checksumPath), Md5Hex(run.inputBytes));
            }
            ASSERT_EQ(run.divider.recoveryVolumePaths.size(), 2u);
            EXPECT_TRUE(EndsWith(run.divider.recoveryIndexPath, L"data.par2"));
            EXPECT_TRUE(EndsWith(run.divider.recoveryVolumePaths[1], L"data.vol1+1.par2"));

            TestFiles present;
            std::vector<std::string> names;
            for (const std::wstring& piece : run.divider.piecePaths) names.push_back(WideToUtf8(PathRules::Native().FileName(piece)));
            present[WideToUtf8(PathRules::Native().FileName(run.divider.recoveryIndexPath))] = FileBytes(run.divider.recoveryIndexPath);
            for (const std::wstring& volume : run.divider.recoveryVolumePaths) {
                present[WideToUtf8(PathRules::Native().FileName(volume))] = FileBytes(volume);
            }
            // Pieces 1 and 4 (the short last one) lost.
            present[names[1]] = FileBytes(run.divider.piecePaths[1]);
            present[names[2]] = FileBytes(run.divider.piecePaths[2]);
            const TestRepair repair = RepairPieces(present, names, 65536);
            ASSERT_EQ(repair.fault, "");
            ASSERT_EQ(repair.rebuilt.size(), 2u);
            EXPECT_TRUE(SameBytes(repair.rebuilt.at(names[0]), run.inputBytes.substr(0, MiB)));
            EXPECT_TRUE(SameBytes(repair.rebuilt.at(names[3]), run.inputBytes.substr(3 * MiB)));
        }
    }
}

// No recovery file vouches for pieces that a cancel, a failure or a change
// of the input left unlike the set's checksums, and none is ever left short
// or under its name before the whole set is on the disk: a failure or a
// cancel while they are written leaves none of them, nor a temporary file,
// nor the later outputs.
TEST(RecoveryRun, NoRecoveryFilesAfterCancelChangeOrFailure) {
    const auto named = [](const wchar_t* part) {
        return [part](const std::wstring& name) { return name.find(part) != std::wstring::npos; };
    };
    struct Case {
        const char* name;
        std::function<void(DivideRun&)> arrange;
        int result;
        const wchar_t* output;
    } cases[] = {
        {"cancel", [](DivideRun& run) {
             run.files.faults.beforeRead = [](int reads) {
                 if (reads == 2) g_divideProgress.cancelRequested = true;
             };
         }, Canceled, L"..."},
        {"input changed", [](DivideRun& run) {
             run.files.faults.beforeRead = [&run](int reads) {
                 if (reads == 1) kWriterChanges[1].make(ToNativePath(run.input));
             };
         }, GeneralError, L"...The input file changed while it was read; the pieces may not match it, "
                          L"and no checksum file was written.\n"},
        // After the pieces' first 16 KiB were read for the set's order.
        {"input changed before the copy", [](DivideRun& run) {
             run.files.faults.beforeCreate = [&run](std::int32_t mode, const std::wstring&) {
                 if (mode == CreateText) kWriterChanges[1].make(ToNativePath(run.input));
             };
         }, GeneralError, L"...The input file changed while it was read; the pieces may not match it, "
                          L"and no checksum file was written.\n"},
        {"index close fails", [&](DivideRun& run) { run.files.faults.closeFails = named(L"data.par2"); },
         GeneralError, L"...File write error.\n"},
        {"volume close fails", [&](DivideRun& run) { run.files.faults.closeFails = named(L"vol1+1.par2"); },
         GeneralError, L"......File write error.\n"},
        {"volume write fails", [&](DivideRun& run) {
             run.files.faults.beforeCreate = [&run](std::int32_t, const std::wstring& name) {
                 run.files.faults.failWrites = name.find(L"vol1+1.par2") != std::wstring::npos;
             };
         }, GeneralError, L".....File write error.\n"},
        {"cancel while the volumes are written", [](DivideRun& run) {
             run.files.faults.beforeCreate = [](std::int32_t, const std::wstring& name) {
                 if (name.find(L"vol1+1.par2") != std::wstring::npos) g_divideProgress.cancelRequested = true;
             };
         }, Canceled, L"......"},
    };
    for (const Case& c : cases) {
        if (kWritersKeptOut && std::string(c.name).find("input changed") == 0) continue;
        SCOPED_TRACE(c.name);
        const int descriptorsBefore = OpenDescriptors();
        DivideRun run(3 * MiB);
        run.recoveryCount = 2;
        c.arrange(run);
        EXPECT_EQ(run.DivideWithFaults(MiB), c.result);
        EXPECT_EQ(run.output, c.output);
        EXPECT_FALSE(Exists(run.divider.recoveryIndexPath));
        for (int v = 0; v < 2; ++v) EXPECT_FALSE(Exists(run.divider.recoveryVolumePaths[v])) << v;
        EXPECT_FALSE(Exists(run.divider.sumsPath));
        EXPECT_FALSE(Exists(run.divider.checksumPath));
        // The pieces and the join script: no temporary file.
        EXPECT_EQ(std::distance(fs::directory_iterator(run.temp.Native() / "data"), {}), 4);
        EXPECT_EQ(OpenDescriptors(), descriptorsBefore);
        ExpectAllClosedAndRemovable(run.divider);
    }
}

// A file made under a volume's name while the set is written (another run)
// is never replaced: the run fails there, the files published before it
// whole, and no checksum file vouches for the set.
TEST(RecoveryRun, ANameTakenBeforeItsVolumeIsPublishedIsNotReplaced) {
    DivideRun run(3 * MiB);
    run.recoveryCount = 2;
    run.files.faults.beforeCreate = [&run](std::int32_t, const std::wstring& name) {
        if (name.find(L"vol1+1.par2") != std::wstring::npos) std::ofstream(ToNativePath(run.divider.recoveryVolumePaths[1])) << "other";
    };
    EXPECT_EQ(run.DivideWithFaults(MiB), OutputExists);
    EXPECT_EQ(run.output, L"......Output File exist.\n");
    EXPECT_EQ(FileBytes(run.divider.recoveryVolumePaths[1]), "other");
    EXPECT_EQ(FileBytes(run.divider.recoveryVolumePaths[0]).size(), MiB + 68 + FileBytes(run.divider.recoveryIndexPath).size());
    EXPECT_FALSE(Exists(run.divider.checksumPath));
    // The pieces, the join script, the sums file and the set: no temporary file.
    EXPECT_EQ(std::distance(fs::directory_iterator(run.temp.Native() / "data"), {}), 8);
}

// Recovery files that can not be had, or whose names are taken, stop the
// run before anything is created; the input's folder holds only the input.
TEST(RecoveryRun, RefusalsComeBeforeAnythingIsWritten) {
    struct Case {
        const char* name;
        const wchar_t* input;
        std::uint64_t size, divideSize;
        std::uint32_t recoveryCount;
        const wchar_t* leftover;  // in the output folder, or null
        int result;
        const wchar_t* output;
    } cases[] = {
        {"more than the pieces", L"data.bin", 3 * MiB, MiB, 4, nullptr, GeneralError,
         L"Invalid number of recovery files: 4 (a whole number from 1 to the number of pieces, 3).\n"},
        {"more slices than PAR2 numbers", L"data.bin", 32769, 1, 1, nullptr, GeneralError,
         L"The recovery files can not cover 32769 slices (PAR2 numbers at most 32768); choose a larger divide size.\n"},
        {"input named as its index", L"x.PAR2", 3 * MiB, MiB, 1, nullptr, GeneralError,
         L"The input file has the name of its own recovery index (\"x.PAR2\"), which the join would overwrite; "
         L"rename the input file first.\n"},
        {"index exists", L"data.bin", 3 * MiB, MiB, 2, L"data.par2", OutputExists, L""},
        {"last volume exists", L"data.bin", 3 * MiB, MiB, 2, L"data.vol1+1.par2", OutputExists, L""},
        // Left by a run that was killed while it wrote the set.
        {"a volume's temporary file", L"data.bin", 3 * MiB, MiB, 2, L".data.vol0+1.par2.sundrix-part", OutputExists, L""},
        {"the index's temporary file", L"data.bin", 3 * MiB, MiB, 2, L".data.par2.sundrix-part", OutputExists, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder temp;
        const std::wstring input = temp.MakeFile(c.input, c.size, true);
        const fs::path folder = temp.Native() / "out";
        if (c.leftover != nullptr) {
            fs::create_directories(folder);
            temp.MakeFile(std::wstring(L"out/") + c.leftover, 3);
        }
        FileDivider divider;
        CapturedWideOutput captured;
        EXPECT_EQ(divider.Divide(input.c_str(), (temp / L"out").c_str(), c.divideSize, true, c.recoveryCount), c.result);
        EXPECT_EQ(captured.Text(), c.output);
        EXPECT_EQ(fs::exists(folder) ? std::distance(fs::directory_iterator(folder), {}) : 0, c.leftover != nullptr ? 1 : 0);
    }
}

#ifndef _WIN32
// A dangling link under a planned volume's name counts as there.
TEST(RecoveryRun, ALinkUnderAVolumeNameStopsTheRun) {
    DivideRun run(3 * MiB);
    run.recoveryCount = 1;
    fs::create_directories(run.temp.Native() / "data");
    fs::create_symlink("nowhere", run.temp.Native() / "data" / "data.vol0+1.par2");
    EXPECT_EQ(run.DivideWithFaults(MiB), OutputExists);
    EXPECT_EQ(std::distance(fs::directory_iterator(run.temp.Native() / "data"), {}), 1);
}
#endif
