// The divider's recovery files, computed chunk by chunk on two threads'
// calls, in memory or in a second pass over the pieces, are byte for byte
// the set the recovery layer builds from whole pieces (tests/recovery/
// Par2TestSets.h), which par2cmdline repairs with.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "engine/divide/RecoveryFiles.h"
#include "fileio/NativePath.h"
#include "fileio/PlatformFileIO.h"
#include "fileio/TextConversion.h"
#include "tests/recovery/Par2TestSets.h"
#include "tests/support/TempFolder.h"

namespace {
namespace fs = std::filesystem;

// One divided input: inputSize bytes cut every pieceSize bytes, so the last piece holds the
// remainder. Sizes 10000 and 3000 give pieces of 3000, 3000, 3000 and 1000 bytes. recoveryCount is
// the number of volumes the test names, and the index file comes on top of it.
struct Case {
    const char* what;
    std::uint64_t inputSize, pieceSize, sliceSize;
    std::uint32_t recoveryCount;
    std::uint32_t chunk;  // the copy's largest chunk (even)
};

// A slice size must be a multiple of 4 in PAR2, hence 3004 for pieces of 3001 bytes. With pieces
// of 5000 and slices of 2000, a full piece takes three slices and the third holds only 1000 bytes
// of data. 20971523 is 20 MiB and 3 bytes, so the last piece ends on an odd count.
const Case kCases[] = {
    {"one slice per piece, short last piece", 10000, 3000, 3000, 1, 1048576},
    {"odd pieces, bands smaller than a slice", 10001, 3001, 3004, 2, 1000},
    {"last piece shorter than 16 KiB", 70000, 40000, 40000, 3, 4096},
    {"slices per piece, the last one padded", 23000, 5000, 2000, 2, 1500},
    {"more recovery slices than one group", 40000, 2000, 2000, 18, 1048576},
    {"bands of several slices' groups", 2500000, 700000, 700000, 2, 1048576},
    {"more than one batch of the copy's bytes", 20971523, 3145728, 3145728, 2, 1048576},
};

// GoogleTest finds this by argument lookup, so a failing case shows its label instead of a dump of
// the struct's bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.what; }

// A file that can not be opened reads as an empty string, so a missing output shows up as a
// difference from the expected bytes. Binary mode keeps Windows from translating line ends.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The standard fixes the sequence of mt19937, so one seed gives the same bytes on each platform
// and a failure can be repeated.
std::string RandomBytes(std::uint64_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

// The set MakeSet builds, with the divider's creator.
TestFiles ExpectedSet(const std::vector<TestPiece>& pieces, const Case& c, std::uint32_t slicesPerVolume) {
    TestFiles set = MakeSet(L"d", pieces, c.sliceSize, c.recoveryCount, slicesPerVolume);
    std::vector<Par2File> files;
    for (const TestPiece& piece : pieces) {
        // The set id depends on the slice size and the sorted file ids, so the ids are worked out
        // again here from the pieces' own bytes.
        Par2FileChecksums checksums(c.sliceSize);
        checksums.Update(piece.bytes.data(), piece.bytes.size());
        files.push_back(checksums.Finish(piece.name));
    }
    const std::vector<Par2File> sorted = SortByFileId(files);
    const Par2Hash setId = RecoverySetId(c.sliceSize, sorted);
    const std::string testCreator = CreatorPacket(setId, "Sundrix test");
    // This relies on the creator packet standing last in each file: the tail of its length is cut
    // off and the divider's packet put there. The two may differ in length, so a file can grow or
    // shrink.
    for (auto& [name, bytes] : set) {
        bytes.replace(bytes.size() - testCreator.size(), testCreator.size(), CreatorPacket(setId, RecoveryFiles::Creator()));
    }
    return set;
}

// The memory budgets: all of the recovery data, and none (the second pass,
// in its smallest bands).
const std::uint64_t kBudgets[] = {UINT64_MAX, 0};

class RecoveryFilesCases : public testing::TestWithParam<std::tuple<Case, std::uint64_t>> {};

TEST_P(RecoveryFilesCases, WritesTheSetOfThePiecesFromTheirChunks) {
    const Case& c = std::get<0>(GetParam());
    const std::uint64_t budget = std::get<1>(GetParam());
    TempFolder folder;
    const std::string input = RandomBytes(c.inputSize, static_cast<unsigned>(c.inputSize));
    {
        // The block closes the stream, so the bytes are on disk before Start reads the file.
        std::ofstream out(folder.Native() / "d.bin", std::ios::binary);
        out.write(input.data(), static_cast<std::streamsize>(input.size()));
    }
    std::vector<TestPiece> pieces;
    std::vector<std::wstring> names;
    std::vector<std::wstring> paths;
    std::vector<std::uint64_t> lengths;
    for (std::uint64_t at = 0; at < c.inputSize; at += c.pieceSize) {
        // substr stops at the input's end, which makes the last piece short without a special
        // case.
        pieces.push_back({"d.bin_" + std::to_string(pieces.size() + 1), input.substr(at, c.pieceSize)});
        names.emplace_back();
        Utf8ToWide(pieces.back().name, names.back());
        paths.push_back(folder / names.back());
        std::ofstream(folder.Native() / fs::u8path(pieces.back().name), std::ios::binary) << pieces.back().bytes;
        lengths.push_back(pieces.back().bytes.size());
    }

    PlatformFileIO_Factory files;
    RecoveryFiles recovery(names, lengths, c.sliceSize, c.recoveryCount, budget);
    const std::wstring inputPath = folder / L"d.bin";
    std::unique_ptr<FileIO_IF> source(files.Create(ReadBinary, inputPath.c_str()));
    // Start comes before the first chunk, as MatchesStart later compares the chunks with what was
    // read here.
    recovery.Start(*source);
    EXPECT_EQ(recovery.SecondPass(), budget == 0);
    // As the copy gives them: chunks of at most c.chunk that never cross a
    // piece's end, each seen by both threads.
    for (std::size_t piece = 0; piece < pieces.size(); ++piece) {
        const std::string& bytes = pieces[piece].bytes;
        for (std::size_t at = 0; at < bytes.size(); at += c.chunk) {
            // A piece of 3001 bytes with chunks of 1000 goes in as 1000, 1000, 1000 and 1.
            const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(c.chunk, bytes.size() - at));
            const auto* data = reinterpret_cast<const unsigned char*>(bytes.data() + at);
            recovery.AddOnCopier(piece, data, count);
            // This call carries no piece index, so the chunks have to arrive in input order.
            recovery.AddOnCaller(data, count);
        }
    }
    ASSERT_TRUE(recovery.MatchesStart());
    Md5 whole;
    whole.Update(input.data(), input.size());
    const Par2Hash digest = whole.Digest();
    std::string hex;
    // High half first, in lower case: the byte 0xAF becomes "af".
    for (unsigned char b : digest) hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 15];
    EXPECT_EQ(recovery.InputDigest(), hex);

