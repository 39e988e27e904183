// The join script's bytes: its lines, where they break, how names are
// written and counted, and which names are refused.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/JoinScript.h"
#include "fileio/PlatformFileIO.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestScripts.h"

namespace {
// " "a.iso_first" + ... + "a.iso_last"", each name quoted.
std::string QuotedRange(const std::string& base, int first, int last) {
    std::string out;
    // The first name gets only a blank and each later one " + ", so a caller can append the result
    // either to "copy /b" or to a text ending in "+". For base "a.iso" and 1 to 2 the result is '
    // "a.iso_1" + "a.iso_2"'; a range with first above last gives an empty string.
    for (int k = first; k <= last; ++k) out += (k == first ? " \"" : " + \"") + base + "_" + std::to_string(k) + "\"";
    return out;
}

// Splits at each line feed and drops it. A text that ends in a line feed yields one more, empty,
// entry, so the number of entries also shows whether the last line was ended.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    lines.push_back(text.substr(start));  // "" when the text ends in a line end
    return lines;
}

// Takes the unit as a string because a character outside the BMP is two wchar_t where wchar_t has
// 16 bits, as on Windows; the fill constructor of std::wstring could not repeat such a pair.
std::wstring Repeat(const std::wstring& unit, std::size_t times) {
    std::wstring out;
    for (std::size_t i = 0; i < times; ++i) out += unit;
    return out;
}

// Which line (1 = the first copy line) each piece lands on.
std::vector<int> LineOfEachPiece(const std::wstring& target, const std::vector<std::wstring>& pieces) {
    JoinScript script(target);
    std::vector<int> lineOf;
    int line = 1;
    std::size_t lineBreaks = 1;  // the one after "chcp 65001"
    for (const std::wstring& piece : pieces) {
        // Reads the text before ToUtf8 is called, so what is counted is only what AddPiece wrote.
        // The line end is written by the call whose piece opens the new line, not by the one that
        // filled the old line, so a rise in the count belongs to this piece.
        script.AddPiece(piece.c_str());
        std::size_t breaks = 0;
        for (const wchar_t c : script.text) breaks += c == L'\n';
        // The whole text is counted again for each piece; the difference to the previous count is
        // the number of line ends this one call added.
        line += static_cast<int>(breaks - lineBreaks);
        lineBreaks = breaks;
        lineOf.push_back(line);
    }
    return lineOf;
}
}  // namespace

TEST(JoinScript, ThreePiecesGiveTheWorkedExample) {
    const std::string script = ScriptFor(L"a.iso", NumberedPieces(L"a.iso", 3));
    EXPECT_EQ(script, "chcp 65001\ncopy /b \"a.iso_1\" + \"a.iso_2\" + \"a.iso_3\" \"a.iso\"\n");
    // 7 for "copy /b", 10 for the first quoted name with its blank, 12 for each of the other two
    // with " + ", and 8 for the destination: 7 + 10 + 24 + 8 = 49.
    EXPECT_EQ(Lines(script).at(1).size(), 49u);
}

TEST(JoinScript, StoredInTextModeEndsEachLineWithCrLf) {
    TempFolder temp;
    const std::wstring path = temp / L"a.bat";
    const std::string bytes = ScriptFor(L"a.iso", NumberedPieces(L"a.iso", 3));
    {
        // The inner block ends the file object's life before the file is read back. The file is
        // declared after its factory and is therefore destroyed first.
        PlatformFileIO_Factory files;
        std::unique_ptr<FileIO_IF> file(files.Create(CreateText, path.c_str()));
        file->Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    }
    // Binary mode matters here: a text-mode read on Windows would turn CR LF back into LF and hide
    // what was stored.
    std::ifstream in(temp.Native() / "a.bat", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
              "chcp 65001\r\ncopy /b \"a.iso_1\" + \"a.iso_2\" + \"a.iso_3\" \"a.iso\"\r\n");
}

TEST(JoinScript, OnePieceHasNoPlus) {
    EXPECT_EQ(ScriptFor(L"a.iso", {L"a.iso_1"}), "chcp 65001\ncopy /b \"a.iso_1\" \"a.iso\"\n");
}

TEST(JoinScript, NoPieceNamesOnlyTheDestination) {
    // With no piece to follow, the destination comes straight after the command, without a plus
    // sign.
    EXPECT_EQ(ScriptFor(L"a.iso", {}), "chcp 65001\ncopy /b \"a.iso\"\n");
}

