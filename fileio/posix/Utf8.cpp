/*
 * Converts between UTF-32 wide text and UTF-8 bytes so that decoding any bytes and encoding the
 * result gives the same bytes back. A byte that is no part of valid UTF-8 travels through wide
 * text as a lone surrogate, 0xDC00 plus the byte, which the encoder turns back into that byte. The
 * reverse trip can lose: other surrogates and values past U+10FFFF are encoded as U+FFFD.
 */
#include "fileio/posix/Utf8.h"

#include <langinfo.h>

#include <cstring>

namespace {
constexpr char32_t kReplacement = 0xFFFD;

// Starts at 0xDC80 because bytes below 0x80 always decode as themselves and are never escaped.
bool IsEscapedByte(char32_t c) { return c >= 0xDC80 && c <= 0xDCFF; }

// The caller must have filtered out surrogates and values past U+10FFFF; nothing is checked here.
// U+20AC takes the third branch and gives E2 82 AC.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}
}  // namespace

std::string EncodeUtf8(const std::wstring& text) {
    std::string out;
    out.reserve(text.size());
    for (wchar_t wc : text) {
        const auto c = static_cast<char32_t>(wc);
        if (IsEscapedByte(c)) {
            out += static_cast<char>(c - 0xDC00);
        } else if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
            AppendUtf8(out, kReplacement);  // no byte stands for these
        } else {
            AppendUtf8(out, c);
        }
    }
    return out;
}

std::wstring DecodeUtf8(const std::string& bytes) {
    std::wstring out;
    out.reserve(bytes.size());
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char b = s[i];
        std::size_t length = 0;
        char32_t c = 0;
        char32_t minimum = 0;
        if (b < 0x80) {
            out += static_cast<wchar_t>(b);
            ++i;
            continue;
        } else if ((b & 0xE0) == 0xC0) {
            length = 2, c = b & 0x1F, minimum = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            length = 3, c = b & 0x0F, minimum = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            length = 4, c = b & 0x07, minimum = 0x10000;
        }
        // Length is still 0 for a stray continuation byte or a lead of 0xF8 and up. The bound is
        // tested first, so the loop never reads past the end.
        bool valid = length != 0 && i + length <= n;
        for (std::size_t k = 1; valid && k < length; ++k) {
            valid = (s[i + k] & 0xC0) == 0x80;
            c = (c << 6) | (s[i + k] & 0x3F);
        }
        // Overlong forms, encoded surrogates and values past U+10FFFF are not UTF-8.
        valid = valid && c >= minimum && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
        if (valid) {
            out += static_cast<wchar_t>(c);
            i += length;
        } else {
            // Only the lead byte is consumed, so decoding resumes at the very next one: E2 82 41
            // becomes 0xDCE2, 0xDC82, 'A'.
            out += static_cast<wchar_t>(0xDC00 + b);
            ++i;
        }
    }
    return out;
}

// The answer follows the locale set by setlocale; ANSI_X3.4-1968 is glibc's codeset name for the C
// locale.
bool NarrowTextIsUtf8() {
    const char* codeset = nl_langinfo(CODESET);
    return codeset == nullptr || std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "ANSI_X3.4-1968") == 0;
}
