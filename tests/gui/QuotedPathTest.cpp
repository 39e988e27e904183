// The quotes that come around a path from the command line or a paste.
#include <gtest/gtest.h>

#include <string>

#include "gui/QuotedPath.h"

// Checks two ways of unquoting a path against tables of input and expected text:
// WithoutEnclosingQuotes strips whole runs of quotes from either end, so even a lone quote becomes
// empty, while WithoutQuotePair takes one quote from each end and only when both are there.
TEST(QuotedPath, CommandLineLosesEveryQuoteAtItsEndsAndKeepsInnerOnes) {
    const struct {
        std::wstring text, path;
    } cases[] = {
        {L"\"C:\\My Files\\a.iso\"", L"C:\\My Files\\a.iso"},
        {L"C:\\a.iso", L"C:\\a.iso"},
        {L"\"\"C:\\a.iso\"\"", L"C:\\a.iso"},
        {L"\"C:\\a b.iso\" \"C:\\c.iso\"", L"C:\\a b.iso\" \"C:\\c.iso"},
        {L"\"", L""},
        {L"", L""},
    };
    for (const auto& c : cases) EXPECT_EQ(WithoutEnclosingQuotes(c.text), c.path) << "text " << c.text;
}

// A lone quote stays because one character cannot be both the opening and the closing quote, and a
// leading space keeps the pair because the text then does not begin with one.
TEST(QuotedPath, FieldLosesOnePairAroundTheWholeTextOnly) {
    const struct {
        std::wstring text, path;
    } cases[] = {
        {L"\"C:\\My Files\\a.iso\"", L"C:\\My Files\\a.iso"},  // Explorer's "Copy as path"
        {L"C:\\a.iso", L"C:\\a.iso"},
        {L"\"\"C:\\a.iso\"\"", L"\"C:\\a.iso\""},
        {L"\"C:\\a.iso", L"\"C:\\a.iso"},
        {L"C:\\a.iso\"", L"C:\\a.iso\""},
        {L" \"C:\\a.iso\"", L" \"C:\\a.iso\""},
        {L"\"\"", L""},
        {L"\"", L"\""},
        {L"", L""},
    };
    for (const auto& c : cases) EXPECT_EQ(WithoutQuotePair(c.text), c.path) << "text " << c.text;
}
