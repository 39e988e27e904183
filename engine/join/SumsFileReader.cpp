/*
 * Reads a sums file in parts of any size and turns it into a destination name and one digest per
 * piece. Complete lines go from the splitter to TakeLine as they arrive. The first line settles
 * the destination, and each later one must name the next piece in order. The first refusal stands
 * and stops further reading; Finish takes a last line that has no line end and then hands out the
 * reading.
 */
#include "engine/join/SumsFileReader.h"

#include "engine/DigestLine.h"
#include "engine/FileNameRules.h"
#include "engine/PieceNames.h"
#include "fileio/TextConversion.h"

#include <algorithm>

namespace {
// A line holds 68 bytes and a name of at most 255 UTF-16 units, each at
// most three bytes of UTF-8, doubled where escaped: far less than this.
constexpr std::size_t kLongestLine = 65536;

std::wstring LineLead(std::size_t lineNumber) { return L"Line " + std::to_wstring(lineNumber) + L" of the sums file"; }

std::wstring FormFault(std::size_t lineNumber, std::size_t column) {
    return LineLead(lineNumber) + L" is not one that Sundrix writes (at byte " + std::to_wstring(column) + L").";
}
}  // namespace

// The index counts from 0 and piece names from 1, so index 0 gives the name ending in "_1".
std::wstring SumsFileContent::PieceName(std::size_t index) const { return ::PieceName(destination, index + 1); }

// PieceVerifier compares this text character for character with the computed digest, so both must
// write their hex digits in the same case.
std::string SumsFileContent::DigestText(std::size_t index) const {
    return HexText(digests[index].data(), digests[index].size());
}

SumsFileReader::SumsFileReader() : lines_(kLongestLine) {}

void SumsFileReader::Refuse(std::wstring why) {
    if (!Refused()) reading_.refusal = std::move(why);
}

void SumsFileReader::Add(const char* data, std::size_t count) {
    if (Refused()) return;
    const auto take = [&](const std::string& line) {
        TakeLine(line);
        return !Refused();
    };
    if (!lines_.Add(data, count, take) && !Refused()) {
        Refuse(LineLead(lineNumber_ + 1) + L" is longer than any Sundrix writes.");
    }
}

SumsFileReading SumsFileReader::Finish() {
    if (!Refused()) {
        lines_.Finish([&](const std::string& line) {
            TakeLine(line);
            return true;
        });
    }
    if (!Refused() && reading_.content.digests.empty()) Refuse(L"The sums file names no piece.");
    reading_.accepted = !Refused();
    // Digests read before the fault are dropped, so a refused reading carries no partial content.
    if (!reading_.accepted) reading_.content = SumsFileContent();
    return reading_;
}

void SumsFileReader::TakeLine(std::string line) {
    const std::size_t number = ++lineNumber_;
    if (number == 2 && reading_.content.digests.empty()) return Refuse(FormFault(1, 1));  // line 1 held the mark alone
    if (number == 1 && line.compare(0, 3, kUtf8ByteOrderMark) == 0) {
        line.erase(0, 3);
        if (line.empty()) return;  // the mark alone: no piece named yet
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    SumsFileContent& content = reading_.content;
    const DigestLineReading read = ReadDigestLine(line, 32);
    if (!read.accepted) return Refuse(FormFault(number, read.faultColumn));
    std::wstring name;
    if (!Utf8ToWide(read.name, name)) return Refuse(LineLead(number) + L" is not UTF-8 text.");
    const std::wstring fault = PlainFileNameFault(name);
    if (!fault.empty()) return Refuse(LineLead(number) + L" names " + QuotedForMessage(name) + L": " + fault + L".");
    if (number == 1) {
        const std::wstring first = PieceName(L"", 1);
        // The length is tested first because the subtraction would wrap around for a shorter name.
        // From "film.mkv_1", 10 characters, the last 2 are compared and the first 8 become the
        // destination.
        if (name.size() < first.size() || name.compare(name.size() - first.size(), first.size(), first) != 0) {
            return Refuse(LineLead(1) + L" names " + QuotedForMessage(name) +
                          L", which is not the first piece of a file (its name ends in \"_1\").");
        }
        const std::wstring destination = name.substr(0, name.size() - first.size());
        // A sound piece name does not prove a sound destination: ".._1" is a plain name, but what
        // is left of it is "..".
        const std::wstring destinationFault = PlainFileNameFault(destination);
        if (!destinationFault.empty()) {
            return Refuse(LineLead(1) + L" names the pieces of " + QuotedForMessage(destination) + L": " +
                          destinationFault + L".");
        }
        content.destination = destination;
    } else if (name != content.PieceName(number - 1)) {
        return Refuse(LineLead(number) + L" names " + QuotedForMessage(name) + L" where " +
                      QuotedForMessage(content.PieceName(number - 1)) + L" belongs.");
    }
    std::array<std::uint8_t, 32> digest{};
    // Fits because ReadDigestLine was asked for a digest of 32 bytes, the size of the array.
    std::copy(read.digest.begin(), read.digest.end(), digest.begin());
    content.digests.push_back(digest);
}

SumsFileReading ReadSumsFile(const std::string& bytes) {
    SumsFileReader reader;
    reader.Add(bytes.data(), bytes.size());
    return reader.Finish();
}
