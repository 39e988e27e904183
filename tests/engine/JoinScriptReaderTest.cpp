// The join-script reader: what JoinScript writes for the divider's pieces
// reads back to the same names, on each platform every name that platform's
// divider can be given; every other shape, every piece the divider would not
// have named so, and every name that could leave the folder or (on Windows)
// open a device, is refused with a sentence that names it.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "engine/JoinScript.h"
#include "engine/join/JoinScriptReader.h"
#include "fileio/NativePath.h"
#include "fileio/TextConversion.h"
#include "tests/support/TestScripts.h"

namespace {
std::string WithCrLf(const std::string& text) {
    std::string out;
    for (const char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

void ExpectReads(const std::string& bytes, std::size_t pieceCount, const std::wstring& destination) {
    const JoinScriptReading reading = ReadJoinScript(bytes);
    ASSERT_TRUE(reading.accepted) << testing::PrintToString(reading.refusal) << "\nscript: " << testing::PrintToString(bytes);
    EXPECT_EQ(reading.content.pieceCount, pieceCount);
    EXPECT_EQ(reading.content.destination, destination);
}

// The name a divider on this platform can be given: one the file system
// takes, and one the join script can carry.
bool DividerTakes(const std::wstring& name) {
#ifdef _WIN32
    return WindowsFileNameFault(name).empty() && JoinScript::IsSafeName(name);
#else
    return PosixFileNameFault(name).empty() && JoinScript::IsSafeName(name);
#endif
}

// A name drawn from characters that matter to the reader: percent signs,
// blanks, dots, batch-file specials, text beyond ASCII (and, on POSIX, bytes
// that are not UTF-8); now and then a separator or a device name.
std::wstring RandomName(std::mt19937& random) {
#ifdef _WIN32
    using Text = std::wstring;
    static const std::vector<Text> kParts = {L"a", L"Z", L"%", L"%%", L" ", L".", L"_", L"+", L"&", L"^",
                                             L"!", L"\u00e9", L"\u30c7", L"\U0001F600", L"\u00b9", L"1"};
    static const std::vector<Text> kRareParts = {L"\\", L"/", L":", L"con", L"COM1", L"nul"};
#else
    using Text = std::string;
    static const std::vector<Text> kParts = {"a", "Z", "%", "%%", " ", ".", "_", "+", "&", "^", "!", "\xc3\xa9",
                                             "\xe3\x83\x87", "\xf0\x9f\x98\x80", "\xc2\xb9", "1", "\xff", "\xc3", "\x80"};
    static const std::vector<Text> kRareParts = {"\\", ":", "con", "COM1", "nul"};
#endif
    Text name;
    for (int n = 1 + static_cast<int>(random() % 8); n > 0; --n) {
        const std::vector<Text>& parts = random() % 40 == 0 ? kRareParts : kParts;
        name += parts[random() % parts.size()];
    }
#ifdef _WIN32
    return name;
#else
    return FromNativePath(std::filesystem::path(name));  // as a file name reaches the divider
#endif
}
}  // namespace

TEST(JoinScriptReader, ReadsWhatJoinScriptWritesInEveryLineEnding) {
    const std::vector<std::wstring> pieces = NumberedPieces(L"a.iso", 3);
    const std::string lf = ScriptFor(L"a.iso", pieces);
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"CR LF, as stored", WithCrLf(lf)},
        {"LF only", lf},
        {"byte-order mark", "\xEF\xBB\xBF" + WithCrLf(lf)},
        {"no final line end", lf.substr(0, lf.size() - 1)},
        {"mixed line ends", "chcp 65001\r\n" + lf.substr(11)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectReads(c.bytes, 3, L"a.iso");
    }
}

TEST(JoinScriptReader, ReadsAllLinesOfALongScript) {
    // 800 pieces take three copy lines; the last ends without a line end.
    const std::vector<std::wstring> pieces = NumberedPieces(L"a.iso", 800);
    const std::string bytes = WithCrLf(ScriptFor(L"a.iso", pieces));
    ASSERT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 3);
    ExpectReads(bytes, 800, L"a.iso");
}

