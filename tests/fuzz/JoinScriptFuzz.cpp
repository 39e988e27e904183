// The join-script reader and the name rules, on every input.
//  - As a script: whatever the reader accepts names only bare file names
//    the joiner may touch here, and written again by JoinScript it reads
//    back the same.
//  - As a file name a Linux divider takes and a piece count: the script
//    JoinScript writes for them reads back exactly, and the join's
//    temporary name for it fits in a file name.
//  - As a name: neither platform's rule lets through what that platform
//    must not be given.
#include <algorithm>
#include <string>
#include <vector>

#include "engine/FileNameRules.h"
#include "engine/JoinScript.h"
#include "engine/join/JoinScriptReader.h"
#include "fileio/NativePath.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tests/fuzz/JoinRules.h"

namespace {
std::string Write(const JoinScriptContent& content) {
    JoinScript script(content.destination);
    for (std::size_t k = 1; k <= content.pieceCount; ++k) script.AddPiece(PieceName(content.destination, k).c_str());
    return script.ToUtf8();
}

void CheckAnyScript(const std::string& bytes) {
    const JoinScriptReading reading = ReadJoinScript(bytes);
    if (!reading.accepted) {
        FUZZ_CHECK(!reading.refusal.empty());
        return;
    }
    const JoinScriptContent& content = reading.content;
    FUZZ_CHECK(content.pieceCount > 0);
    FUZZ_CHECK(!BreaksPosixRules(content.destination) && JoinScript::IsSafeName(content.destination));
    const JoinScriptReading again = ReadJoinScript(Write(content));
    FUZZ_CHECK(again.accepted && again.content.pieceCount == content.pieceCount &&
               again.content.destination == content.destination);
}

void CheckDividerScript(const std::string& bytes) {
    if (bytes.empty()) return;
    // The input's name as a Linux file name gives it, and how many pieces.
    const std::size_t count = 1 + static_cast<unsigned char>(bytes[0]);
    const std::wstring name = DecodeUtf8(bytes.substr(1, 255));
    if (name.empty() || name == L"." || name == L".." || name.find(L'/') != std::wstring::npos ||
        !JoinScript::IsSafeName(name)) {
        return;
    }
    JoinScriptContent written;
    written.destination = name;
    written.pieceCount = count;
    const JoinScriptReading reading = ReadJoinScript(Write(written));
    FUZZ_CHECK(reading.accepted);
    FUZZ_CHECK(reading.content.pieceCount == count && reading.content.destination == name);
    FUZZ_CHECK(ToNativePath(TemporaryNameFor(name)).native().size() <= 255);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes = Bytes(data, size);
    CheckAnyScript(bytes);
    CheckDividerScript(bytes);
    const std::wstring name = WideText(data, size);
    if (PosixFileNameFault(name).empty()) FUZZ_CHECK(!BreaksPosixRules(name));
    if (WindowsFileNameFault(name).empty()) FUZZ_CHECK(!BreaksWindowsRules(name));
    if (!BreaksWindowsRules(name)) FUZZ_CHECK(PosixFileNameFault(name).empty());  // Windows is the stricter
    return 0;
}
