// The join-script reader: what JoinScript writes reads back to the same
// names; every other shape, and every name that could leave the folder or
// open a device, is refused with a sentence that names it.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "engine/JoinScript.h"
#include "engine/JoinScriptReader.h"
#include "fileio/NativePath.h"

namespace {
std::string ScriptFor(const std::wstring& target, const std::vector<std::wstring>& pieces) {
    JoinScript script(target);
    for (const std::wstring& piece : pieces) script.AddPiece(piece.c_str());
    return script.ToUtf8();
}

std::vector<std::wstring> NumberedPieces(const std::wstring& base, int count) {
    std::vector<std::wstring> pieces;
    for (int k = 1; k <= count; ++k) pieces.push_back(base + L"_" + std::to_wstring(k));
    return pieces;
}

std::string WithCrLf(const std::string& text) {
    std::string out;
    for (const char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

void ExpectReads(const std::string& bytes, const std::vector<std::wstring>& pieces, const std::wstring& destination) {
    const JoinScriptReading reading = ReadJoinScript(bytes);
    ASSERT_TRUE(reading.accepted) << testing::PrintToString(reading.refusal) << "\nscript: " << testing::PrintToString(bytes);
    EXPECT_EQ(reading.content.pieces, pieces);
    EXPECT_EQ(reading.content.destination, destination);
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
        ExpectReads(c.bytes, pieces, L"a.iso");
    }
}

TEST(JoinScriptReader, ReadsAllLinesOfALongScript) {
    // 800 pieces take three copy lines; the last ends without a line end.
    const std::vector<std::wstring> pieces = NumberedPieces(L"a.iso", 800);
    const std::string bytes = WithCrLf(ScriptFor(L"a.iso", pieces));
    ASSERT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 3);
    ExpectReads(bytes, pieces, L"a.iso");
}

TEST(JoinScriptReader, DoubledPercentReadsAsOneAndALoneOneAsItself) {
    struct Case {
        std::string written;
        std::wstring read;
    } cases[] = {{"a%%b", L"a%b"}, {"a%b", L"a%b"}, {"%%%", L"%%"}, {"%%%%", L"%%"}, {"100%", L"100%"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        ExpectReads("chcp 65001\r\ncopy /b \"" + c.written + "_1\" \"" + c.written + "\"\r\n", {c.read + L"_1"}, c.read);
    }
}

// Every name the divider accepts is either read back exactly, or refused
// with a message naming it because it breaks a rule of the reader.
TEST(JoinScriptReader, NamesTheDividerAcceptsReadBackOrAreRefusedByName) {
    std::mt19937 random(20240613);
    int readBack = 0;
    for (int round = 0; round < 2000; ++round) {
        const std::wstring destination = RandomName(random);
        std::vector<std::wstring> pieces;
        for (int n = 1 + static_cast<int>(random() % (round % 50 == 0 ? 900 : 12)); n > 0; --n) {
            pieces.push_back(random() % 2 ? destination + L"_" + std::to_wstring(n) : RandomName(random));
        }
        bool divisible = JoinScript::IsSafeName(destination);
        for (const std::wstring& piece : pieces) divisible = divisible && JoinScript::IsSafeName(piece);
        if (!divisible) continue;

        const JoinScriptReading reading = ReadJoinScript(WithCrLf(ScriptFor(destination, pieces)));
        std::vector<std::wstring> breaking;
        for (const std::wstring& name : pieces) {
            if (!PlainFileNameFault(name).empty()) breaking.push_back(name);
        }
        if (!PlainFileNameFault(destination).empty()) breaking.push_back(destination);
        SCOPED_TRACE(testing::PrintToString(destination) + " with " + std::to_string(pieces.size()) + " pieces");
        if (reading.accepted) {
            EXPECT_TRUE(breaking.empty()) << testing::PrintToString(breaking);
            EXPECT_EQ(reading.content.pieces, pieces);
            EXPECT_EQ(reading.content.destination, destination);
            ++readBack;
        } else if (!breaking.empty()) {
            EXPECT_TRUE(std::any_of(breaking.begin(), breaking.end(), [&](const std::wstring& name) {
                return reading.refusal.find(QuotedForMessage(name) + L":") != std::wstring::npos;
            })) << testing::PrintToString(reading.refusal);
        } else {
            // The only other refusal: the destination is also a piece.
            EXPECT_NE(reading.refusal.find(L"both as a piece and as the file it rebuilds"), std::wstring::npos)
                << testing::PrintToString(reading.refusal);
        }
    }
    EXPECT_GT(readBack, 500);  // the property was exercised, not skipped
}

TEST(JoinScriptReader, RefusesEveryNameThatIsNotABareFileName) {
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
        EXPECT_NE(PlainFileNameFault(c.name).find(c.why), std::wstring::npos) << testing::PrintToString(PlainFileNameFault(c.name));
    }
    for (const std::wstring name : {L"CON1", L"COM0", L"COM10", L"console", L"nul_1", L"a.con", L"LPT", L"x..y", L".hidden",
                                    L"del\x7f", L"c1\x9b"}) {
        EXPECT_EQ(PlainFileNameFault(name), L"") << testing::PrintToString(name);
    }
    EXPECT_EQ(QuotedForMessage(L"a\x7f\x9b\x1b"), L"\"a\\x7f\\x9b\\x1b\"");
}

TEST(JoinScriptReader, RefusesHostileScriptsNamingTheLineOrTheName) {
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
        {head + "copy /b \"a_1\" \"C:\\Windows\\a\"\r\n", L"\"C:\\Windows\\a\""},
        {head + "copy /b \"a_1\" \"..\"\r\n", L"\"..\""},
        {head + "copy /b \"\" \"a\"\r\n", L"\"\": an empty name"},
        {head + "copy /b \"a_1\" \"CON\"\r\n", L"\"CON\""},
        {head + "copy /b \"nul.iso\" \"a\"\r\n", L"\"nul.iso\""},
        {head + "copy /b \"a\x1b[2J\" \"a\"\r\n", L"\"a\\x1b[2J\": a control character"},
        {head + "copy /b \"a\tb\" \"a\"\r\n", L"\"a\\x09b\""},
        {head + "copy /b \"a_1\" + \"A\" \"a\"\r\n", L"\"A\" both as a piece and as the file it rebuilds"},
        {head + "copy /b \"a_1\" + \"a.\" \"a\"\r\n", L"\"a.\" both as a piece"},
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
