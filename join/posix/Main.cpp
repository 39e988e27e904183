// POSIX entry: arguments are bytes, carried on as wide text the way paths
// are, so any file name reaches the file system unchanged.
#include <string>
#include <vector>

#include "fileio/NativePath.h"
#include "fileio/posix/StandardDescriptors.h"
#include "join/JoinProgram.h"

int main(int argc, char** argv) {
    PrepareStandardDescriptors();
    std::vector<std::wstring> args;
    for (int i = 0; i < argc; ++i) args.push_back(FromNativePath(std::filesystem::path(argv[i])));
    return RunJoin(args);
}
