// The dialog program's job record: its pre-check and its run on the engine.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "engine/FileDivider.h"
#include "engine/ResultCode.h"
#include "gui/DivideJob.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestJobs.h"

namespace {
// Drives DivideJob without a window: each test fills in a job's fields, directly or through the
// Job helper, calls CheckJob, RunJob or RunJobOn, and reads the verdict back from m_resultCode and
// the files on disk. CheckJob's return value is expected to be true exactly when it leaves Success
// in m_resultCode, so the tables compare both. The pre-check looks at the disk as it is at that
// moment, so the same job can pass before its run and fail after it. Inputs live in a TempFolder
// made inside the test, and sizes are written in units of this constant.
constexpr std::uint64_t kMiB = 1048576;

}  // namespace

// What the dialog hands over when the user gives nothing but the input:
// pieces of 512 MB, and no checksum file unless the box is ticked.
TEST(DivideJob, AnInputAloneIsCutInto512MBPiecesWithoutChecksumFile) {
    TempFolder folder;
    DivideJob under;
    // One byte less than a whole piece gives nothing to cut and is refused, while the file of
    // exactly 512 MiB below is accepted, so the limit itself belongs to the accepted side.
    under.m_inputFile = folder.MakeFile(L"under.iso", 512 * kMiB - 1, true);
    EXPECT_FALSE(under.CheckJob());
    EXPECT_EQ(under.m_resultCode, NoNeedToDivide);
    DivideJob exact;
    exact.m_inputFile = folder.MakeFile(L"exact.iso", 512 * kMiB, true);
    EXPECT_TRUE(exact.CheckJob());

    DivideJob small;
    small.m_inputFile = folder.MakeFile(L"small.iso", 2 * kMiB);
    // Small pieces keep the real run short. The checksum flag is left untouched, so the missing
    // small.md5 below shows its default and not a value set by the test.
    small.m_divideSizeMB = 1;
    ASSERT_TRUE(small.CheckJob());
    small.RunJob();
    EXPECT_EQ(small.m_resultCode, Success);
    EXPECT_TRUE(std::filesystem::exists(ToNativePath(folder / L"small/small.bat")));
    EXPECT_FALSE(std::filesystem::exists(ToNativePath(folder / L"small/small.md5")));
}

TEST(DivideJob, HandsTheNumberOfRecoveryFilesToTheEngineNoneByDefault) {
    TempFolder folder;
    EXPECT_EQ(DivideJob().m_recoveryCount, 0u);
    for (const std::uint32_t count : {0u, 2u}) {
        // The count goes into the file name (disk0.iso, disk2.iso) so that the output folders
        // derived from the two inputs differ. With one name, the second round's pre-check would
        // meet the first round's pieces and report OutputExists.
        DivideJob job = Job(folder.MakeFile(L"disk" + std::to_wstring(count) + L".iso", 2 * kMiB), 1);
        job.m_recoveryCount = count;
        ASSERT_TRUE(job.CheckJob());
        FileDivider divider;
        divider.recoveryCount = 7;  // overwritten with the job's
        job.RunJobOn(divider);
        EXPECT_EQ(job.m_resultCode, Success) << count;
        // In the first round this is 0: the job must write its count into the engine even when it
        // asks for none, or the 7 set above would survive.
        EXPECT_EQ(divider.recoveryCount, count);
    }
}

TEST(DivideJob, DivideSizeIsMegabytesWidenedWithTheirSign) {
    const struct {
        std::int32_t megabytes;
        std::uint64_t bytes;
    } cases[] = {{1, kMiB}, {512, 512 * kMiB}, {0, 0}, {2147483647, 2147483647ull * kMiB}, {-1, 0xFFFFFFFFFFF00000ull}};
    // The multiplication happens in 64 bits after the sign is extended. So -1 becomes
    // 0xFFFFFFFFFFFFFFFF, and times 1048576 it wraps to 2^64 - 2^20, which is 0xFFFFFFFFFFF00000.
    // The largest 32-bit value must not wrap: a 32-bit product would lose its upper part.
    for (const auto& c : cases) EXPECT_EQ(Job(L"", c.megabytes).DivideSizeBytes(), c.bytes) << c.megabytes << " MB";
}

