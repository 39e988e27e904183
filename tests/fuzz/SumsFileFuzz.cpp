// The sums-file reader, two ways on every input.
//  - As a sums file: whatever it accepts names only bare file names the
//    joiner may touch, <destination>_1 ... _N in order, and written again
//    line by line as the divider writes it, it reads back the same.
//  - As a file name the divider accepts, a piece count and piece contents:
//    the sums file the divider writes for them reads back exactly those
//    names and digests, and is refused only for a name the reader's own
//    name rule refuses.
#include <string>
#include <vector>

#include "engine/FileNameRules.h"
#include "engine/JoinScript.h"
#include "engine/PieceSums.h"
#include "engine/join/SumsFileReader.h"
#include "hash/PlatformHash.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tests/fuzz/JoinRules.h"

namespace {
std::string Rewrite(const SumsFileContent& content) {
    std::string bytes;
    for (std::size_t k = 0; k < content.digests.size(); ++k) bytes += SumsFileLine(content.DigestText(k), content.PieceName(k));
    return bytes;
}

void CheckAnyFile(const std::string& bytes) {
    const SumsFileReading reading = ReadSumsFile(bytes);
    if (!reading.accepted) {
        FUZZ_CHECK(!reading.refusal.empty());
        return;
    }
    const SumsFileContent& content = reading.content;
    FUZZ_CHECK(!content.digests.empty());
    FUZZ_CHECK(!BreaksJoinRules(content.destination));
    for (std::size_t k = 0; k < content.digests.size(); ++k) {
        const std::wstring piece = content.PieceName(k);
        FUZZ_CHECK(!BreaksJoinRules(piece) && PlainFileNameFault(piece).empty());
        FUZZ_CHECK(piece == content.destination + L"_" + std::to_wstring(k + 1));
    }
    const SumsFileReading again = ReadSumsFile(Rewrite(content));
    FUZZ_CHECK(again.accepted && again.content.destination == content.destination &&
               again.content.digests == content.digests);
}

void CheckDividerSums(const std::string& bytes) {
    if (bytes.size() < 2) return;
    // How many pieces, how long the input's name is, the name (as a Linux
    // path gives it: no "/"), and what the pieces hold.
    const std::size_t count = 1 + static_cast<unsigned char>(bytes[0]);
    const std::size_t nameLength = 1 + static_cast<unsigned char>(bytes[1]);
    const std::wstring name = DecodeUtf8(bytes.substr(2, nameLength));
    const std::string data = bytes.size() > 2 + nameLength ? bytes.substr(2 + nameLength) : std::string();
    if (name.empty() || name.find(L'/') != std::wstring::npos || !JoinScript::IsSafeName(name)) return;

    PlatformHash_Factory hashes;
    PieceSums sums(hashes);
    std::vector<std::wstring> pieces;
    const std::size_t pieceSize = data.size() / count + 1;
    for (std::size_t k = 0; k < count; ++k) {
        pieces.push_back(name + L"_" + std::to_wstring(k + 1));
        const std::size_t at = std::min(data.size(), k * pieceSize);
        const std::string piece = data.substr(at, pieceSize);
        if (!piece.empty()) sums.Add(k, piece.data(), static_cast<std::uint32_t>(piece.size()));
    }
    const std::string written = sums.Finish(pieces);
    FUZZ_CHECK(!written.empty());

    const SumsFileReading reading = ReadSumsFile(written);
    bool namesAllowed = PlainFileNameFault(name).empty();
    for (const std::wstring& piece : pieces) namesAllowed = namesAllowed && PlainFileNameFault(piece).empty();
    FUZZ_CHECK(reading.accepted == namesAllowed);
    if (reading.accepted) {
        FUZZ_CHECK(reading.content.destination == name && reading.content.digests.size() == count);
        FUZZ_CHECK(Rewrite(reading.content) == written);
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes = Bytes(data, size);
    CheckAnyFile(bytes);
    CheckDividerSums(bytes);
    return 0;
}
