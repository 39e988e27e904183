/*
 * Writes and parses digest-list lines, converting digests to and from hex. FormatDigestLine puts a
 * backslash before the digest only when the name needs escaping, and ReadDigestLine undoes escapes
 * only behind that mark. Parsing runs left to right through digest, separator and name, and stops
 * at the first byte that does not fit.
 */
#include "engine/DigestLine.h"

#include "fileio/TextConversion.h"

namespace {
constexpr char kHexDigits[] = "0123456789abcdef";

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

std::string HexText(const std::uint8_t* bytes, std::size_t count) {
    std::string text;
    text.reserve(2 * count);
    for (std::size_t k = 0; k < count; ++k) {
        text += kHexDigits[bytes[k] >> 4];
        text += kHexDigits[bytes[k] & 0xF];
    }
    return text;
}

bool ReadHex(const std::string& text, std::size_t at, std::size_t count, std::uint8_t* bytes) {
    // Testing at first keeps the unsigned subtraction from wrapping when at lies past the end.
    if (at > text.size() || text.size() - at < 2 * count) return false;
    for (std::size_t k = 0; k < count; ++k) {
        const int high = HexValue(text[at + 2 * k]);
        const int low = HexValue(text[at + 2 * k + 1]);
        if (high < 0 || low < 0) return false;
        bytes[k] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return true;
}

std::string FormatDigestLine(const std::string& hexDigest, const std::wstring& name) {
    const std::string bytes = WideToUtf8(name);
    // In UTF-8 these three bytes never occur inside a multibyte character, so a bytewise search is
    // enough.
    if (bytes.find_first_of("\\\n\r") == std::string::npos) return hexDigest + "  " + bytes + "\n";
    std::string escaped;
    for (const char c : bytes) {
        if (c == '\\') {
            escaped += "\\\\";
        } else if (c == '\n') {
            escaped += "\\n";
        } else if (c == '\r') {
            escaped += "\\r";
        } else {
            escaped += c;
        }
    }
    return "\\" + hexDigest + "  " + escaped + "\n";
}

DigestLineReading ReadDigestLine(const std::string& line, std::size_t digestLength) {
    DigestLineReading reading;
    const auto fault = [&](std::size_t at) {
        reading.faultColumn = at + 1;
        return reading;
    };
    const bool escaped = !line.empty() && line[0] == '\\';
    const std::size_t start = escaped ? 1 : 0;
    reading.digest.resize(digestLength);
    if (!ReadHex(line, start, digestLength, reading.digest.data())) {
        // ReadHex tells only that it failed, so the digits are walked again to the first non-hex
        // byte or the line's end.
        std::size_t at = start;
        while (at < line.size() && at < start + 2 * digestLength && HexValue(line[at]) >= 0) ++at;
        return fault(at);
    }
    // For a 16-byte digest this is index 32, or 33 after a leading backslash.
    const std::size_t blank = start + 2 * digestLength;
    if (line.size() <= blank || line[blank] != ' ') return fault(blank);
    if (line.size() <= blank + 1 || (line[blank + 1] != ' ' && line[blank + 1] != '*')) return fault(blank + 1);
    const std::size_t nameAt = blank + 2;
    for (std::size_t i = nameAt; i < line.size(); ++i) {
        if (!escaped || line[i] != '\\') {
            reading.name += line[i];
            continue;
        }
        // A backslash that ends the line gives NUL here, which is no valid escape, so the fault
        // falls on that backslash.
        const char next = i + 1 < line.size() ? line[i + 1] : '\0';
        if (next != '\\' && next != 'n' && next != 'r') return fault(i);
        reading.name += next == 'n' ? '\n' : next == 'r' ? '\r' : '\\';
        ++i;
    }
    reading.accepted = true;
    return reading;
}