TEST(DivideJob, PreCheckGivesTheEngineResultOfEachRequest) {
    TempFolder folder;
    const std::wstring large = folder.MakeFile(L"large.iso", 2 * kMiB);
    // The sizes for the 2 MiB input walk across its length: 1 and 2 MB pass, 3 MB is more than the
    // file holds. -1 gets the same answer as 3, because it widens to a huge piece size, while 0
    // has a result of its own.
    const struct {
        std::wstring input;
        std::int32_t sizeMB;
        std::int32_t result;
    } cases[] = {
        {large, 1, Success},
        {large, 2, Success},
        {large, 3, NoNeedToDivide},
        {large, -1, NoNeedToDivide},
        {large, 0, InvalidDivideSize},
        {folder / L"missing.iso", 1, InputNotFound},
        {L"", 1, InputNotFound},
        {folder.Wide(), 1, InputIsDirectory},
        {folder.MakeFile(L"empty.iso", 0), 1, InputEmpty},
        {folder.MakeFile(L"data", kMiB), 1, FilesystemError},  // its output folder would be the file itself
        // Named like its own join script, checksum or sums file, which the join
        // would overwrite.
        {folder.MakeFile(L"setup.bat", 2 * kMiB), 1, GeneralError},
        {folder.MakeFile(L"SUMS.Md5", 2 * kMiB), 1, GeneralError},
    };
    for (const auto& c : cases) {
        // The two rows that pass share one input and so one derived output folder. The first check
        // must therefore leave nothing there that the second would take for existing output.
        DivideJob job = Job(c.input, c.sizeMB);
        EXPECT_EQ(job.CheckJob(), c.result == Success) << "input " << c.input << ", " << c.sizeMB << " MB";
        EXPECT_EQ(job.m_resultCode, c.result) << "input " << c.input << ", " << c.sizeMB << " MB";
    }
}

TEST(DivideJob, PreCheckReportsAFailedFileSystemQueryAsGeneralError) {
    // A name longer than any file system allows makes the input checks'
    // queries fail rather than find nothing, where the platform says so.
    TempFolder folder;
    // Common file systems stop at 255 characters or bytes per name, so 300 is beyond them while
    // the path as a whole stays moderate.
    const std::wstring input = folder / std::wstring(300, L'n');
    bool queryFails = false;
    try {
        // Asks the platform directly first, with the throwing form of exists. The expectation
        // below makes sense only where this query throws; elsewhere the name simply counts as
        // missing and the test is skipped.
        static_cast<void>(std::filesystem::exists(ToNativePath(input)));
    } catch (const std::filesystem::filesystem_error&) {
        queryFails = true;
    }
    if (!queryFails) GTEST_SKIP() << "this platform reports an over-long name as missing, not as a failure";
    DivideJob job = Job(input, 1);
    EXPECT_FALSE(job.CheckJob());
    EXPECT_EQ(job.m_resultCode, GeneralError);
}

TEST(DivideJob, RunWritesTheOutputsAndTheNextPreCheckFindsThem) {
    TempFolder folder;
    // One byte over 2 MiB forces a third piece, which holds just that byte, so rounding the number
    // of pieces down would show as a missing disk.iso_3.
    DivideJob job = Job(folder.MakeFile(L"disk.iso", 2 * kMiB + 1), 1, folder / L"out");
    job.m_makeChecksumFile = true;
    ASSERT_TRUE(job.CheckJob());
    job.RunJob();
    EXPECT_EQ(job.m_resultCode, Success);
    for (const wchar_t* name : {L"disk.iso_1", L"disk.iso_2", L"disk.iso_3", L"disk.bat", L"disk.md5", L"disk.sha256"}) {
        EXPECT_TRUE(std::filesystem::exists(ToNativePath(folder / (L"out/" + std::wstring(name))))) << name;
    }
    // Nothing in the job has changed since the check that passed; the files written by its own run
    // are what makes this one fail.
    EXPECT_FALSE(job.CheckJob());
    EXPECT_EQ(job.m_resultCode, OutputExists);
}

