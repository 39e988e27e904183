// The join-script reader, two ways on every input.
//  - As a script: whatever it accepts names only bare file names the
//    joiner may touch, the destination apart from the pieces, and written
//    again by JoinScript it reads back the same.
//  - As a file name the divider accepts and a piece count: the script
//    JoinScript writes for them reads back exactly those names, and is
//    refused only for a name the reader's own name rule refuses.
#include <algorithm>
#include <string>
#include <vector>

#include "engine/JoinScript.h"
#include "engine/JoinScriptReader.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tests/fuzz/JoinRules.h"

namespace {
std::string Write(const JoinScriptContent& content) {
    JoinScript script(content.destination);
    for (const std::wstring& piece : content.pieces) script.AddPiece(piece.c_str());
    return script.ToUtf8();
}

void CheckAnyScript(const std::string& bytes) {
    const JoinScriptReading reading = ReadJoinScript(bytes);
    if (!reading.accepted) {
        FUZZ_CHECK(!reading.refusal.empty());
        return;
    }
    const JoinScriptContent& content = reading.content;
    FUZZ_CHECK(!content.pieces.empty());
    FUZZ_CHECK(!BreaksJoinRules(content.destination) && JoinScript::IsSafeName(content.destination));
    for (const std::wstring& piece : content.pieces) {
        FUZZ_CHECK(!BreaksJoinRules(piece) && JoinScript::IsSafeName(piece));
        FUZZ_CHECK(Upper(piece) != Upper(content.destination));
    }
    const JoinScriptReading again = ReadJoinScript(Write(content));
    FUZZ_CHECK(again.accepted && again.content.pieces == content.pieces && again.content.destination == content.destination);
}

void CheckDividerScript(const std::string& bytes) {
    if (bytes.empty()) return;
    // The input's name as a Linux path gives it (no "/"), and how many pieces.
    const std::size_t count = 1 + static_cast<unsigned char>(bytes[0]);
    const std::wstring name = DecodeUtf8(bytes.substr(1, 300));
    if (name.empty() || name.find(L'/') != std::wstring::npos || !JoinScript::IsSafeName(name)) return;
    JoinScriptContent written;
    written.destination = name;
    for (std::size_t k = 1; k <= count; ++k) written.pieces.push_back(name + L"_" + std::to_wstring(k));

    const JoinScriptReading reading = ReadJoinScript(Write(written));
    bool namesAllowed = PlainFileNameFault(name).empty();
    for (const std::wstring& piece : written.pieces) namesAllowed = namesAllowed && PlainFileNameFault(piece).empty();
    FUZZ_CHECK(reading.accepted == namesAllowed);
    if (reading.accepted) {
        FUZZ_CHECK(reading.content.pieces == written.pieces && reading.content.destination == written.destination);
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes = Bytes(data, size);
    CheckAnyScript(bytes);
    CheckDividerScript(bytes);
    // The reader's name rule never lets through what the plain rules forbid.
    const std::wstring name = WideText(data, size);
    if (PlainFileNameFault(name).empty()) FUZZ_CHECK(!BreaksJoinRules(name));
    return 0;
}
