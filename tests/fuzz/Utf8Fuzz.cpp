// The UTF-8 codec with surrogate escapes, and the path crossing built on it:
// every byte string survives the trip to wide text and back, and the wide
// text is what the C library's UTF-8 decoder reads (limited to U+10FFFF as
// UTF-8 is), with each byte it refuses carried as U+DC00 + byte.
#include <clocale>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <string>

#include "fileio/NativePath.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {
std::wstring ReferenceDecode(const std::string& bytes) {
    std::wstring out;
    for (std::size_t i = 0; i < bytes.size();) {
        std::mbstate_t state{};
        wchar_t c = 0;
        const std::size_t used = std::mbrtowc(&c, bytes.data() + i, bytes.size() - i, &state);
        if (used == 0) {  // a zero byte
            out += L'\0';
            ++i;
        } else if (used > 4 || static_cast<std::uint32_t>(c) > 0x10FFFF) {  // errors and what UTF-8 lacks
            out += static_cast<wchar_t>(0xDC00 + static_cast<unsigned char>(bytes[i]));
            ++i;
        } else {
            out += c;
            i += used;
        }
    }
    return out;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FUZZ_CHECK(std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes = Bytes(data, size);
    const std::wstring wide = DecodeUtf8(bytes);
    FUZZ_CHECK(EncodeUtf8(wide) == bytes);
    FUZZ_CHECK(wide == ReferenceDecode(bytes));
    for (wchar_t c : wide) {
        const auto code = static_cast<std::uint32_t>(c);
        FUZZ_CHECK(code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF || (code >= 0xDC80 && code <= 0xDCFF)));
    }
    // Paths: bytes to wide and back, both ways round.
    FUZZ_CHECK(FromNativePath(std::filesystem::path(bytes)) == wide);
    FUZZ_CHECK(ToNativePath(wide).native() == bytes);
    return 0;
}