    // The split is taken from the object under test and used for both the volume names and the
    // expected set, so the two can not drift apart.
    const std::uint32_t slicesPerVolume = recovery.SlicesPerVolume();
    std::vector<std::wstring> volumes;
    for (std::uint32_t v = 0; v < c.recoveryCount; ++v) {
        volumes.push_back(folder / RecoveryVolumeName(L"d", v, slicesPerVolume, c.recoveryCount));
    }
    int finished = 0;
    std::uint64_t counted = 0;
    {
        WholeFiles outputs(files);
        ASSERT_TRUE(recovery.Write(
            files, paths, outputs, folder / IndexFileName(L"d"), volumes, [&](std::uint64_t count) { counted += count; },
            [&](FileIO_IF& file) {
                // Counts the index as well as the volumes, which is why the total below is
                // recoveryCount + 1.
                ++finished;
                file.Close();
            }));
        // Nothing under a volume's name until published.
        for (const std::wstring& volume : volumes) EXPECT_FALSE(fs::exists(ToNativePath(volume)));
        outputs.Publish();
    }
    EXPECT_EQ(finished, static_cast<int>(c.recoveryCount) + 1);
    // The progress steps must add up to exactly the announced work, or a progress display would
    // stop short or overrun.
    EXPECT_EQ(counted, recovery.WorkAfterCopy());
    // Only the set beside the input and its pieces: no temporary name stays.
    EXPECT_EQ(static_cast<std::size_t>(std::distance(fs::directory_iterator(folder.Native()), {})),
              1 + pieces.size() + c.recoveryCount + 1);

    const TestFiles expected = ExpectedSet(pieces, c, slicesPerVolume);
    ASSERT_EQ(expected.size(), c.recoveryCount + 1u);
    for (const auto& [name, bytes] : expected) {
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of binary; the
        // name tells which file differs.
        EXPECT_TRUE(ReadFile(folder.Native() / fs::u8path(name)) == bytes) << name;
    }
}

// Seven cases with two budgets each make 14 tests, so each input goes through both the in-memory
// way and the second pass.
INSTANTIATE_TEST_SUITE_P(Sets, RecoveryFilesCases, testing::Combine(testing::ValuesIn(kCases), testing::ValuesIn(kBudgets)));

// A piece whose first 16 KiB differ from what Start read (the input changed
// between the two reads) was given constants for other data.
TEST(RecoveryFiles, APieceThatBeginsOtherwiseThanStartReadDoesNotMatch) {
    TempFolder folder;
    const std::wstring inputPath = folder.MakeFile(L"d.bin", 6000);
    PlatformFileIO_Factory files;
    // The lengths 4000 and 2000 cover the file's 6000 bytes. Both pieces are shorter than 16 KiB,
    // so their whole content counts as their beginning.
    RecoveryFiles recovery({L"d.bin_1", L"d.bin_2"}, {4000, 2000}, 4000, 1, UINT64_MAX);
    std::unique_ptr<FileIO_IF> source(files.Create(ReadBinary, inputPath.c_str()));
    recovery.Start(*source);
    // The test needs MakeFile to fill the file with something other than a run of "x".
    const std::string other(6000, 'x');
    const auto* data = reinterpret_cast<const unsigned char*>(other.data());
    // The caller's side goes first here, the reverse of the order in the test above.
    recovery.AddOnCaller(data, 4000);
    recovery.AddOnCopier(0, data, 4000);
    recovery.AddOnCaller(data + 4000, 2000);
    recovery.AddOnCopier(1, data + 4000, 2000);
    EXPECT_FALSE(recovery.MatchesStart());
}
}  // namespace
