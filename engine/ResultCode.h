#pragma once
// The outcome of one divide run. The numbers are the console's exit status
// and the key of the dialog program's message table: never renumber them.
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
};

// Maps a FileError code to the result code of the run it ended. Total: any
// code without a row of its own gives GeneralError.
std::int32_t FileErrorToResult(std::int32_t fileErrorCode);
