/*
 * Reads the divide size in two passes: the first counts the characters that are not digits, and
 * the second, run only when there are none, builds the value.
 */
#include "console/DivideSizeArgument.h"

#include <algorithm>

#include "engine/ResultCode.h"

namespace {
constexpr std::uint32_t kLargestDivideSizeMB = 2147483647;
}  // namespace

DivideSizeArgument ReadDivideSize(const std::wstring& text, std::uint32_t defaultMegabytes) {
    const auto notDigits = std::count_if(text.begin(), text.end(), [](wchar_t c) { return c < L'0' || c > L'9'; });
    if (notDigits > 0) return {InvalidDivideSize, defaultMegabytes, static_cast<int>(notDigits)};
    // Clamped at every step, so no length of text can overflow.
    std::uint64_t value = 0;
    // No step exceeds 21474836479 before the clamp, well within 64 bits; "3000000000" ends as
    // 2147483647.
    for (wchar_t c : text) value = std::min<std::uint64_t>(value * 10 + static_cast<std::uint64_t>(c - L'0'), kLargestDivideSizeMB);
    const auto megabytes = static_cast<std::uint32_t>(value);
    // Unlike text with stray characters, a zero reports 0 megabytes, not the default.
    return megabytes == 0 ? DivideSizeArgument{InvalidDivideSize, 0, 1} : DivideSizeArgument{Success, megabytes, 0};
}
