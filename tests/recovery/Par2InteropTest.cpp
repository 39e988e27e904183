// Sets written by the recovery layer and by par2cmdline (Debian's par2,
// the reference client) serve each other: par2 verifies and repairs from
// ours, and ours rebuild from par2's. Each case is some pieces, recovery
// files, and what is lost or damaged. par2 runs on Linux only; under Wine
// these tests skip (recovery_format_test covers the format there).
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "tests/recovery/Par2TestSets.h"
#include "tests/support/TempFolder.h"

#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace {
namespace fs = std::filesystem;

// One set-up used by both tests. inputSize bytes are cut into pieces of pieceSize, numbered from
// 1, and the two lists must not share a number, since the rebuilt count is checked against the sum
// of their sizes.
struct Case {
    const char* what;
    const char* stem;  // UTF-8; the pieces are "<stem>.bin_k"
    std::size_t inputSize, pieceSize, sliceSize;
    // volumes * slicesPerVolume is the number of recovery slices and must cover the slices hit,
    // not the pieces: in "slices per piece", piece 2 costs two slices and the 2000-byte piece 3
    // one, so 3 of the 4 are used.
    std::uint32_t volumes, slicesPerVolume;
    std::vector<int> lost;     // piece numbers deleted
    std::vector<int> damaged;  // piece numbers with bytes flipped
    bool dropIndex;            // "<stem>.par2" deleted too
};

// The split literal in the last name is needed: a hex escape takes in all the hex digits that
// follow, so the "e" of "es" would otherwise join \xA9.
const Case kCases[] = {
    {"first piece lost", "d", 10000, 3000, 3000, 1, 1, {1}, {}, false},
    {"middle piece damaged", "d", 10000, 3000, 3000, 1, 1, {}, {2}, false},
    {"short last piece lost", "d", 10000, 3000, 3000, 1, 1, {4}, {}, false},
    {"two of ten volumes", "d", 40000, 3000, 3000, 10, 1, {1, 14}, {}, false},
    {"first lost and last damaged", "d", 10000, 3000, 3000, 2, 1, {1}, {4}, false},
    {"index deleted, one volume", "d", 10000, 3000, 3000, 1, 1, {3}, {}, true},
    {"slices per piece", "d", 10000, 4000, 2000, 2, 2, {2}, {3}, false},
    {"names not ASCII", "donn\xC3\xA9" "es \xE6\x97\xA5\xE6\x9C\xAC", 10000, 3000, 3000, 2, 1, {2}, {1}, false},
};

// GoogleTest finds this by argument-dependent lookup and shows the label instead of a dump of the
// struct's bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.what; }

std::string PieceName(const Case& c, int number) { return std::string(c.stem) + ".bin_" + std::to_string(number); }

fs::path PathOf(const TempFolder& folder, const std::string& name) { return folder.Native() / fs::u8path(name); }

void WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that can't be opened reads as "", so a piece that was not restored shows up as a content
// mismatch, not an exception.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::vector<TestPiece> WritePieces(const TempFolder& folder, const Case& c) {
    // The seed depends on the sizes alone, so a case gets the same bytes on every run.
    std::mt19937 random(static_cast<unsigned>(c.inputSize + c.pieceSize));
    std::vector<TestPiece> pieces;
    for (std::size_t at = 0; at < c.inputSize; at += c.pieceSize) {
        // The last piece takes what is left: 10000 bytes by 3000 give 3000, 3000, 3000 and 1000.
        TestPiece piece{PieceName(c, static_cast<int>(pieces.size()) + 1), std::string(std::min(c.pieceSize, c.inputSize - at), '\0')};
        for (char& byte : piece.bytes) byte = static_cast<char>(random());
        WriteFile(PathOf(folder, piece.name), piece.bytes);
        pieces.push_back(piece);
    }
    return pieces;
}

void LoseAndDamage(const TempFolder& folder, const Case& c) {
    for (int number : c.lost) fs::remove(PathOf(folder, PieceName(c, number)));
    for (int number : c.damaged) {
        const fs::path path = PathOf(folder, PieceName(c, number));
        std::string bytes = ReadFile(path);
        // XOR with a nonzero value changes each byte it touches, and the length stays the same, so
        // only checksums can reveal the damage. A 1000-byte piece is hit at 0 and 997.
        for (std::size_t at = 0; at < bytes.size(); at += 997) bytes[at] ^= 0x5A;
        WriteFile(path, bytes);
    }
}

// par2 with arguments (each quoted) in folder; its exit status.
int RunPar2(const TempFolder& folder, const std::vector<std::string>& arguments) {
    // File arguments are relative to folder, hence the cd. The single quotes keep spaces and
    // non-ASCII names whole, but an argument must not contain a single quote itself.
    std::string command = "cd '" + folder.Native().string() + "' && par2";
    for (const std::string& argument : arguments) command += " '" + argument + "'";
    // The redirection belongs to par2 alone and takes effect after the cd, so the log lands in
    // folder, and each run overwrites the last one's.
    const int status = std::system((command + " >par2.log 2>&1").c_str());
#ifdef _WIN32
    return status;
#else
    // system() returns a wait status, not the exit code. A par2 ended by a signal gives -1, which
    // can't pass for success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

std::string Par2Log(const TempFolder& folder) { return ReadFile(folder.Native() / "par2.log"); }
}  // namespace

