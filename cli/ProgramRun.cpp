#include "cli/ProgramRun.h"

#include <iostream>

#include "cli/ConsoleOutput.h"
#include "engine/ResultCode.h"

void Line(const std::wstring& text) { std::wcout << text << std::endl; }

int RunConsoleProgram(const std::vector<std::wstring>& args, const std::function<int(const std::wstring& programName)>& run,
                      const std::function<void(const std::wstring& programName)>& printUsage) {
    try {
        ConsoleOutput output;
        const std::wstring programName = args.empty() ? std::wstring() : args[0];
        int result = GeneralError;
        try {
            result = run(programName);
            if (result == Success) return Success;
        } catch (...) {
            result = GeneralError;  // the output itself failed; still say how to use us
        }
        if (printUsage) printUsage(programName);
        return result;
    } catch (...) {
        return GeneralError;  // not even the usage could be written
    }
}
