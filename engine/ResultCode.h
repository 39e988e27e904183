#pragma once
// The outcome of one divide or join run. The numbers are the console
// programs' exit status and the key of the dialog program's message table:
// never renumber them. 12 to 15 come from the joiner only.
#include <cstdint>

enum ResultCode : std::int32_t {
    Success = 0,
    GeneralError = 1,
    Canceled = 2,
    InputNotFound = 3,
    InputIsDirectory = 4,
    InputEmpty = 5,
    NoNeedToDivide = 6,
    InvalidDivideSize = 7,
    OutputExists = 8,
    CannotCreateFile = 9,
    FilesystemError = 10,
    DiskFull = 11,
    ChecksumMismatch = 12,   // a piece's SHA-256 is not its line's in the sums file, the MD5 not the checksum file's, or the two disagree
    UnreadableScript = 13,   // a plan (join script, sums or checksum file) we do not read, naming what we must not touch or fewer pieces than lie beside it; a piece that is a link, FIFO or device, or was swapped after its check
    PiecesDoNotFit = 14,     // piece sizes that the divider never makes (a truncated copy)
    JoinedUnverified = 15,   // joined, but nothing was verified (neither checksum file nor sums file): the data may be wrong
};

// Maps a FileError code to the result code of the run it ended. Total: any
// code without a row of its own gives GeneralError.
std::int32_t FileErrorToResult(std::int32_t fileErrorCode);