TEST(JoinScriptReader, DoubledPercentReadsAsOneAndALoneOneAsItself) {
    struct Case {
        std::string written;
        std::wstring read;
    } cases[] = {{"a%%b", L"a%b"}, {"a%b", L"a%b"}, {"%%%", L"%%"}, {"%%%%", L"%%"}, {"100%", L"100%"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        ExpectReads("chcp 65001\r\ncopy /b \"" + c.written + "_1\" \"" + c.written + "\"\r\n", 1, c.read);
    }
}

// Every name this platform's divider takes reads back exactly, with its
// pieces; a script whose pieces break the divider's naming is refused by
// the first piece that breaks it.
TEST(JoinScriptReader, NamesTheDividerTakesReadBackAndOtherPiecesAreRefusedByName) {
    std::mt19937 random(20240613);
    int readBack = 0, refused = 0;
    for (int round = 0; round < 2000; ++round) {
        const std::wstring destination = RandomName(random);
        if (!DividerTakes(destination)) continue;
        const std::size_t count = 1 + random() % (round % 50 == 0 ? 900 : 12);
        std::vector<std::wstring> pieces = NumberedPieces(destination, static_cast<int>(count));
        SCOPED_TRACE(testing::PrintToString(destination) + " with " + std::to_string(count) + " pieces");
        const JoinScriptReading reading = ReadJoinScript(WithCrLf(ScriptFor(destination, pieces)));
        ASSERT_TRUE(reading.accepted) << testing::PrintToString(reading.refusal);
        EXPECT_EQ(reading.content.pieceCount, count);
        EXPECT_EQ(reading.content.destination, destination);
        ++readBack;

        // One piece swapped for another name: refused, naming it.
        const std::size_t spoiled = random() % count;
        pieces[spoiled] = random() % 2 ? RandomName(random) : pieces[random() % count];
        if (pieces[spoiled] == PieceName(destination, spoiled + 1) || !JoinScript::IsSafeName(pieces[spoiled])) continue;
        const JoinScriptReading spoiledReading = ReadJoinScript(WithCrLf(ScriptFor(destination, pieces)));
        EXPECT_FALSE(spoiledReading.accepted);
        EXPECT_NE(spoiledReading.refusal.find(L"names " + QuotedForMessage(pieces[spoiled])), std::wstring::npos)
            << testing::PrintToString(spoiledReading.refusal);
        ++refused;
    }
    EXPECT_GT(readBack, 500);  // the property was exercised, not skipped
    EXPECT_GT(refused, 300);
}

// Read in parts of any size, a script reads as it does whole.
TEST(JoinScriptReader, ReadsTheSameInPartsOfAnySize) {
    std::mt19937 random(7);
    const std::string bytes = WithCrLf(ScriptFor(L"a b%.iso", NumberedPieces(L"a b%.iso", 900)));
    const std::string spoiled = bytes.substr(0, bytes.size() / 2) + "\"" + bytes.substr(bytes.size() / 2);
    for (const std::string& script : {bytes, spoiled, std::string("\xEF\xBB\xBF") + bytes}) {
        const JoinScriptReading whole = ReadJoinScript(script);
        for (int round = 0; round < 20; ++round) {
            JoinScriptReader reader;
            for (std::size_t at = 0; at < script.size();) {
                const std::size_t part = std::min<std::size_t>(script.size() - at, random() % (round < 10 ? 4 : 5000));
                reader.Add(script.data() + at, part);
                at += part;
            }
            const JoinScriptReading parts = reader.Finish();
            EXPECT_EQ(parts.accepted, whole.accepted);
            EXPECT_EQ(parts.refusal, whole.refusal);
            EXPECT_EQ(parts.content.pieceCount, whole.content.pieceCount);
            EXPECT_EQ(parts.content.destination, whole.content.destination);
        }
    }
}

// A script of any size is read one line at a time: a line longer than any
// the divider writes is refused as soon as it is seen, and the rest of the
// script is not taken.
TEST(JoinScriptReader, RefusesALineLongerThanAnyTheDividerWrites) {
    JoinScriptReader reader;
    const std::string head = "chcp 65001\r\ncopy /b \"a_1\"";
    reader.Add(head.data(), head.size());
    const std::string more(4096, 'x');
    int parts = 0;
    while (!reader.Refused() && parts < 100000) {
        reader.Add(more.data(), more.size());
        ++parts;
    }
    EXPECT_LT(parts, 20);
    EXPECT_EQ(reader.Finish().refusal, L"Line 2 of the join script is longer than any Sundrix writes.");
    // The longest line the divider writes: names of 255 characters, each
    // three bytes in UTF-8, every one a piece of a line closed past 4000.
    const std::wstring longName(255, L'\u30c7');
    ExpectReads(ScriptFor(longName, NumberedPieces(longName, 40)), 40, longName);
}

// Both platforms' rules, tested on either.
TEST(JoinScriptReader, WindowsRulesRefuseEveryNameThatIsNotABareFileName) {
    struct Case {
        std::wstring name;
        std::wstring why;
    } cases[] = {
        {L"", L"an empty name"},
        {L".", L"dots and blanks only"},
        {L"..", L"dots and blanks only"},
        {L". .", L"dots and blanks only"},
        {L"..\\x", L"leads out of the folder"},
        {L"../x", L"leads out of the folder"},
        {L"sub/x", L"leads out of the folder"},
        {L"C:x", L"leads out of the folder"},
        {L"x:stream", L"leads out of the folder"},
        {L"\\\\server\\share\\x", L"leads out of the folder"},
        {L"CON", L"device name"},
        {L"con.txt", L"device name"},
        {L"Nul.tar.gz", L"device name"},
        {L"prn ", L"device name"},
        {L"aux .iso", L"device name"},
        {L"COM1", L"device name"},
        {L"com9.bin", L"device name"},
        {L"LPT5", L"device name"},
        {L"lpt\u00b9", L"device name"},
        {L"CONIN$", L"device name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.name));
        EXPECT_NE(WindowsFileNameFault(c.name).find(c.why), std::wstring::npos)
            << testing::PrintToString(WindowsFileNameFault(c.name));
    }
    for (const std::wstring name : {L"CON1", L"COM0", L"COM10", L"console", L"nul_1", L"a.con", L"LPT", L"x..y", L".hidden",
                                    L"del\x7f", L"c1\x9b"}) {
        EXPECT_EQ(WindowsFileNameFault(name), L"") << testing::PrintToString(name);
    }
    EXPECT_EQ(QuotedForMessage(L"a\x7f\x9b\x1b"), L"\"a\\x7f\\x9b\\x1b\"");
}

// A POSIX joiner refuses only what is unsafe there: a Linux file may be
// called "aux.log" or "backup 12:30.tar", and the divider splits it.
TEST(JoinScriptReader, PosixRulesRefuseOnlyWhatLeavesTheFolder) {
    struct Case {
        std::wstring name;
        std::wstring why;
    } cases[] = {
        {L"", L"an empty name"},           {L".", L"name folders"},          {L"..", L"name folders"},
        {L"../x", L"leads out of the folder"}, {L"sub/x", L"leads out of the folder"}, {L"/etc/passwd", L"leads out"},
        {L"a\x1b[2J", L"a control character"}, {L"a\tb", L"a control character"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.name));
        EXPECT_NE(PosixFileNameFault(c.name).find(c.why), std::wstring::npos) << testing::PrintToString(PosixFileNameFault(c.name));
    }
    for (const std::wstring name : {L"aux.log", L"backup 12:30.tar", L"a\\b.iso", L"con.iso", L"CON", L"COM1", L"nul.txt",
                                    L"lpt\u00b9", L"C:x", L"...", L". .", L"x.", L" ", L"del\x7f", L"c1\x9b"}) {
        EXPECT_EQ(PosixFileNameFault(name), L"") << testing::PrintToString(name);
    }
    // Each platform's joiner uses its own rules.
    for (const std::wstring name : {L"con.iso", L"a:b", L"a\\b", L"..", L"a/b", L"x"}) {
#ifdef _WIN32
        EXPECT_EQ(PlainFileNameFault(name), WindowsFileNameFault(name)) << testing::PrintToString(name);
#else
        EXPECT_EQ(PlainFileNameFault(name), PosixFileNameFault(name)) << testing::PrintToString(name);
#endif
    }
}

// The temporary name of a join fits any name the joiner takes, and each
// name has its own, always the same.
TEST(JoinScriptReader, TemporaryNameFitsEveryNameAndIsTheSameEachTime) {
    EXPECT_EQ(TemporaryNameFor(L"disk.iso"), L".disk.iso.sundrix-part");
    const auto units = [](const std::wstring& name) {
        return std::max<std::size_t>(ToNativePath(name).native().size(), WideToUtf8(name).size());
    };
    for (const std::wstring& unit : {std::wstring(L"a"), std::wstring(L"\u00e9"), std::wstring(L"\u30c7"),
                                    std::wstring(L"\U0001F600")}) {
        for (std::size_t length : {200u, 240u, 241u, 242u, 250u, 255u}) {
            std::wstring name;
            while (units(name + unit) <= 255 && name.size() < length) name += unit;
            SCOPED_TRACE(testing::PrintToString(name));
            const std::wstring temporary = TemporaryNameFor(name);
            EXPECT_LE(units(temporary), 255u);
            EXPECT_EQ(temporary, TemporaryNameFor(name));
            EXPECT_EQ(temporary.compare(0, 1, L"."), 0);
            EXPECT_TRUE(temporary.size() > 13 && temporary.compare(temporary.size() - 13, 13, L".sundrix-part") == 0);
            const std::wstring other = name.substr(0, name.size() - unit.size()) + L"b";
            if (units(L"." + name + L".sundrix-part") > 255) {
                EXPECT_NE(TemporaryNameFor(other), temporary);
            }
        }
    }
}

TEST(JoinScriptReader, RefusesHostileScriptsNamingTheLineOrTheName) {
#ifdef _WIN32
    constexpr bool kWindows = true;
#else
    constexpr bool kWindows = false;
#endif
    const std::string head = "chcp 65001\r\n";
    struct Case {
        std::string bytes;
        std::wstring message;
    } cases[] = {
        // Shapes JoinScript never writes.
        {"", L"Line 1 of"},
        {"chcp 65001", L"names no piece"},
        {"chcp 850\r\ncopy /b \"a_1\" \"a\"\r\n", L"Line 1 of"},
        {"@echo off\r\n" + head + "copy /b \"a_1\" \"a\"\r\n", L"Line 1 of"},
        {head + "del /q \"a_1\"\r\n", L"Line 2 of"},
        {head + "copy /b \"a_1\" \"a\"\r\ndel \"a_1\"\r\n", L"Line 3 of"},
        {head + "copy /b \"a_1\" \"a\" & del x\r\n", L"Line 2 of the join script is not one that Sundrix writes (at character 18)."},
        {head + "copy /b a_1 \"a\"\r\n", L"(at character 8)"},
        {head + "copy /b \"a_1 \"a\"\r\n", L"Line 2 of"},
        {head + "copy /b \"a_1\" \"a\r\n", L"Line 2 of"},
        {head + "copy  /b \"a_1\" \"a\"\r\n", L"Line 2 of"},
        {head + "COPY /B \"a_1\" \"a\"\r\n", L"Line 2 of"},
        {head + "copy /b \"a_1\"  \"a\"\r\n", L"Line 2 of"},
        {head + "copy /b \"a_1\" + \"a_2\"\r\n", L"Line 2 of"},         // no destination
        {head + "copy /b \"a_1\" \"a_2\" \"a\"\r\n", L"Line 2 of"},     // a piece without " +"
        {head + "copy /b \"a\"\r\n", L"names no piece"},
        {head + "copy /b \"a_1\" \"a\"\r\n\r\n", L"Line 3 of"},
        {head + "copy /b \"a_1\" \"a\"\r\ncopy /b \"b\" + \"a_2\"", L"Line 3 of"},  // another destination
        {head + "copy /b \"a_1\" \"a\"\r\ncopy /b \"a\"", L"Line 3 of"},
        {head + "copy /b \"a_1\" \"a\"\r\ncopy /b \"a\" \"a_2\"", L"Line 3 of"},
        {head + "copy /b \"a_1\" \"a\"\rcopy /b \"a\" + \"a_2\"", L"Line 2 of"},  // a lone CR
        {head + "copy /b \"a_1\" \"a\"\r\n\x1a", L"Line 3 of"},
        // Names that must not be touched, named in the message.
        {head + "copy /b \"..\\a_1\" \"a\"\r\n", L"\"..\\a_1\""},
        {head + "copy /b \"a_1\" \"C:\\Windows\\a\"\r\n", kWindows ? L"\"C:\\Windows\\a\": " : L"\"a_1\" as piece 1"},
        {head + "copy /b \"a_1\" \"..\"\r\n", L"\"..\""},
        {head + "copy /b \"\" \"a\"\r\n", L"\"\": an empty name"},
        {head + "copy /b \"a_1\" \"CON\"\r\n", kWindows ? L"\"CON\": a Windows device name" : L"\"a_1\" as piece 1"},
        {head + "copy /b \"nul.iso\" \"a\"\r\n", L"\"nul.iso\""},
        {head + "copy /b \"a\x1b[2J\" \"a\"\r\n", L"\"a\\x1b[2J\": a control character"},
        {head + "copy /b \"a\tb\" \"a\"\r\n", L"\"a\\x09b\""},
        // Pieces the divider does not name so, or not in this order.
        {head + "copy /b \"a_1\" + \"A\" \"a\"\r\n", L"\"A\" as piece 2, which Sundrix names \"a_2\"."},
        {head + "copy /b \"a_1\" + \"a.\" \"a\"\r\n", L"\"a.\" as piece 2"},
        {head + "copy /b \"a_1\" + \"a_1\" + \"a_1\" \"a\"\r\n", L"The join script names \"a_1\" as piece 2, which Sundrix names \"a_2\"."},
        {head + "copy /b \"a_2\" + \"a_1\" \"a\"\r\n", L"\"a_2\" as piece 1"},
        {head + "copy /b \"b_1\" \"a\"\r\n", L"\"b_1\" as piece 1, which Sundrix names \"a_1\"."},
        {head + "copy /b \"a_01\" \"a\"\r\n", L"\"a_01\" as piece 1"},
        {head + "copy /b \"A_1\" \"a\"\r\n", L"\"A_1\" as piece 1"},
        {head + "copy /b \"a_1\" + \"a_2\" \"a\"\r\ncopy /b \"a\" + \"a_2\"", L"\"a_2\" as piece 3"},
        {head + "copy /b \"a_1\" + \"a_2\" \"a\"\r\ncopy /b \"a\" + \"a_4\"", L"\"a_4\" as piece 3"},
        {head + "copy /b \"a_1\" + \"a_2\" \"a\"\r\ncopy /b \"a\" + \"a_3\" + \"data\"", L"\"data\" as piece 4"},
        {head + "copy /b \"a_1\" \"a_1\"\r\n", L"\"a_1\" as piece 1, which Sundrix names \"a_1_1\"."},
        {head + "copy /b \"a_1\" \"a\"\r\ncopy /b \"a\" + \"/etc/passwd\"", L"\"/etc/passwd\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        const JoinScriptReading reading = ReadJoinScript(c.bytes);
        EXPECT_FALSE(reading.accepted);
        EXPECT_NE(reading.refusal.find(c.message), std::wstring::npos) << testing::PrintToString(reading.refusal);
    }
}

TEST(JoinScriptReader, RefusesBytesThatAreNotUtf8WhereNamesAreUtf16) {
    const JoinScriptReading reading = ReadJoinScript("chcp 65001\r\ncopy /b \"a\xff_1\" \"a\xff\"\r\n");
#ifdef _WIN32
    EXPECT_FALSE(reading.accepted);
    EXPECT_EQ(reading.refusal, L"The join script is not UTF-8 text.");
#else
    // POSIX names are bytes: the ones that do not decode are kept as they are.
    ASSERT_TRUE(reading.accepted) << testing::PrintToString(reading.refusal);
    EXPECT_EQ(ToNativePath(reading.content.destination).native(), "a\xff");
#endif
}
