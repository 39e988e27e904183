/*
 * Sorts the command line into options and positional arguments with one index. It steps past each
 * valid option and stops at the first argument that is not one; the rest is copied as positional.
 * A fault returns at once, leaving positional empty.
 */
#include "console/ConsoleArguments.h"

#include <algorithm>

#include "engine/FileDivider.h"

namespace {
const std::wstring kRecoveryOption = L"--recovery";

// The count in text, or 0 when text is not a whole number in range.
std::uint32_t RecoveryCountIn(const std::wstring& text) {
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; })) return 0;
    // Stops as soon as the value is too large, so no length of text can overflow.
    std::uint64_t value = 0;
    for (wchar_t c : text) {
        value = value * 10 + static_cast<std::uint64_t>(c - L'0');
        if (value > FileDivider::kMostRecoveryFiles) return 0;
    }
    return static_cast<std::uint32_t>(value);
}
}  // namespace

ConsoleArguments ReadConsoleArguments(const std::vector<std::wstring>& args) {
    ConsoleArguments read;
    std::size_t at = 1;
    for (; at < args.size(); ++at) {
        const std::wstring& arg = args[at];
        if (arg.size() < 2 || arg[0] != L'-') break;
        if (arg == L"--") {
            ++at;
            break;
        }
        std::wstring count;
        if (arg == kRecoveryOption) {
            // Steps onto the option's value, which the loop's own increment then passes: for
            // "--recovery 3 a.iso", at goes from 1 to 2 here and to 3 there.
            if (++at == args.size()) {
                read.fault = L"--recovery needs the number of recovery files.";
                return read;
            }
            count = args[at];
        } else if (arg.compare(0, kRecoveryOption.size() + 1, kRecoveryOption + L"=") == 0) {
            count = arg.substr(kRecoveryOption.size() + 1);
        } else {
            read.fault = L"Unknown option: " + arg;
            return read;
        }
        read.recoveryCount = RecoveryCountIn(count);
        // Zero stands for every unusable count, so "--recovery=", "-1" and "0" all end here. When
        // the option is repeated, each count must be valid and the last one holds.
        if (read.recoveryCount == 0) {
            read.fault = L"Invalid number of recovery files: \"" + count + L"\" (a whole number from 1 to " +
                         std::to_wstring(FileDivider::kMostRecoveryFiles) + L").";
            return read;
        }
    }
    // The min matters when args is empty: at is then 1, past the end.
    read.positional.assign(args.begin() + static_cast<std::ptrdiff_t>(std::min(at, args.size())), args.end());
    return read;
}
