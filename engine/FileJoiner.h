#pragma once
// One join: a join script's pieces, read from the script's folder in the
// script's order, rebuilt into its destination and checked against the
// script's checksum file; or, when only verifying, read and checked with
// nothing written. Create one per run.
#include <cstddef>
#include <string>

class FileIO_Factory;
class Hash_Factory;

class FileJoiner {
public:
    // The plan, filled as the run goes (empty where it did not get so far).
    std::size_t pieceCount = 0;   // the pieces are PiecePath(1) .. PiecePath(pieceCount), joined in that order
    std::wstring checksumPath;     // the script's path with the extension "md5"
    std::wstring destinationPath;  // in the output folder; empty when only verifying
    std::wstring temporaryPath;    // where the data is written until it is whole and verified
    std::wstring mismatchPath;     // where data that fails the verification is kept

    // The path of piece number (from 1), in the script's folder, once the
    // script is read.
    std::wstring PiecePath(std::size_t number) const;

    // Runs the whole join; with verifyOnly, the verification alone.
    // outputFolder null or empty means the script's folder. Every check is
    // made before anything is written (the output folder included), in this
    // order: the script (3 missing, 1 unreadable, 13 not one Sundrix writes);
    // a destination that would take the name of the script or of its
    // checksum file in the script's folder (1); the checksum file (13 a link
    // or not an MD5, 1 unreadable); the pieces (3 missing or no file, 13 a
    // link, 1 unreadable) and, when only verifying, the checksum file's
    // existence (3); the pieces' sizes (14); then the destination and the
    // temporary name (8, a link there counting as taken even when it leads
    // nowhere). Success only for verified data; a join without a checksum
    // file ends with JoinedUnverified. Never throws; every outcome is a
    // ResultCode, and its messages are on std::wcout, every outside name in
    // them as QuotedForMessage shows it.
    int Join(const wchar_t* scriptPath, const wchar_t* outputFolder, bool verifyOnly);

    // Join on the given file and hash implementations instead of the
    // platform's (tests bring ones that inject faults). Never throws.
    int JoinWith(FileIO_Factory& files, Hash_Factory& hashes, const wchar_t* scriptPath, const wchar_t* outputFolder,
                 bool verifyOnly);

private:
    std::wstring pieceBase_;  // the script's folder joined with the destination's name
    friend class JoinStages;
};
