// How messages show names and paths, and which names a Windows join script
// could not name for their bytes.
#include <gtest/gtest.h>

#include <string>

#include "engine/FileNameRules.h"

TEST(MessageEscaping, ControlCharactersAndBytesThatAreNotUtf8AreWrittenAsHexAndNothingElse) {
    struct Case {
        std::wstring text, shown;
    } cases[] = {
        {L"plain name.iso", L"plain name.iso"},
        {L"/data/caf\u00e9 \u30c7\u30fc\u30bf/x.bin", L"/data/caf\u00e9 \u30c7\u30fc\u30bf/x.bin"},
        {L"\x1b[31mEVIL\x1b[0m", L"\\x1b[31mEVIL\\x1b[0m"},
        {L"a\x7f\x9b\n", L"a\\x7f\\x9b\\x0a"},
#ifndef _WIN32
        // A byte that is not UTF-8 (0xe9, 0x9b) as POSIX names carry it.
        {L"caf\xDCE9 \xDC9B", L"caf\\xe9 \\x9b"},
#endif
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EscapedForMessage(c.text), c.shown) << testing::PrintToString(c.text);
        EXPECT_EQ(QuotedForMessage(c.text), L"\"" + c.shown + L"\"") << testing::PrintToString(c.text);
    }
}

TEST(MessageEscaping, NamesWhoseBytesAreNotUtf8AreOnesWindowsWouldReadOtherwise) {
    EXPECT_EQ(NotUtf8Fault(L"caf\u00e9.bin"), L"");
#ifndef _WIN32
    EXPECT_EQ(NotUtf8Fault(L"caf\xDCE9.bin"), L"a name whose bytes are not UTF-8");
#endif
}
