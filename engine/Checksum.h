#pragma once
// The MD5 of a run and the checksum file that stores it: 32 lower-case hex
// digits and nothing else, as the divider writes it.
#include <cstdint>
#include <memory>
#include <string>

#include "hash/Hash_IF.h"

// The MD5 of everything added, when one was asked for and could be started.
// Once any step fails the digest is no longer the data's, so it is dropped.
class Checksum {
public:
    // Creates the hash object in every case; starts it only when wanted.
    Checksum(Hash_Factory& hashes, bool wanted);
    void Add(const void* data, std::uint32_t count);
    // True when the digest was asked for and could be started.
    bool Started() const { return started_; }
    // The digest as 32 lower-case hex digits, or "" when no trustworthy
    // digest exists. Call once, at the end.
    std::string Finish();

private:
    std::unique_ptr<Hash_IF> hash_;
    bool usable_;
    bool started_;
};

// Reads a checksum file leniently: 32 hex digits in either case, with white
// space around them, after an optional UTF-8 byte-order mark; or one line as
// md5sum writes it ("<digits>  <name>" or "<digits> *<name>", with md5sum's
// "\" escapes), where the name must be destination. Returns the digits in
// lower case, or "" for anything else. Depends on nothing but its arguments.
std::string ReadChecksumText(const std::string& bytes, const std::wstring& destination);
