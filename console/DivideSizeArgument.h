#pragma once
// The console's divide-size argument: whole megabytes in decimal digits.
#include <cstdint>
#include <string>

struct DivideSizeArgument {
    int result;                   // Success or InvalidDivideSize
    std::uint32_t megabytes;      // the size to show and use
    int invalidDivideSizeLines;   // how many "Invalid Divide-size." lines to print
};

// Reads text. Each character that is not a decimal digit earns one line, and
// the result is InvalidDivideSize with megabytes left at defaultMegabytes.
// Otherwise megabytes is the value, or 2,147,483,647 when it is larger; a
// value of 0 (the empty text included) earns one line and InvalidDivideSize.
// Never throws.
DivideSizeArgument ReadDivideSize(const std::wstring& text, std::uint32_t defaultMegabytes);