TEST(DivideJob, UntickedChecksumWritesNeitherDigestFileAndALeftOverSumsFileFailsThePreCheck) {
    TempFolder folder;
    DivideJob job = Job(folder.MakeFile(L"disk.iso", 2 * kMiB), 1, folder / L"out");
    ASSERT_TRUE(job.CheckJob());
    job.RunJob();
    EXPECT_EQ(job.m_resultCode, Success);
    for (const wchar_t* name : {L"disk.md5", L"disk.sha256"}) {
        EXPECT_FALSE(std::filesystem::exists(ToNativePath(folder / (L"out/" + std::wstring(name))))) << name;
    }
    // A second input with its own folder, so the pieces of the run above cannot be the cause of
    // the refusal. The left-over other.sha256 is the one output in the way, and it counts although
    // this job does not ask for checksum files.
    DivideJob again = Job(folder.MakeFile(L"other.iso", 2 * kMiB), 1, folder / L"other");
    std::filesystem::create_directories(ToNativePath(folder / L"other"));
    folder.MakeFile(L"other/other.sha256", 1);
    EXPECT_FALSE(again.CheckJob());
    EXPECT_EQ(again.m_resultCode, OutputExists);
}

TEST(DivideJob, RunReportsARefusedRequestAsItsResultCode) {
    TempFolder folder;
    DivideJob job = Job(folder / L"missing.iso", 1);
    // The run is started without a pre-check. Presetting Success proves that RunJob itself stores
    // the refusal and does not leave the old value standing.
    job.m_resultCode = Success;
    job.RunJob();
    EXPECT_EQ(job.m_resultCode, InputNotFound);
}

// The engine refuses more recovery files than pieces as a plain error; the
// pre-check finds out that this was the reason, for the dialog to name the
// pieces' number.
TEST(DivideJob, PreCheckNamesThePiecesWhenTheRecoveryFilesOutnumberThem) {
    TempFolder folder;
    // 5 MiB and one byte at 1 MB make six pieces, the last of one byte. So 6 recovery files are
    // the most that pass, and 7 is the first count refused with the limit 6.
    const std::wstring sixPieces = folder.MakeFile(L"disk.iso", 5 * kMiB + 1);
    const struct {
        std::wstring input;
        std::uint32_t recoveryCount;
        std::int32_t result;
        std::uint64_t limit;
    } cases[] = {
        {sixPieces, 0, Success, 0},
        {sixPieces, 6, Success, 0},
        {sixPieces, 7, GeneralError, 6},
        {sixPieces, FileDivider::kMostRecoveryFiles, GeneralError, 6},
        // Refused before the pieces are known, for another reason.
        {folder.MakeFile(L"setup.bat", 5 * kMiB), 7, GeneralError, 0},
        {folder / L"missing.iso", 7, InputNotFound, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(L"input " + c.input + L", " + std::to_wstring(c.recoveryCount) + L" recovery files");
        // The rows with 7 recovery files share the folder out7, which works because they are all
        // refused and must not create it. The two rows that pass get out0 and out6.
        const std::wstring out = folder / (L"out" + std::to_wstring(c.recoveryCount));
        DivideJob job = Job(c.input, 1, out);
        job.m_recoveryLimit = 99;  // left from an earlier check
        job.m_recoveryCount = c.recoveryCount;
        EXPECT_EQ(job.CheckJob(), c.result == Success);
        EXPECT_EQ(job.m_resultCode, c.result);
        // A limit of 0 means that the number of pieces was not the reason. The stale 99 has to be
        // replaced by 0 in the rows that succeed or fail otherwise too, or the dialog would name a
        // wrong number.
        EXPECT_EQ(job.m_recoveryLimit, c.limit);
        if (c.limit != 0) {
            EXPECT_FALSE(std::filesystem::exists(ToNativePath(out))) << "a refused job created its folder";
        }
    }
}
