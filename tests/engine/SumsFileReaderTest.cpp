// The sums-file reader: what the divider writes (and sha256sum's own forms
// of it) reads back to the same digests and names; every other shape, any
// name out of order and any name that could leave the folder or open a
// device is refused with a sentence that names the line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/PieceSums.h"
#include "engine/join/SumsFileReader.h"
#include "fileio/NativePath.h"
#include "hash/PlatformHash.h"

namespace {
// Each is 64 hex digits, the length of a SHA-256 digest. kB runs through the sixteen digits four
// times, so a wrongly decoded digit shows; kC is the digest of empty input and serves again for
// the empty piece below.
const std::string kA(64, 'a');
const std::string kB = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kC = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Puts the name in as it stands, without escaping. Cases that need the escaped form add the
// leading backslash themselves.
std::string Line(const std::string& digest, const std::string& name) { return digest + "  " + name + "\n"; }
}  // namespace

TEST(SumsFileReader, AcceptsWhatTheDividerAndSha256sumWrite) {
    // The checks below are shared, so each entry has to describe pieces of "disk.iso" numbered
    // from 1; only the digests vary.
    const struct Case {
        const char* what;
        std::string bytes;
        std::vector<std::string> digests;
    } cases[] = {
        {"one piece", Line(kA, "disk.iso_1"), {kA}},
        {"three pieces", Line(kA, "disk.iso_1") + Line(kB, "disk.iso_2") + Line(kC, "disk.iso_3"), {kA, kB, kC}},
        {"CR LF line ends", kA + "  disk.iso_1\r\n" + kB + "  disk.iso_2\r\n", {kA, kB}},
        {"byte-order mark", "\xEF\xBB\xBF" + Line(kA, "disk.iso_1"), {kA}},
        {"no line end after the last line", Line(kA, "disk.iso_1") + kB + "  disk.iso_2", {kA, kB}},
        {"binary mark", kA + " *disk.iso_1\n" + kB + " *disk.iso_2\n", {kA, kB}},
        {"upper-case digits", "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF  disk.iso_1\n", {kB}},
        {"escaped line without escapes", "\\" + Line(kA, "disk.iso_1"), {kA}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SumsFileReading reading = ReadSumsFile(c.bytes);
        // ASSERT leaves the whole test, so the cases after a refused one do not run. Going on
        // would read digests that may not be there.
        ASSERT_TRUE(reading.accepted) << testing::PrintToString(reading.refusal);
        EXPECT_EQ(reading.content.destination, L"disk.iso");
        ASSERT_EQ(reading.content.digests.size(), c.digests.size());
        for (std::size_t k = 0; k < c.digests.size(); ++k) {
            // DigestText gives lower case whatever the file held: the upper-case entry has to come
            // back as kB.
            EXPECT_EQ(reading.content.DigestText(k), c.digests[k]);
            // Indexes count from 0 and piece names from 1, so index 0 is "disk.iso_1".
            EXPECT_EQ(reading.content.PieceName(k), L"disk.iso_" + std::to_wstring(k + 1));
        }
    }
}

TEST(SumsFileReader, AcceptsNamesWithBlanksPercentsAndTextBeyondAscii) {
    // " .x" begins with a blank, so its line has three blanks after the digest: two separate, and
    // the third must stay in the name.
    for (const std::wstring& destination : {std::wstring(L"my disk.iso"), std::wstring(L"100%.bin"),
                                            std::wstring(L"\u30c7\u30a3\u30b9\u30af.iso"), std::wstring(L" .x")}) {
        std::string bytes;
        // Eleven pieces take the number to two digits, so "_10" has to follow "_9": the order is
        // by number, not by text.
        for (int k = 1; k <= 11; ++k) bytes += SumsFileLine(kA, destination + L"_" + std::to_wstring(k));
        const SumsFileReading reading = ReadSumsFile(bytes);
        ASSERT_TRUE(reading.accepted) << testing::PrintToString(reading.refusal);
        EXPECT_EQ(reading.content.destination, destination);
        EXPECT_EQ(reading.content.digests.size(), 11u);
    }
}

// Bytes and lines count from 1, and the byte is the first that does not fit. A digest of 63 digits
// fails at byte 64, where a blank stands for a digit; one of 65 fails at byte 65. The unknown
// escape fails at byte 72: one backslash, 64 digits, two blanks and "disk" take up the 71 bytes
// before it.
TEST(SumsFileReader, RefusesEveryOtherShapeNamingTheLine) {
#ifdef _WIN32
    // Windows also takes the backslash and the colon as path syntax, so the sentence lists more
    // characters there than on other systems.
    const std::wstring kLeadsOut = L"a name with \"\\\", \"/\" or \":\" leads out of the folder.";
#else
    const std::wstring kLeadsOut = L"a name with \"/\" leads out of the folder.";
#endif
    const std::string first = Line(kA, "disk.iso_1");
    // refusal is the whole sentence, compared exactly, so a change to the reader's wording has to
    // be made here too. Control characters appear in it as \x and two hex digits, which keeps the
    // message on one line.
    const struct Case {
        const char* what;
        std::string bytes;
        std::wstring refusal;
    } cases[] = {
        {"empty", "", L"The sums file names no piece."},
        {"byte-order mark only", "\xEF\xBB\xBF", L"The sums file names no piece."},
        {"short digest", kA.substr(1) + "  disk.iso_1\n", L"Line 1 of the sums file is not one that Sundrix writes (at byte 64)."},
        {"long digest", kA + "a  disk.iso_1\n", L"Line 1 of the sums file is not one that Sundrix writes (at byte 65)."},
        {"not hex", "g" + kA.substr(1) + "  disk.iso_1\n", L"Line 1 of the sums file is not one that Sundrix writes (at byte 1)."},
        {"one blank", kA + " disk.iso_1\n", L"Line 1 of the sums file is not one that Sundrix writes (at byte 66)."},
        {"tab", kA + "\tdisk.iso_1\n", L"Line 1 of the sums file is not one that Sundrix writes (at byte 65)."},
        {"BSD tag form", "SHA256 (disk.iso_1) = " + kA + "\n", L"Line 1 of the sums file is not one that Sundrix writes (at byte 1)."},
        {"blank line at the end", first + "\n", L"Line 2 of the sums file is not one that Sundrix writes (at byte 1)."},
        {"blank line between", first + "\n" + Line(kA, "disk.iso_2"), L"Line 2 of the sums file is not one that Sundrix writes (at byte 1)."},
        {"truncated line", first + kA.substr(0, 20), L"Line 2 of the sums file is not one that Sundrix writes (at byte 21)."},
        {"unknown escape", "\\" + kA + "  disk\\t.iso_1\n", L"Line 1 of the sums file is not one that Sundrix writes (at byte 72)."},
        {"empty name", kA + "  \n", L"Line 1 of the sums file names \"\": an empty name."},
        {"first piece not _1", Line(kA, "disk.iso_2"),
         L"Line 1 of the sums file names \"disk.iso_2\", which is not the first piece of a file (its name ends in \"_1\")."},
        {"no destination", Line(kA, "_1"), L"Line 1 of the sums file names the pieces of \"\": an empty name."},
        {"pieces out of order", first + Line(kA, "disk.iso_3") + Line(kA, "disk.iso_2"),
         L"Line 2 of the sums file names \"disk.iso_3\" where \"disk.iso_2\" belongs."},
        {"piece twice", first + first, L"Line 2 of the sums file names \"disk.iso_1\" where \"disk.iso_2\" belongs."},
        {"another file's piece", first + Line(kA, "other.iso_2"),
         L"Line 2 of the sums file names \"other.iso_2\" where \"disk.iso_2\" belongs."},
        {"leading zero", first + Line(kA, "disk.iso_02"),
         L"Line 2 of the sums file names \"disk.iso_02\" where \"disk.iso_2\" belongs."},
        {"name with a path", Line(kA, "../disk.iso_1"), L"Line 1 of the sums file names \"../disk.iso_1\": " + kLeadsOut},
        {"escaped line end", "\\" + kA + "  a\\nb_1\n", L"Line 1 of the sums file names \"a\\x0ab_1\": a control character in a name."},
        {"lone CR inside", kA + "  disk\r.iso_1\n", L"Line 1 of the sums file names \"disk\\x0d.iso_1\": a control character in a name."},
#ifdef _WIN32
        // Names a Linux divider writes and a Linux joiner takes, but that
        // lead elsewhere on Windows.
        {"escaped backslash", "\\" + kA + "  a\\\\b_1\n", L"Line 1 of the sums file names \"a\\b_1\": " + kLeadsOut},
        {"device", Line(kA, "con.iso_1"), L"Line 1 of the sums file names \"con.iso_1\": a Windows device name, not a file."},
        {"pieces of a device", Line(kA, "nul_1") + Line(kA, "nul_2"),
         L"Line 1 of the sums file names the pieces of \"nul\": a Windows device name, not a file."},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SumsFileReading reading = ReadSumsFile(c.bytes);
        // EXPECT rather than ASSERT lets the remaining shapes run after one fails.
        EXPECT_FALSE(reading.accepted);
        EXPECT_EQ(reading.refusal, c.refusal);
    }
}

// Whatever the divider writes is read: a sums file far past 32 MiB (names
// of 247 bytes, 140,000 pieces), taken in parts that cut lines anywhere,
// one line held at a time.
TEST(SumsFileReader, ReadsASumsFileOfAnySizeInParts) {
    // A name is 240 bytes, "_" and up to six digits, 247 at most. A line adds the digest, two
    // blanks and the line end, so it takes 309 to 314 bytes, and 140,000 of them come to about
    // 43.8 million bytes.
    const std::string destination(240, 'n');
    constexpr std::size_t kCount = 140000;
    SumsFileReader reader;
    std::size_t size = 0;
    for (std::size_t k = 1; k <= kCount; ++k) {
        const std::string line = Line(kA, destination + "_" + std::to_string(k));
        // The cut moves along the line as k grows. At k = 311 the line is 311 bytes long and the
        // cut is 0, so the first part is empty and Add must take it without ending a line.
        const std::size_t cut = k % line.size();
        reader.Add(line.data(), cut);
        reader.Add(line.data() + cut, line.size() - cut);
        size += line.size();
    }
    // Guards the premise: with a shorter name or fewer pieces the test could pass without reaching
    // the size it is about.
    EXPECT_GT(size, 32u * 1048576);
    const SumsFileReading reading = reader.Finish();
    ASSERT_TRUE(reading.accepted) << testing::PrintToString(reading.refusal);
    EXPECT_EQ(reading.content.digests.size(), kCount);
}

TEST(SumsFileReader, RefusesALineLongerThanAnyTheDividerWrites) {
    // The long line has no line end and starts with "x", which is no hex digit, yet the refusal
    // must speak of its length and not of byte 1.
    const SumsFileReading reading = ReadSumsFile(Line(kA, "d_1") + std::string(70000, 'x'));
    EXPECT_FALSE(reading.accepted);
    EXPECT_EQ(reading.refusal, L"Line 2 of the sums file is longer than any Sundrix writes.");
}

// What the divider's own writer gives reads back exactly, digests included.
TEST(SumsFileReader, ReadsBackWhatPieceSumsWrites) {
    PlatformHash_Factory hashes;
    PieceSums sums(hashes);
    // The empty middle piece must still get a line of its own, or the third digest would move up
    // to its place.
    const std::vector<std::string> data = {"first piece", "", "third"};
    std::vector<std::wstring> names;
    for (std::size_t k = 0; k < data.size(); ++k) {
        sums.Add(k, data[k].data(), static_cast<std::uint32_t>(data[k].size()));
        names.push_back(L"a b%.iso_" + std::to_wstring(k + 1));
    }
    // Finish takes one name per piece, in the order of the indexes given to Add.
    const SumsFileReading reading = ReadSumsFile(sums.Finish(names));
    ASSERT_TRUE(reading.accepted) << testing::PrintToString(reading.refusal);
    EXPECT_EQ(reading.content.destination, L"a b%.iso");
    ASSERT_EQ(reading.content.digests.size(), 3u);
    // Written-out digests check the hashing itself; comparing writer with reader alone would miss
    // an error that both share.
    EXPECT_EQ(reading.content.DigestText(0), "13562d94055d9f7cb35a5ed89a6e750463074fae10f2a37f1d3e07ee4595c657");
    EXPECT_EQ(reading.content.DigestText(1), kC) << "the digest of nothing";
    EXPECT_EQ(reading.content.DigestText(2), "b1e99324505bd32da0e1f85dcf5e19a09db0481e8a15f62c41eb320304a8e927");
}

// sha256sum's own escape for names that hold "\" (possible on POSIX), so
// that sha256sum -c finds the file; the reader then refuses the name.
TEST(SumsFileLine, EscapesBackslashesAsSha256sumDoes) {
    // A name without a backslash gets no leading mark, so ordinary lines stay in the plain form.
    EXPECT_EQ(SumsFileLine(kA, L"disk.iso_1"), kA + "  disk.iso_1\n");
    // Two changes go together: the backslash in the name is doubled, and one more in front of the
    // digest says that the name is escaped.
    EXPECT_EQ(SumsFileLine(kA, L"a\\b_1"), "\\" + kA + "  a\\\\b_1\n");
    // Text beyond ASCII goes out as UTF-8, here the two bytes C3 A9, and does not count as a
    // reason to escape.
    EXPECT_EQ(SumsFileLine(kA, L"\u00e9_1"), kA + "  \xc3\xa9_1\n");
}
