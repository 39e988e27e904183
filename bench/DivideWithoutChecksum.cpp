// Splits a file into pieces with no checksum, the run the dialog makes with
// its checksum box unticked; the console program always computes one.
// Usage: sundrix_divide_without_checksum <input> <divide size in MiB> <output folder>
// Exits with the run's result code.
#include <cstdint>
#include <cstdlib>
#include <iostream>

#include "engine/FileDivider.h"
#include "engine/ResultCode.h"
#include "fileio/NativePath.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: " << argv[0] << " <input> <divide size in MiB> <output folder>\n";
        return GeneralError;
    }
    const std::uint64_t divideSizeMiB = std::strtoull(argv[2], nullptr, 10);
    FileDivider divider;
    return divider.Divide(FromNativePath(argv[1]).c_str(), FromNativePath(argv[3]).c_str(), divideSizeMiB * 1048576,
                          false);
}
