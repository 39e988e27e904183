// The checksum-file reader against a plain reference (white space around
// exactly 32 hex digits, in lower case), and on what the divider writes: the
// digest of any data reads back as itself, in either case, with white space
// around it.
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
    FUZZ_CHECK(ReadChecksumText(bytes) == Reference(bytes));

    PlatformHash_Factory hashes;
    Checksum checksum(hashes, true);
    checksum.Add(data, static_cast<std::uint32_t>(size));
    const std::string digest = checksum.Finish();
    FUZZ_CHECK(digest.size() == 32);
    FUZZ_CHECK(ReadChecksumText(digest) == digest);
    FUZZ_CHECK(ReadChecksumText(" \r\n" + Upper(digest) + "\r\n\t") == digest);
    return 0;
}