TEST(JoinScript, EightHundredPiecesBreakIntoThreeCopyLines) {
    const std::string script = ScriptFor(L"a.iso", NumberedPieces(L"a.iso", 800));
    // Counted lengths give the break points. Line one: 17 up to piece 1, 8 x 12 for pieces 2 to 9,
    // 90 x 13 for 10 to 99, together 1283; 195 more at 14 each reach 4013, the first value above
    // 4000, so piece 294 is the last. A continuation line starts at 15 and passes 4000 after 285
    // pieces (4005), which ends it at piece 579. Only the first copy line names a destination; the
    // others append to "a.iso", their first source.
    const std::string expected = "chcp 65001\n"
                                 "copy /b" + QuotedRange("a.iso", 1, 294) + " \"a.iso\"\n" +
                                 "copy /b \"a.iso\" +" + QuotedRange("a.iso", 295, 579) + "\n" +
                                 "copy /b \"a.iso\" +" + QuotedRange("a.iso", 580, 800);
    EXPECT_EQ(script, expected);
    const std::vector<std::string> lines = Lines(script);
    // The "chcp" line and three copy lines. A line end after the last one would make a fifth,
    // empty entry.
    ASSERT_EQ(lines.size(), 4u);
    // 4013 counted characters plus 8 for the destination, which is written after the limit was
    // passed and so comes on top of it.
    EXPECT_EQ(lines[1].size(), 4021u);
    EXPECT_EQ(lines[2].size(), 4005u);
    EXPECT_EQ(script.back(), '"') << "no line end after the last continuation line";
}

TEST(JoinScript, ToUtf8TwiceGivesTheSameBytesAndOneDestination) {
    // With 0 or 1 piece no line was broken, so ToUtf8 itself has to add the destination; with 800
    // the first line break has already done so. A second call must add nothing in either case.
    for (const int count : {0, 1, 800}) {
        JoinScript script(L"a.iso");
        for (const std::wstring& piece : NumberedPieces(L"a.iso", count)) script.AddPiece(piece.c_str());
        const std::string first = script.ToUtf8();
        EXPECT_EQ(script.ToUtf8(), first) << count << " pieces";
        EXPECT_TRUE(script.targetWritten);
        std::size_t destinations = 0;
        // The closing quote is part of the search text, so piece names such as "a.iso_1" do not
        // match. Stepping on by one character after a hit keeps the search from finding the same
        // place again.
        for (std::size_t at = 0; (at = first.find("\"a.iso\"", at)) != std::string::npos; ++at) ++destinations;
        // For 800 pieces the three are the end of the first copy line and the start of each of the
        // two continuation lines.
        EXPECT_EQ(destinations, count > 294 ? 3u : 1u) << count << " pieces";
    }
}

TEST(JoinScript, LineBreaksOnlyAfterMoreThan4000CountedCharacters) {
    // 7 for "copy /b", 3 + 250 for the first piece, 5 + 255 for each of 14
    // more: 3900; then 5 + 95 makes exactly 4000, which still takes a piece.
    std::vector<std::wstring> pieces{std::wstring(250, L'p')};
    for (int i = 0; i < 14; ++i) pieces.push_back(std::wstring(255, L'q'));
    pieces.push_back(std::wstring(95, L'r'));
    pieces.push_back(L"s");
    pieces.push_back(L"t");
    JoinScript script(L"t.bin");
    // Leaves out the last two pieces, "s" and "t", to stop exactly at the limit. Adding 2 to i,
    // instead of subtracting from size(), avoids unsigned wraparound.
    for (std::size_t i = 0; i + 2 < pieces.size(); ++i) script.AddPiece(pieces[i].c_str());
    EXPECT_EQ(script.lineLength, 4000u);
    // "s" is added at exactly 4000 and raises the count to 4006; only then does the next piece,
    // "t", open a new line. The limit is thus tested before a piece is added, and a line may run
    // past it by one piece.
    EXPECT_EQ(LineOfEachPiece(L"t.bin", pieces), (std::vector<int>{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2}));
}

TEST(JoinScript, ContinuationLineCountsCommandAndDestination) {
    // 800 pieces: line 3 starts at 10 + 5 counted characters.
    JoinScript script(L"a.iso");
    // Piece 295 is the first one after the break, so the count seen afterwards is that of a fresh
    // line with a single piece.
    for (const std::wstring& piece : NumberedPieces(L"a.iso", 295)) script.AddPiece(piece.c_str());
    // 15 is 7 for the command plus 3 + 5 for the quoted "a.iso"; 14 is 5 for the plus sign, blanks
    // and quotes plus the 9 characters of "a.iso_295".
    EXPECT_EQ(script.lineLength, 15u + 14u);
}

TEST(JoinScript, NonAsciiNamesAreStoredAsUtf8) {
    // U+1F600 is a surrogate pair where wchar_t has 16 bits. The pair has to come out as one
    // four-byte sequence, not as two encoded halves, and the result must be the same where wchar_t
    // has 32 bits.
    const std::string script = ScriptFor(L"\u30c7\u30fc\u30bf.iso", {L"\u30c7\u30fc\u30bf.iso_1", L"caf\u00e9 \U0001F600_2"});
    EXPECT_EQ(script,
              "chcp 65001\ncopy /b \"\xe3\x83\x87\xe3\x83\xbc\xe3\x82\xbf.iso_1\" + \"caf\xc3\xa9 \xf0\x9f\x98\x80_2\" "
              "\"\xe3\x83\x87\xe3\x83\xbc\xe3\x82\xbf.iso\"\n");
    // The command interpreter would take those three bytes as part of the first command, and
    // "chcp" would not be recognized.
    EXPECT_NE(script.substr(0, 3), "\xef\xbb\xbf") << "no byte-order mark";
}

