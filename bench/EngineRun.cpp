// Runs one engine operation the console programs do not offer as they are:
// a split without a checksum (the run the dialog makes with its checksum box
// unticked; the console program always computes one), and joins, for tests
// and the benchmark. Prints how long the copy's threads waited for each
// other (CopyPlan::waits) on standard error.
// Usage: sundrix_engine_run divide <input> <divide size in MiB> <output folder> [--no-checksum] [--recovery=N]
//        sundrix_engine_run join <script> [<output folder>]
//        sundrix_engine_run verify <script>
// Exits with the run's result code.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/CopyPipeline.h"
#include "engine/FileDivider.h"
#include "engine/ResultCode.h"
#include "engine/join/FileJoiner.h"
#include "fileio/NativePath.h"

namespace {
std::wstring Wide(const char* argument) { return FromNativePath(std::filesystem::path(argument)); }

int Run(int argc, char** argv, CopyWaits& waits) {
    const std::string operation = argc > 1 ? argv[1] : "";
    if (operation == "divide" && argc >= 5) {
        bool checksum = true;
        unsigned long recoveryCount = 0;
        for (int i = 5; i < argc; ++i) {
            const std::string option = argv[i];
            if (option == "--no-checksum") {
                checksum = false;
            } else if (option.compare(0, 11, "--recovery=") == 0) {
                recoveryCount = std::strtoul(option.c_str() + 11, nullptr, 10);
            } else {
                recoveryCount = ~0ul;  // usage
            }
        }
        if (recoveryCount <= FileDivider::kMostRecoveryFiles) {
            FileDivider divider;
            divider.copyWaits = &waits;
            return divider.Divide(Wide(argv[2]).c_str(), Wide(argv[4]).c_str(),
                                  std::strtoull(argv[3], nullptr, 10) * 1048576, checksum,
                                  static_cast<std::uint32_t>(recoveryCount));
        }
    }
    if ((operation == "join" && (argc == 3 || argc == 4)) || (operation == "verify" && argc == 3)) {
        FileJoiner joiner;
        joiner.copyWaits = &waits;
        return joiner.Join(Wide(argv[2]).c_str(), argc == 4 ? Wide(argv[3]).c_str() : nullptr, operation == "verify");
    }
    std::fprintf(stderr, "usage: %s divide <input> <MiB> <folder> [--no-checksum] [--recovery=N] | join <script> [<folder>] | verify <script>\n",
                 argv[0]);
    return GeneralError;
}
}  // namespace

int main(int argc, char** argv) {
    CopyWaits waits;
    const int result = Run(argc, argv, waits);
    std::fprintf(stderr, "waited: calling thread %.3f s, copier %.3f s\n",
                 std::chrono::duration<double>(waits.consumer).count(), std::chrono::duration<double>(waits.copier).count());
    return result;
}
