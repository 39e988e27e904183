#pragma once
// One join: the pieces that a join script or a sums file names, read from
// its folder in its order, rebuilt into their destination and checked
// against the checksum file beside it and each piece against its line in
// the sums file; or, when only verifying, read and checked with nothing
// written. Create one per run.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/join/JoinPlan.h"

class FileIO_Factory;
class Hash_Factory;
struct CopyWaits;

class FileJoiner {
public:
    // What the run found, filled as it goes (empty where it did not get so far).
    std::size_t pieceCount = 0;   // the pieces, joined in order
    std::wstring planPath;         // the join script or the sums file that names the pieces
    std::wstring checksumPath;     // the plan's path with the extension "md5"
    std::wstring sumsPath;         // the plan's path with the extension "sha256" (the plan itself when it is one)
    std::wstring destinationPath;  // in the output folder; empty when only verifying
    std::wstring temporaryPath;    // where the data is written until it is whole and verified
    std::wstring mismatchPath;     // where data that fails the verification is kept
    CopyWaits* copyWaits = nullptr;  // optional: how long the copy's threads waited is added here (the benchmark)
    // The bytes a rebuild from recovery files may hold in memory; 0 for the
    // machine's share (RebuildMemoryBudget in JoinRecovery.h).
    std::uint64_t rebuildMemory = 0;

    // Runs the whole join; with verifyOnly, the verification alone. path
    // names the plan: a join script, a sums file, or a piece or the checksum
    // file, for which the join script "<stem>.bat" beside it is the plan or
    // else the sums file "<stem>.sha256" (3 when neither is there).
    // outputFolder null or empty means the plan's folder. Every check is
    // made before anything is written (the output folder included), in this
    // order: the plan (3 missing, 1 unreadable, 13 not one Sundrix writes,
    // or a piece given that it does not name); a destination that would
    // take the name of the plan, its checksum file or its sums file in the
    // plan's folder (1); the checksum file (13 a link or not an MD5, 1
    // unreadable); the sums file beside a script (13 a link, not one Sundrix
    // writes or naming other pieces than the script, 1 unreadable); when
    // only verifying, that there is a checksum or sums file (3); the pieces
    // (3 missing or a folder, 13 a link, device or pipe, 1 unreadable); a
    // piece past the plan's last beside them (13); the pieces' sizes (14);
    // then the destination and the temporary name (8, a link there counting
    // as taken even when it leads nowhere). Each piece is opened without
    // following links and read only when it is still the file checked (13).
    // Each piece is checked against its SHA-256 as it is read: a join stops
    // at the first damaged one, a verification names them all (12). Success
    // only for verified data (the MD5, or every piece's SHA-256) that is on
    // disk; a join with neither file ends with JoinedUnverified. Never
    // throws; every outcome is a ResultCode, and its messages are on
    // std::wcout, every outside name in them as QuotedForMessage shows it.
    int Join(const wchar_t* path, const wchar_t* outputFolder, bool verifyOnly);

    // Join on the given file and hash implementations instead of the
    // platform's (tests bring ones that inject faults). Never throws.
    int JoinWith(FileIO_Factory& files, Hash_Factory& hashes, const wchar_t* path, const wchar_t* outputFolder,
                 bool verifyOnly);
};
