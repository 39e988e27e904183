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

namespace {
wchar_t AsciiUpper(wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c; }

std::wstring Upper(std::wstring text) {
    std::transform(text.begin(), text.end(), text.begin(), AsciiUpper);
    return text;
}

// The names the joiner must never touch, as plainly as they can be said:
// empty, "." or "..", one that leads out of the folder ("\", "/", ":"),
// one with a control character, or a Windows device name with or without
// an extension.
bool BreaksJoinRules(const std::wstring& name) {
    if (name.empty() || name == L"." || name == L"..") return true;
    if (name.find_first_of(L"\\/:") != std::wstring::npos) return true;
    if (std::any_of(name.begin(), name.end(), [](wchar_t c) { return static_cast<std::uint32_t>(c) < 0x20; })) return true;
    const std::wstring base = Upper(name.substr(0, name.find(L'.')));
    if (base == L"CON" || base == L"PRN" || base == L"AUX" || base == L"NUL") return true;
    return base.size() == 4 && (base.compare(0, 3, L"COM") == 0 || base.compare(0, 3, L"LPT") == 0) && base[3] >= L'1' &&
           base[3] <= L'9';
}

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
