#include "engine/SumsFileReader.h"

#include <algorithm>

#include "engine/FileNameRules.h"
#include "fileio/TextConversion.h"

namespace {
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
constexpr std::size_t kHexLength = 64;
constexpr char kHexDigits[] = "0123456789abcdef";

// The value of a hex digit in either case, or -1. By hand, so that no
// locale has a say.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

SumsFileReading Refuse(std::wstring why) {
    SumsFileReading reading;
    reading.refusal = std::move(why);
    return reading;
}

std::wstring LineLead(std::size_t lineNumber) { return L"Line " + std::to_wstring(lineNumber) + L" of the sums file"; }

// The column counts from 1 within the line and includes a leading "\"; a byte-order mark is not
// counted.
std::wstring FormFault(std::size_t lineNumber, std::size_t column) {
    return LineLead(lineNumber) + L" is not one that Sundrix writes (at byte " + std::to_wstring(column) + L").";
}

// sha256sum's escapes, "\\" and "\n", undone into name. Returns where in
// written another "\" stands, or npos when there is none.
std::size_t Unescape(const std::string& written, std::string& name) {
    // The caller passes name already filled with the written text, so it has to be emptied first.
    name.clear();
    for (std::size_t i = 0; i < written.size(); ++i) {
        if (written[i] != '\\') {
            name += written[i];
        } else if (i + 1 < written.size() && (written[i + 1] == '\\' || written[i + 1] == 'n')) {
            // Steps over both characters of the pair, so that the second can not start another
            // escape: "\\n" becomes a "\" and the letter n, not a line end.
            name += written[++i] == 'n' ? '\n' : '\\';
        } else {
            return i;
        }
    }
    return std::string::npos;
}

// One line, without its line end: its digest into digest and its name into
// name, or a refusal.
std::wstring ReadLine(const std::string& line, std::size_t lineNumber, std::array<std::uint8_t, 32>& digest,
                      std::wstring& name) {
    const bool escaped = !line.empty() && line[0] == '\\';
    const std::size_t start = escaped ? 1 : 0;
    for (std::size_t k = 0; k < kHexLength; ++k) {
        // A position past the end counts as a bad digit, so a line of 10 digits is refused at byte
        // 11.
        const int value = start + k < line.size() ? HexValue(line[start + k]) : -1;
        if (value < 0) return FormFault(lineNumber, start + k + 1);
        if (k % 2 == 0) {
            // The first digit of a pair overwrites the byte and the second is merged in: "a7"
            // gives 0xA0, then 0xA7.
            digest[k / 2] = static_cast<std::uint8_t>(value << 4);
        } else {
            digest[k / 2] = static_cast<std::uint8_t>(digest[k / 2] | value);
        }
    }
    const std::size_t blank = start + kHexLength;
    if (line.size() <= blank || line[blank] != ' ') return FormFault(lineNumber, blank + 1);
    if (line.size() <= blank + 1 || (line[blank + 1] != ' ' && line[blank + 1] != '*')) {
        return FormFault(lineNumber, blank + 2);
    }
    const std::string written = line.substr(blank + 2);
    std::string bytes = written;
    if (escaped) {
        const std::size_t unknown = Unescape(written, bytes);
        // The name starts at index blank + 2, and columns count from 1. In an escaped line blank
        // is 65, so a bad escape at the very start of the name is reported at byte 68.
        if (unknown != std::string::npos) return FormFault(lineNumber, blank + 3 + unknown);
    }
    // Converted after the unescaping, so that the name rules below judge the real name, with any
    // line end it holds.
    if (!Utf8ToWide(bytes, name)) return LineLead(lineNumber) + L" is not UTF-8 text.";
    const std::wstring fault = PlainFileNameFault(name);
    if (!fault.empty()) return LineLead(lineNumber) + L" names " + QuotedForMessage(name) + L": " + fault + L".";
    return std::wstring();
}
}  // namespace

std::wstring SumsFileContent::PieceName(std::size_t index) const {
    return destination + L"_" + std::to_wstring(index + 1);
}

std::string SumsFileContent::DigestText(std::size_t index) const {
    std::string text;
    for (const std::uint8_t byte : digests[index]) {
        text += kHexDigits[byte >> 4];
        text += kHexDigits[byte & 0xF];
    }
    return text;
}

SumsFileReading ReadSumsFile(const std::string& bytes) {
    if (bytes.size() > kLargestSumsFile) return Refuse(L"The sums file is larger than any that Sundrix writes.");
    // A file shorter than the mark does not match it and is read from byte 0; an empty file and
    // one with only the mark both stop at the next check.
    std::size_t at = bytes.compare(0, 3, kByteOrderMark) == 0 ? 3 : 0;
    if (at == bytes.size()) return Refuse(L"The sums file names no piece.");

    SumsFileReading reading;
    SumsFileContent& content = reading.content;
    // Each line that can be accepted takes at least 69 bytes and its line
    // end ("x_1"): room for all of them at once, never more than that.
    content.digests.reserve((bytes.size() - at) / 70 + 1);
    for (std::size_t lineNumber = 1; at < bytes.size(); ++lineNumber) {
        // Without a further line end, find gives npos and min turns it into the size; at then lies
        // past the end and the loop stops. A final line end adds no empty line, but an empty line
        // elsewhere is refused at byte 1.
        const std::size_t end = std::min(bytes.find('\n', at), bytes.size());
        std::string line = bytes.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();

        std::array<std::uint8_t, 32> digest{};
        std::wstring name;
        const std::wstring fault = ReadLine(line, lineNumber, digest, name);
        if (!fault.empty()) return Refuse(fault);
        if (lineNumber == 1) {
            const std::wstring first = L"_1";
            if (name.size() < first.size() || name.compare(name.size() - first.size(), first.size(), first) != 0) {
                return Refuse(LineLead(1) + L" names " + QuotedForMessage(name) +
                              L", which is not the first piece of a file (its name ends in \"_1\").");
            }
            // Only the last "_1" is cut: "x_1_1" gives the destination "x_1".
            content.destination = name.substr(0, name.size() - first.size());
            const std::wstring destinationFault = PlainFileNameFault(content.destination);
            if (!destinationFault.empty()) {
                return Refuse(LineLead(1) + L" names the pieces of " + QuotedForMessage(content.destination) + L": " +
                              destinationFault + L".");
            }
        } else if (name != content.PieceName(lineNumber - 1)) {
            return Refuse(LineLead(lineNumber) + L" names " + QuotedForMessage(name) + L" where " +
                          QuotedForMessage(content.PieceName(lineNumber - 1)) + L" belongs.");
        }
        content.digests.push_back(digest);
    }
    // Set only after the last line has passed; a refusal returns a fresh reading, without the
    // lines read so far.
    reading.accepted = true;
    return reading;
}
