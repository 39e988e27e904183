#include "engine/join/JoinScriptReader.h"

#include <cstdint>
#include <vector>

#include "fileio/TextConversion.h"

namespace {
const std::wstring kFirstLine = L"chcp 65001";
const std::wstring kCopyCommand = L"copy /b";
// The divider closes a line past 4000 counted characters, a name counting
// at most 260: with names of up to 255 UTF-16 units, "%" doubled and three
// UTF-8 bytes a unit, its lines stay far below this.
constexpr std::size_t kLongestLine = 65536;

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

std::wstring LineFault(std::size_t lineNumber, std::size_t column) {
    return L"Line " + std::to_wstring(lineNumber) + L" of the join script is not one that Sundrix writes (at character " +
           std::to_wstring(column) + L").";
}
}  // namespace

void JoinScriptReader::Refuse(std::wstring why) {
    if (!Refused()) reading_.refusal = std::move(why);
}

JoinScriptReader::JoinScriptReader() : lines_(kLongestLine) {}

void JoinScriptReader::Add(const char* data, std::size_t count) {
    if (Refused()) return;
    const auto take = [&](const std::string& line) {
        TakeLine(line);
        return !Refused();
    };
    if (!lines_.Add(data, count, take) && !Refused()) {
        Refuse(L"Line " + std::to_wstring(lineNumber_ + 1) + L" of the join script is longer than any Sundrix writes.");
    }
}

JoinScriptReading JoinScriptReader::Finish() {
    if (!Refused()) {
        lines_.Finish([&](const std::string& line) {  // a last line without line end
            TakeLine(line);
            return true;
        });
    }
    if (!Refused() && lineNumber_ == 0) Refuse(LineFault(1, 1));
    if (!Refused() && lineNumber_ < 2) Refuse(L"The join script names no piece.");
    reading_.accepted = !Refused();
    if (!reading_.accepted) reading_.content = JoinScriptContent();
    return reading_;
}

void JoinScriptReader::TakeLine(const std::string& bytes) {
    const std::size_t number = ++lineNumber_;
    const bool marked = number == 1 && bytes.compare(0, 3, kUtf8ByteOrderMark) == 0;
    std::wstring line;
    if (!Utf8ToWide(marked ? bytes.substr(3) : bytes, line)) return Refuse(L"The join script is not UTF-8 text.");
    if (!line.empty() && line.back() == L'\r') line.pop_back();
    if (number == 1) {
        if (line != kFirstLine) Refuse(LineFault(1, 1));
        return;
    }
    std::vector<QuotedName> names;
    std::size_t column = 0;
    if (!ReadCopyLine(line, names, column)) return Refuse(LineFault(number, column));
    // The first copy line: pieces, then the destination. Each later one:
    // the destination, then pieces. Every piece but the line's first
    // stands after " +".
    JoinScriptContent& content = reading_.content;
    const bool first = number == 2;
    std::vector<std::wstring> pieces;
    for (std::size_t k = 0; k < names.size(); ++k) {
        const bool destination = first ? k + 1 == names.size() : k == 0;
        const std::wstring name = Unescape(names[k].name);
        if (names[k].added != (k > 0 && !destination) || (!first && destination && name != content.destination)) {
            return Refuse(LineFault(number, 1));
        }
        const std::wstring fault = PlainFileNameFault(name);
        if (!fault.empty()) return Refuse(L"The join script names " + QuotedForMessage(name) + L": " + fault + L".");
        if (!destination) {
            pieces.push_back(name);
        } else if (first) {
            content.destination = name;
        }
    }
    if (first && names.size() < 2) return Refuse(L"The join script names no piece.");
    if (!first && names.size() < 2) return Refuse(LineFault(number, line.size() + 1));
    for (const std::wstring& piece : pieces) {
        const std::wstring expected = PieceName(content.destination, content.pieceCount + 1);
        if (piece != expected) {
            return Refuse(L"The join script names " + QuotedForMessage(piece) + L" as piece " +
                          std::to_wstring(content.pieceCount + 1) + L", which Sundrix names " +
                          QuotedForMessage(expected) + L".");
        }
        ++content.pieceCount;
    }
}

JoinScriptReading ReadJoinScript(const std::string& bytes) {
    JoinScriptReader reader;
    reader.Add(bytes.data(), bytes.size());
    return reader.Finish();
}