TEST(JoinScript, CountsUtf16CodeUnitsOnEveryPlatform) {
    // 100 characters outside the BMP are 200 UTF-16 code units: 210 counted
    // for the first piece, 205 for each later one, so the 21st piece opens
    // line 2 (it would be the 39th if each character counted once).
    const std::vector<std::wstring> pieces(40, Repeat(L"\U0001F600", 100));
    const std::vector<int> lines = LineOfEachPiece(L"t", pieces);
    // Index 19 is the 20th piece. The count is 210 + 18 x 205 = 3900 before it, which still has
    // room, and 4105 after it.
    EXPECT_EQ(lines[19], 1);
    EXPECT_EQ(lines[20], 2);
}

// In a batch file a percent sign starts a variable even between quotes; two of them stand for one
// literal sign. Without the doubling "%PATH%_2" would be replaced by the variable's value.
TEST(JoinScript, PercentIsWrittenTwiceInEveryName) {
    EXPECT_EQ(ScriptFor(L"100%.iso", {L"100%.iso_1", L"%PATH%_2"}),
              "chcp 65001\ncopy /b \"100%%.iso_1\" + \"%%PATH%%_2\" \"100%%.iso\"\n");
    // 800 pieces force a continuation line, where the destination is written by another path than
    // at the end of the first line and has to be doubled there too.
    const std::vector<std::string> lines = Lines(ScriptFor(L"%x%", NumberedPieces(L"%x%", 800)));
    ASSERT_GE(lines.size(), 3u);
    const std::string start = "copy /b \"%%x%%\" + \"%%x%%_";
    EXPECT_EQ(lines[2].substr(0, start.size()), start) << "the continuation line's start";
}

TEST(JoinScript, PercentCountsAsWritten) {
    // 100 "%" are written as 200 characters: counted like the 200-character
    // names (210 for the first, 205 for each later one), the 21st piece
    // opens line 2.
    for (const std::wstring& name : {std::wstring(100, L'%'), std::wstring(200, L'n')}) {
        const std::vector<int> lines = LineOfEachPiece(L"t", std::vector<std::wstring>(25, name));
        EXPECT_EQ(lines[19], 1) << name.size() << " characters";
        EXPECT_EQ(lines[20], 2) << name.size() << " characters";
    }
    JoinScript script(L"50%");
    for (int i = 0; i < 21; ++i) script.AddPiece(std::wstring(100, L'%').c_str());
    // 4 is the destination "50%%" as written, and 205 is 5 plus the 200 written characters of the
    // 21st piece.
    EXPECT_EQ(script.lineLength, 10u + 4u + 205u) << "continuation line: copy /b \"50%%\" + the piece";
}

TEST(JoinScript, NameLongerThan260IsWrittenWholeButCountsAs260) {
    const std::wstring longName(300, L'L');
    JoinScript script(L"t");
    script.AddPiece(longName.c_str());
    // The cap applies only to the count; the text checked next still holds all 300 characters,
    // since a shortened name would refer to another file.
    EXPECT_EQ(script.lineLength, 7u + 3u + 260u);
    EXPECT_EQ(script.ToUtf8(), "chcp 65001\ncopy /b \"" + std::string(300, 'L') + "\" \"t\"\n");

    // 270 counted for the first, 265 for each later one: the 17th piece
    // opens line 2 (the 15th if all 300 characters counted).
    const std::vector<int> lines = LineOfEachPiece(L"t", std::vector<std::wstring>(20, longName));
    // 15 pieces count 270 + 14 x 265 = 3980, so the 16th still fits; it raises the count to 4245
    // and the 17th moves on.
    EXPECT_EQ(lines[15], 1);
    EXPECT_EQ(lines[16], 2);
}

// A quote would end the quoted name early, and a control character such as a line feed could break
// the command line. Characters like & and | are literal between quotes, and a percent sign is
// doubled when written, so these pass. An empty name passes as well.
TEST(JoinScript, RefusesNamesThatCannotBeQuotedSafely) {
    struct Case {
        // A wstring, not a pointer, so that a row can hold a name with an embedded null; the row
        // gives the length 10 itself because the constructor from a plain literal would stop after
        // "nul".
        std::wstring name;
        bool safe;
    } cases[] = {
        {L"a.iso_1", true},
        {L"100%.iso", true},
        {L"a&b|c<d>e^f!g(h)", true},
        {L"\u30c7\u30fc\u30bf.iso", true},
        {L"\U0001F600.iso", true},
        {L"", true},
        {L"say \"hi\".iso", false},
        {L"line\nbreak", false},
        {L"carriage\rreturn", false},
        {L"tab\there", false},
        {std::wstring(L"nul\0inside", 10), false},
        {L"unit\x1fseparator", false},
        {L"delete\x7f.iso", true},  // allowed in Windows names, literal between quotes
    };
    for (const Case& c : cases) {
        std::string shown;
        // Prints each unit as a number, since control characters would be invisible or would break
        // up the failure message.
        for (const wchar_t ch : c.name) shown += std::to_string(static_cast<std::uint32_t>(ch)) + " ";
        EXPECT_EQ(JoinScript::IsSafeName(c.name), c.safe) << "code units: " << shown;
    }
}
