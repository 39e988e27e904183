// The crossing between wide paths and the file system's: on Windows both are
// UTF-16; on Linux any byte string must survive the trip to wide and back.
#include "fileio/NativePath.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

// Starts from the wide side, so a loss in either direction shows. The emoji is one wchar_t on
// Linux but a surrogate pair on Windows.
TEST(NativePath, WidePathsRoundTrip) {
    const std::wstring paths[] = {
        L"plain/name.txt", L"caf\u00e9/\u65e5\u672c\u8a9e.bin", L"\U0001F600 smile", L"back\\slash", L"a b  c",
    };
    for (const std::wstring& path : paths) {
        EXPECT_EQ(FromNativePath(ToNativePath(path)), path) << "path " << testing::PrintToString(path);
    }
}

#ifdef _WIN32

TEST(NativePath, WindowsPathsAreTheWideStringsThemselves) {
    const std::wstring path = L"C:\\data\\caf\u00e9\\\U0001F600.iso";
    EXPECT_EQ(ToNativePath(path).native(), path);
}

#else

// A byte that is no part of valid UTF-8 becomes the lone surrogate 0xDC00 plus its value: 0xFF
// gives 0xDCFF. Encoded surrogates are escaped byte by byte too, so an escape can't be confused
// with a decoded character.
TEST(NativePath, LinuxPathsAreUtf8WithEveryOtherByteEscaped) {
    const struct {
        std::string bytes;
        std::wstring wide;
    } cases[] = {
        {"caf\xC3\xA9", L"caf\u00e9"},
        {"\xF0\x9F\x98\x80", L"\U0001F600"},
        {"\xFF", {wchar_t(0xDCFF)}},
        {"a\x80z", {L'a', wchar_t(0xDC80), L'z'}},
        {"\xC0\xAF", {wchar_t(0xDCC0), wchar_t(0xDCAF)}},                                // overlong '/'
        {"\xED\xA0\x80", {wchar_t(0xDCED), wchar_t(0xDCA0), wchar_t(0xDC80)}},           // encoded surrogate
        {"\xF4\x90\x80\x80", {wchar_t(0xDCF4), wchar_t(0xDC90), wchar_t(0xDC80), wchar_t(0xDC80)}},  // past U+10FFFF
        {"\xE6\x97", {wchar_t(0xDCE6), wchar_t(0xDC97)}},                                // cut short
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "bytes " << testing::PrintToString(c.bytes));
        // On Linux a path keeps the bytes it is built from, so broken sequences reach the
        // conversion unaltered.
        EXPECT_EQ(FromNativePath(c.bytes), c.wide);
        EXPECT_EQ(ToNativePath(c.wide).native(), c.bytes);
    }
}

TEST(NativePath, EveryByteStringSurvivesTheTripToWideAndBack) {
    // Zero is left out because it can't occur in a POSIX name. Between two ASCII letters, each
    // byte from 0x80 up is invalid and takes the escape route.
    for (int byte = 1; byte < 256; ++byte) {
        const std::string bytes{'x', static_cast<char>(byte), 'y'};
        EXPECT_EQ(ToNativePath(FromNativePath(bytes)).native(), bytes) << "byte " << byte;
    }
    // The fixed seed repeats the same strings on every run, so a failure can be reproduced.
    std::mt19937 random(20240611);
    for (int round = 0; round < 2000; ++round) {
        // Lengths run from 1 to 12, and the bytes below from 1 to 255.
        std::string bytes(random() % 12 + 1, '\0');
        for (char& b : bytes) b = static_cast<char>(random() % 255 + 1);
        EXPECT_EQ(ToNativePath(FromNativePath(bytes)).native(), bytes) << "bytes " << testing::PrintToString(bytes);
    }
}

#endif
