// POSIX text conversion. Wide text is UTF-32; the narrow side of AnsiToWide
// is the process locale's encoding, or UTF-8 when no locale is set (the C
// locale), as the messages of the C++ library and the system then carry
// UTF-8 file names.
#include "fileio/TextConversion.h"

#include <cwchar>

#include "fileio/posix/Utf8.h"

std::string WideToUtf8(const std::wstring& text) { return EncodeUtf8(text); }

bool WideToUtf8Exactly(const std::wstring& text, std::string& bytes) {
    bytes = EncodeUtf8(text);
    return true;
}

std::wstring AnsiToWide(const std::string& text) {
    const std::string narrow(text.c_str());  // up to the first zero byte
    if (NarrowTextIsUtf8()) return DecodeUtf8(narrow);

    std::wstring out;
    std::mbstate_t state{};
    const char* p = narrow.data();
    std::size_t left = narrow.size();
    while (left > 0) {
        wchar_t wc = 0;
        const std::size_t used = std::mbrtowc(&wc, p, left, &state);
        if (used == static_cast<std::size_t>(-1) || used == static_cast<std::size_t>(-2)) {
            out += static_cast<wchar_t>(0xDC00 + static_cast<unsigned char>(*p));  // keep the byte
            state = std::mbstate_t{};
            ++p, --left;
        } else {
            out += wc;
            p += used, left -= used;
        }
    }
    return out;
}

std::wstring FileSystemMessageToWide(const std::string& message) { return AnsiToWide(message); }

bool Utf8ToWide(const std::string& bytes, std::wstring& text) {
    text = DecodeUtf8(bytes);
    return true;
}