class Par2Interop : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
#ifdef _WIN32
        GTEST_SKIP() << "par2cmdline runs on Linux only; recovery_format_test covers the format under Wine";
#else
        ASSERT_EQ(std::system("par2 -V >/dev/null 2>&1"), 0) << "par2 (par2cmdline) is not installed: cmake/install-deps.sh tests";
#endif
    }
};

TEST_P(Par2Interop, Par2VerifiesAndRepairsOurSet) {
    const Case& c = GetParam();
    TempFolder folder;
    const std::vector<TestPiece> pieces = WritePieces(folder, c);
    std::wstring stem;
    ASSERT_TRUE(Utf8ToWide(c.stem, stem));
    for (const auto& [name, bytes] : MakeSet(stem, pieces, c.sliceSize, c.volumes, c.slicesPerVolume)) {
        WriteFile(PathOf(folder, name), bytes);
    }
    const std::string index = WideToUtf8(IndexFileName(stem));
    // Checking the untouched set first separates a badly written set from a failed repair.
    ASSERT_EQ(RunPar2(folder, {"verify", index}), 0) << Par2Log(folder);

    LoseAndDamage(folder, c);
    std::string given = index;
    if (c.dropIndex) {
        fs::remove(PathOf(folder, index));
        // Any volume can stand in for the index, because MakeSet appends the critical packets to
        // each one.
        given = WideToUtf8(RecoveryVolumeName(stem, 0, c.slicesPerVolume, c.volumes));
    }
    ASSERT_EQ(RunPar2(folder, {"repair", given}), 0) << Par2Log(folder);
    for (const TestPiece& piece : pieces) EXPECT_EQ(ReadFile(PathOf(folder, piece.name)), piece.bytes) << piece.name;
}

TEST_P(Par2Interop, WeRebuildFromPar2sSet) {
    const Case& c = GetParam();
    TempFolder folder;
    const std::vector<TestPiece> pieces = WritePieces(folder, c);
    const std::string index = std::string(c.stem) + ".par2";
    std::vector<std::string> arguments = {"create", "-q", "-u", "-s" + std::to_string(c.sliceSize),
                                          "-c" + std::to_string(c.volumes * c.slicesPerVolume),
                                          "-n" + std::to_string(c.volumes), index};
    for (const TestPiece& piece : pieces) arguments.push_back(piece.name);
    ASSERT_EQ(RunPar2(folder, arguments), 0) << Par2Log(folder);

    LoseAndDamage(folder, c);
    if (c.dropIndex) fs::remove(PathOf(folder, index));
    TestFiles files;
    // The folder also holds par2.log; ReadSets passes over it because its name doesn't end in
    // ".par2".
    for (const fs::directory_entry& entry : fs::directory_iterator(folder.Native())) {
        files[entry.path().filename().u8string()] = ReadFile(entry.path());
    }
    std::vector<const std::string*> scanned;
    const std::vector<Par2SetReading> sets = ReadSets(files, scanned);
    // The index and volumes must merge into a single set, and the code below relies on sets[0]
    // existing.
    ASSERT_EQ(sets.size(), 1u);
    const std::vector<Par2File>& ordered = sets[0].set.files;
    // File order fixes the number of each input slice, and the recovery data is computed from
    // those numbers, so both sides must sort alike. Writing k + 1 < size() avoids the wrap of
    // size() - 1 on an empty list.
    for (std::size_t k = 0; k + 1 < ordered.size(); ++k) {
        EXPECT_TRUE(FileIdBefore(FileId(ordered[k]), FileId(ordered[k + 1]))) << "par2 orders its files otherwise";
    }
    std::vector<std::string> names;
    for (const TestPiece& piece : pieces) names.push_back(piece.name);
    // Bands of 1000 are smaller than the slices, so a 3000-byte slice is rebuilt in three parts
    // and their joining is tested too.
    const TestRepair repair = RepairPieces(files, names, 1000);
    ASSERT_EQ(repair.fault, "");
    // The loop below skips pieces that weren't rebuilt, so this count is what catches one left
    // out.
    EXPECT_EQ(repair.rebuilt.size(), c.lost.size() + c.damaged.size());
    for (const TestPiece& piece : pieces) {
        const auto rebuilt = repair.rebuilt.find(piece.name);
        if (rebuilt != repair.rebuilt.end()) {
            EXPECT_EQ(rebuilt->second, piece.bytes) << piece.name;
        }
    }
}

// Test names may hold only letters, digits and underscores, so "first piece lost" becomes
// first_piece_lost. Labels must still differ after that replacement.
INSTANTIATE_TEST_SUITE_P(Cases, Par2Interop, ::testing::ValuesIn(kCases), [](const auto& info) {
    std::string name;
    for (const char* p = info.param.what; *p != 0; ++p) {
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    }
    return name;
});
