// The checksum-file reader against a plain reference (white space around
// exactly 32 hex digits, in lower case), and on what the divider and md5sum
// write: the digest of any data reads back as itself, in either case, with
// white space around it, after a byte-order mark, and in md5sum's line for
// the destination's name, never for another name.
#include <algorithm>
#include <string>

#include "engine/Checksum.h"
#include "hash/PlatformHash.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string Reference(const std::string& bytes) {
    std::size_t begin = 0, end = bytes.size();
    while (begin < end && IsSpace(bytes[begin])) ++begin;
    while (end > begin && IsSpace(bytes[end - 1])) --end;
    if (end - begin != 32) return "";
    std::string digest;
    for (std::size_t i = begin; i < end; ++i) {
        const char c = bytes[i];
        const bool upper = c >= 'A' && c <= 'F';
        if (!upper && !(c >= '0' && c <= '9') && !(c >= 'a' && c <= 'f')) return "";
        digest += upper ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return digest;
}

std::string Upper(std::string text) {
    for (char& c : text) c = c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c;
    return text;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes = Bytes(data, size);
    const std::wstring destination = L"data.bin";
    const std::string read = ReadChecksumText(bytes, destination);
    const std::string unmarked = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? bytes.substr(3) : bytes;
    if (!Reference(unmarked).empty()) {
        FUZZ_CHECK(read == Reference(unmarked));
    } else if (!read.empty()) {
        FUZZ_CHECK(read.size() == 32 && bytes.find("data.bin") != std::string::npos);  // md5sum's line for it
    }

    PlatformHash_Factory hashes;
    Checksum checksum(hashes, true);
    checksum.Add(data, static_cast<std::uint32_t>(size));
    const std::string digest = checksum.Finish();
    FUZZ_CHECK(digest.size() == 32);
    FUZZ_CHECK(ReadChecksumText(digest, destination) == digest);
    FUZZ_CHECK(ReadChecksumText(" \r\n" + Upper(digest) + "\r\n\t", destination) == digest);
    FUZZ_CHECK(ReadChecksumText("\xEF\xBB\xBF" + digest + "\n", destination) == digest);
    FUZZ_CHECK(ReadChecksumText(digest + "  data.bin\n", destination) == digest);
    FUZZ_CHECK(ReadChecksumText(digest + " *data.bin\r\n", destination) == digest);
    // The bytes as a name: md5sum's line for it reads back for it alone.
    const std::wstring name = WideText(data, size);
    // (A name of blanks alone would read as white space after the digits.)
    const bool plain = std::none_of(name.begin(), name.end(), [](wchar_t c) { return c < 0x20 || c == L'\\'; }) &&
                       name.find_first_not_of(L' ') != std::wstring::npos;
    if (plain) {
        FUZZ_CHECK(ReadChecksumText(digest + "  " + bytes + "\n", name) == digest);
        FUZZ_CHECK(ReadChecksumText(digest + "  " + bytes + "\n", name + L"x").empty());
    }
    return 0;
}
