// The console's divide-size argument against a plain reference: digits-only
// text is compared as a string with the largest value, anything else must be
// refused with one line per character that is not a digit.
#include <algorithm>
#include <string>

#include "console/DivideSizeArgument.h"
#include "engine/ResultCode.h"
#include "tests/fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::uint32_t kDefault = 512;
    const std::wstring text = WideText(data, size);
    const DivideSizeArgument read = ReadDivideSize(text, kDefault);

    const auto notDigits = std::count_if(text.begin(), text.end(), [](wchar_t c) { return c < L'0' || c > L'9'; });
    if (notDigits > 0) {
        FUZZ_CHECK(read.result == InvalidDivideSize);
        FUZZ_CHECK(read.megabytes == kDefault);
        FUZZ_CHECK(read.invalidDivideSizeLines == notDigits);
        return 0;
    }
    // Digits only: the text is its bytes. Without leading zeros, a value
    // above the largest is longer than it, or as long and greater.
    std::string digits = Bytes(data, size);
    digits.erase(0, digits.find_first_not_of('0') == std::string::npos ? digits.size() : digits.find_first_not_of('0'));
    const std::string largest = "2147483647";
    const bool clamped = digits.size() > largest.size() || (digits.size() == largest.size() && digits > largest);
    const std::uint32_t expected = clamped ? 2147483647u : digits.empty() ? 0u : static_cast<std::uint32_t>(std::stoul(digits));
    FUZZ_CHECK(read.megabytes == expected);
    FUZZ_CHECK(read.result == (expected == 0 ? InvalidDivideSize : Success));
    FUZZ_CHECK(read.invalidDivideSizeLines == (expected == 0 ? 1 : 0));
    return 0;
}
