#pragma once
// One join: a join script's pieces, read from the script's folder in the
// script's order, rebuilt into its destination and checked against the
// script's checksum file; or, when only verifying, read and checked with
// nothing written. Create one per run.
#include <string>
#include <vector>

class FileIO_Factory;
class Hash_Factory;

class FileJoiner {
public:
    // The plan, filled as the run goes (empty where it did not get so far).
    std::vector<std::wstring> piecePaths;  // in joining order
    std::wstring checksumPath;             // the script's path with the extension "md5"
    std::wstring destinationPath;          // in the output folder; empty when only verifying
    std::wstring temporaryPath;            // where the data is written until it is whole and verified
    std::wstring mismatchPath;             // where data that fails the verification is kept

    // Runs the whole join; with verifyOnly, the verification alone.
    // outputFolder null or empty means the script's folder. Every check is
    // made before anything is written, in this order: the script (13), the
    // checksum file's content (13), the pieces' existence and, when only
    // verifying, the checksum file's (3), the pieces' sizes (14), then the
    // destination and the temporary name (8). Never throws; every outcome is
    // a ResultCode, and its messages are on std::wcout.
    int Join(const wchar_t* scriptPath, const wchar_t* outputFolder, bool verifyOnly);

    // Join on the given file and hash implementations instead of the
    // platform's (tests bring ones that inject faults). Never throws.
    int JoinWith(FileIO_Factory& files, Hash_Factory& hashes, const wchar_t* scriptPath, const wchar_t* outputFolder,
                 bool verifyOnly);
};
