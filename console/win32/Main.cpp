// Windows entry: the wide command line.
#include <string>
#include <vector>

#include "console/ConsoleProgram.h"

int wmain(int argc, wchar_t** argv) {
    return RunConsole(std::vector<std::wstring>(argv, argv + argc));
}
