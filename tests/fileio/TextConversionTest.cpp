// Wide text to UTF-8 and narrow system text to wide, on both platforms; the
// narrow encoding differs (the ANSI code page on Windows, the locale's
// encoding on Linux), so those cases say which platform they are for.
#include "fileio/TextConversion.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/TempFolder.h"

#ifdef _WIN32
#include "base/WindowsSupport.h"
#endif

using namespace std::string_literals;

TEST(TextConversion, WideToUtf8GivesTheUtf8BytesWithoutByteOrderMark) {
    const struct {
        std::wstring wide;
        std::string utf8;
    } cases[] = {
        {L"", ""},
        {L"abc", "abc"},
        {L"caf\u00e9", "caf\xC3\xA9"},
        {L"\u65e5\u672c", "\xE6\x97\xA5\xE6\x9C\xAC"},
        {L"\U0001F600", "\xF0\x9F\x98\x80"},
        {L"copy /b \"a_1\" + \"a_2\" \"a\"\n", "copy /b \"a_1\" + \"a_2\" \"a\"\n"},
        {L"a\0b"s, "a\0b"s},
        {L"\0"s, "\0"s},
        // A lone high surrogate is not text: it becomes U+FFFD.
        {std::wstring{L'x', wchar_t(0xD800), L'y'}, "x\xEF\xBF\xBDy"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WideToUtf8(c.wide), c.utf8) << "wide " << testing::PrintToString(c.wide);
    }
}

// Where WideToUtf8 would write U+FFFD, WideToUtf8Exactly refuses (Windows);
// POSIX names are bytes, which come back as they were.
TEST(TextConversion, WideToUtf8ExactlyRefusesAnUnpairedSurrogateOnWindowsOnly) {
    std::string bytes;
    ASSERT_TRUE(WideToUtf8Exactly(L"caf\u00e9 \U0001F600", bytes));
    EXPECT_EQ(bytes, "caf\xC3\xA9 \xF0\x9F\x98\x80");
#ifdef _WIN32
    for (const std::wstring& text : {std::wstring{L'x', wchar_t(0xD800), L'y'}, std::wstring{L'x', wchar_t(0xDC00)}}) {
        EXPECT_FALSE(WideToUtf8Exactly(text, bytes)) << testing::PrintToString(text);
        EXPECT_EQ(bytes, "");
    }
#else
    ASSERT_TRUE(WideToUtf8Exactly(std::wstring{L'x', wchar_t(0xDCE9)}, bytes));
    EXPECT_EQ(bytes, "x\xE9");
#endif
}

TEST(TextConversion, AnsiToWideStopsAtTheFirstZeroByte) {
    std::string printable;
    std::wstring printableWide;
    for (char c = 0x20; c < 0x7F; ++c) {
        printable += c;
        printableWide += static_cast<wchar_t>(c);
    }
    const struct {
        std::string narrow;
        std::wstring wide;
    } cases[] = {
        {"", L""},
        {"abc", L"abc"},
        {printable, printableWide},
        {"ab\0cd"s, L"ab"},
        {"\0tail"s, L""},
        {"File write error.", L"File write error."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AnsiToWide(c.narrow), c.wide) << "narrow " << testing::PrintToString(c.narrow);
    }
}

#ifdef _WIN32

TEST(TextConversion, AnsiToWideReadsTheAnsiCodePage) {
    if (GetACP() != 1252) GTEST_SKIP() << "ANSI code page is " << GetACP() << ", not 1252";
    EXPECT_EQ(AnsiToWide("caf\xE9 \x80"), L"caf\u00e9 \u20ac");
}

// The standard library writes the paths in its file-system messages as UTF-8.
TEST(TextConversion, FileSystemMessagesAreReadAsUtf8WhereTheyAreUtf8) {
    EXPECT_EQ(FileSystemMessageToWide("cannot create [f\xC3\xA9\\sub]"), L"cannot create [f\u00e9\\sub]");
    EXPECT_EQ(FileSystemMessageToWide("plain ASCII"), L"plain ASCII");
    if (GetACP() != 1252) GTEST_SKIP() << "ANSI code page is " << GetACP() << ", not 1252";
    EXPECT_EQ(FileSystemMessageToWide("caf\xE9"), L"caf\u00e9") << "not UTF-8: the ANSI code page";
}

