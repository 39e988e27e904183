/*
 * Strips double quotes by position alone, without checking that the text is a path.
 */
#include "gui/QuotedPath.h"

std::wstring WithoutEnclosingQuotes(const std::wstring& text) {
    const std::size_t first = text.find_first_not_of(L'"');
    if (first == std::wstring::npos) return std::wstring();
    return text.substr(first, text.find_last_not_of(L'"') - first + 1);
}

std::wstring WithoutQuotePair(const std::wstring& text) {
    // A lone quote is both front and back, hence the size test.
    if (text.size() < 2 || text.front() != L'"' || text.back() != L'"') return text;
    return text.substr(1, text.size() - 2);
}
