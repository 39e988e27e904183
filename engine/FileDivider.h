#pragma once
// One divide job: its plan (every output path; engine/divide/DividePlanning.cpp)
// and the run that writes it (engine/divide/DivideRun.cpp).
// Create one per run; Prepare appends to piecePaths, so it plans only once.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fileio/FileIO_IF.h"

class Hash_Factory;
struct CopyWaits;

class FileDivider {
public:
    // The most recovery files a run takes: no more than the pieces, of which
    // a PAR2 set holds at most 32,768.
    static constexpr std::uint32_t kMostRecoveryFiles = 32768;

    std::vector<std::wstring> piecePaths;  // piece 1 first
    std::wstring checksumPath;
    std::wstring joinScriptPath;
    std::wstring sumsPath;  // the SHA-256 of each piece, written with the checksum file
    std::uint32_t recoveryCount = 0;  // recovery files to write beside the pieces; 0: none
    CopyWaits* copyWaits = nullptr;  // optional: how long the copy's threads waited is added here (the benchmark)
    // With recoveryCount > 0: the PAR2 index "<stem>.par2" and the volumes,
    // written after the pieces and before the sums and checksum files.
    std::wstring recoveryIndexPath;
    std::vector<std::wstring> recoveryVolumePaths;
    // The input, opened once by Prepare, and its size then, from that open
    // file: the run reads exactly these bytes of exactly this file.
    std::unique_ptr<FileIO_IF> input;
    std::uint64_t inputSize = 0;

    // Checks the request (recoveryCount is from 1 to the number of pieces,
    // or 0), opens the input (input, inputSize), creates the
    // output folder (the input's folder plus the input's stem when
    // outputFolder is null or empty) and plans every output path.
    // Returns Success; throws SundrixError with the result code, or
    // std::filesystem::filesystem_error from the input checks.
    int Prepare(const wchar_t* inputPath, const wchar_t* outputFolder, std::uint64_t divideSize);

    // Prepare, opening the input through files instead of the platform's.
    int PrepareWith(FileIO_Factory& files, const wchar_t* inputPath, const wchar_t* outputFolder,
                    std::uint64_t divideSize);

    // Returns Success when nothing exists yet under a planned output's name
    // (a link counts, even one that leads nowhere); throws SundrixError
    // OutputExists otherwise, or filesystem_error when a query fails.
    int CheckOutputs();

    // Runs the whole job: plan, join script, pieces, sums file, checksum file;
    // recoveryCount becomes the member of that name. Never throws; every
    // outcome is a ResultCode.
    int Divide(const wchar_t* inputPath, const wchar_t* outputFolder, std::uint64_t divideSize, bool makeChecksum,
               std::uint32_t recoveryCount = 0);

    // Divide on the given file and hash implementations instead of the
    // platform's (tests bring ones that inject faults). Never throws.
    int DivideWith(FileIO_Factory& files, Hash_Factory& hashes, const wchar_t* inputPath, const wchar_t* outputFolder,
                   std::uint64_t divideSize, bool makeChecksum, std::uint32_t recoveryCount = 0);
};
