#include "engine/JoinScriptReader.h"

#include <cstdint>

#include "engine/FileNameRules.h"
#include "fileio/TextConversion.h"

namespace {
const std::wstring kFirstLine = L"chcp 65001";
const std::wstring kCopyCommand = L"copy /b";
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

// One line's reading: the quoted names in order, each marked by whether
// " +" stood before it.
struct QuotedName {
    std::wstring name;
    bool added;
};

// A copy line: "copy /b", then names, each a blank and the name quoted,
// with " +" before all that add to what comes before. On a fault, returns
// false and sets column (from 1) to where the line stops being one.
bool ReadCopyLine(const std::wstring& line, std::vector<QuotedName>& names, std::size_t& column) {
    std::size_t at = kCopyCommand.size();
    if (line.compare(0, at, kCopyCommand) != 0) {
        column = 1;
        return false;
    }
    while (at < line.size()) {
        const bool added = !names.empty() && line.compare(at, 2, L" +") == 0;
        if (added) at += 2;
        const std::size_t close = line.compare(at, 2, L" \"") == 0 ? line.find(L'"', at + 2) : std::wstring::npos;
        if (close == std::wstring::npos) {
            column = at + 1;
            return false;
        }
        names.push_back({line.substr(at + 2, close - at - 2), added});
        at = close + 1;
    }
    column = at + 1;
    return !names.empty();
}

// "%%" reads as "%"; a lone "%" stays as it is.
std::wstring Unescape(const std::wstring& written) {
    std::wstring name;
    for (std::size_t i = 0; i < written.size(); ++i) {
        name += written[i];
        if (written[i] == L'%' && i + 1 < written.size() && written[i + 1] == L'%') ++i;
    }
    return name;
}

JoinScriptReading Refuse(std::wstring why) {
    JoinScriptReading reading;
    reading.refusal = std::move(why);
    return reading;
}

std::wstring LineFault(std::size_t lineNumber, std::size_t column) {
    return L"Line " + std::to_wstring(lineNumber) + L" of the join script is not one that Sundrix writes (at character " +
           std::to_wstring(column) + L").";
}

std::vector<std::wstring> SplitLines(const std::wstring& text) {
    std::vector<std::wstring> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find(L'\n', start)) != std::wstring::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    if (start < text.size()) lines.push_back(text.substr(start));  // a last line without line end
    for (std::wstring& line : lines) {
        if (!line.empty() && line.back() == L'\r') line.pop_back();
    }
    return lines;
}
}  // namespace

JoinScriptReading ReadJoinScript(const std::string& bytes) {
    const bool marked = bytes.compare(0, 3, kByteOrderMark) == 0;
    std::wstring text;
    if (!Utf8ToWide(marked ? bytes.substr(3) : bytes, text)) return Refuse(L"The join script is not UTF-8 text.");
    const std::vector<std::wstring> lines = SplitLines(text);
    if (lines.empty() || lines[0] != kFirstLine) return Refuse(LineFault(1, 1));
    if (lines.size() < 2) return Refuse(L"The join script names no piece.");

    JoinScriptReading reading;
    JoinScriptContent& content = reading.content;
    for (std::size_t index = 1; index < lines.size(); ++index) {
        std::vector<QuotedName> names;
        std::size_t column = 0;
        if (!ReadCopyLine(lines[index], names, column)) return Refuse(LineFault(index + 1, column));
        // The first copy line: pieces, then the destination. Each later
        // one: the destination, then pieces. Every piece but the line's
        // first stands after " +".
        const bool first = index == 1;
        for (std::size_t k = 0; k < names.size(); ++k) {
            const bool destination = first ? k + 1 == names.size() : k == 0;
            const std::wstring name = Unescape(names[k].name);
            if (names[k].added != (k > 0 && !destination) || (!first && destination && name != content.destination)) {
                return Refuse(LineFault(index + 1, 1));
            }
            const std::wstring fault = PlainFileNameFault(name);
            if (!fault.empty()) return Refuse(L"The join script names " + QuotedForMessage(name) + L": " + fault + L".");
            if (!destination) {
                content.pieces.push_back(name);
            } else if (first) {
                content.destination = name;
            }
        }
        if (first && names.size() < 2) return Refuse(L"The join script names no piece.");
        if (!first && names.size() < 2) return Refuse(LineFault(index + 1, lines[index].size() + 1));
    }
    const std::wstring destinationKey = WindowsNameKey(content.destination);
    for (const std::wstring& piece : content.pieces) {
        if (WindowsNameKey(piece) == destinationKey) {
            return Refuse(L"The join script names " + QuotedForMessage(piece) +
                          L" both as a piece and as the file it rebuilds.");
        }
    }
    reading.accepted = true;
    return reading;
}