#else

// Sets LC_CTYPE for the life of the object and restores it afterwards.
class CharacterLocale {
public:
    explicit CharacterLocale(const char* name) : previous_(std::setlocale(LC_CTYPE, nullptr)) {
        set_ = std::setlocale(LC_CTYPE, name) != nullptr;
    }
    ~CharacterLocale() { std::setlocale(LC_CTYPE, previous_.c_str()); }
    CharacterLocale(const CharacterLocale&) = delete;
    CharacterLocale& operator=(const CharacterLocale&) = delete;
    bool Set() const { return set_; }

private:
    std::string previous_;
    bool set_ = false;
};

TEST(TextConversion, AnsiToWideReadsUtf8WhenNoLocaleIsSetAndInUtf8Locales) {
    for (const char* locale : {"C", "C.UTF-8"}) {
        SCOPED_TRACE(locale);
        const CharacterLocale characters(locale);
        ASSERT_TRUE(characters.Set());
        EXPECT_EQ(AnsiToWide("caf\xC3\xA9"), L"caf\u00e9");
        // A byte that is not UTF-8 is kept as its escape and comes back as itself.
        const std::wstring wide = AnsiToWide("bad \xFF byte");
        EXPECT_EQ(wide, (std::wstring{L'b', L'a', L'd', L' ', wchar_t(0xDCFF), L' ', L'b', L'y', L't', L'e'}));
        EXPECT_EQ(WideToUtf8(wide), "bad \xFF byte");
    }
}

// A Latin-1 locale built into a private folder, so the system's locales
// stay as they are.
TEST(TextConversion, AnsiToWideReadsTheLocalesOwnEncoding) {
    TempFolder folder;
    const std::string command = "localedef -f ISO-8859-1 -i fr_FR '" + folder.Native().string() + "/fr_FR.ISO-8859-1' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) GTEST_SKIP() << "localedef cannot build a Latin-1 locale";
    const char* previousPath = std::getenv("LOCPATH");
    const std::string restorePath = previousPath != nullptr ? previousPath : "";
    ::setenv("LOCPATH", folder.Native().c_str(), 1);
    {
        const CharacterLocale characters("fr_FR.ISO-8859-1");
        if (characters.Set()) {
            EXPECT_EQ(AnsiToWide("caf\xE9 d\xE9j\xE0"), L"caf\u00e9 d\u00e9j\u00e0");
        } else {
            ADD_FAILURE() << "the built locale cannot be set";
        }
    }
    if (previousPath != nullptr) {
        ::setenv("LOCPATH", restorePath.c_str(), 1);
    } else {
        ::unsetenv("LOCPATH");
    }
}

#endif

TEST(TextConversion, Utf8ToWideReadsUtf8AndKeepsOrRefusesWhatIsNot) {
    std::wstring text;
    ASSERT_TRUE(Utf8ToWide("", text));
    EXPECT_EQ(text, L"");
    ASSERT_TRUE(Utf8ToWide("\xEF\xBB\xBF" "caf\xC3\xA9 \xF0\x9F\x98\x80", text));
    EXPECT_EQ(text, L"\uFEFFcaf\u00e9 \U0001F600");
    ASSERT_TRUE(Utf8ToWide("a\0b"s, text));
    EXPECT_EQ(text, L"a\0b"s);
    for (const std::string& bytes : {"a\xFF"s, "\xC3"s, "\xC0\xAF"s, "\xED\xA0\x80"s}) {
        SCOPED_TRACE(testing::PrintToString(bytes));
#ifdef _WIN32
        // Wide names are UTF-16 here: such bytes cannot name a file.
        EXPECT_FALSE(Utf8ToWide(bytes, text));
#else
        // Each byte that does not decode is kept, as file names keep them.
        ASSERT_TRUE(Utf8ToWide(bytes, text));
        EXPECT_EQ(WideToUtf8(text), bytes);
#endif
    }
}
