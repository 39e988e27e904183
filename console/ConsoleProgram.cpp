/*
 * Runs one divide from the command line. RunConsole hands RunConsoleProgram the work as a lambda,
 * along with the usage printer. The lambda reads the options, then the divide size, prints what it
 * is about to do, and returns either an early error code or the result of Divide.
 */
#include "console/ConsoleProgram.h"

#include <cstdint>
#include <iostream>
#include <memory>

#include "cli/ProgramRun.h"
#include "console/ConsoleArguments.h"
#include "console/DivideSizeArgument.h"
#include "engine/FileDivider.h"
#include "engine/FileNameRules.h"
#include "engine/ResultCode.h"

namespace {
constexpr std::uint32_t kDefaultDivideSizeMB = 512;

// The usage text's example, in the paths of the platform it runs on.
#ifdef _WIN32
constexpr wchar_t kExampleArguments[] = L"C:\\Users\\aaa.iso 10 C:\\Users\\Output";
#else
constexpr wchar_t kExampleArguments[] = L"/home/aaa/aaa.iso 10 /home/aaa/Output";
#endif

void PrintUsage(const std::wstring& programName) {
    Line(L"");
    Line(L"Usage:");
    Line(L"> " + programName + L" filename [divide size(MB) [output folder] ]");
    Line(L"> " + programName + L" --recovery=N filename [divide size(MB) [output folder] ]");
    Line(L"  if [divide size] is not entered, 512MB is used.");
    Line(L"  if [output folder] is not entered, Input file folder + input file name w/o extension is used.");
    Line(L"  --recovery=N (or --recovery N), N from 1 to the number of pieces: also writes N PAR2 recovery files,");
    Line(L"  with which any N lost or damaged pieces can be rebuilt. Options come before the filename; -- ends them.");
    Line(L"  ex. " + programName + L" " + kExampleArguments);
}
}  // namespace

int RunConsole(const std::vector<std::wstring>& args) {
    return RunConsoleProgram(
        args,
        [&](const std::wstring&) -> int {
            auto divider = std::make_unique<FileDivider>();
            const ConsoleArguments arguments = ReadConsoleArguments(args);
            if (!arguments.fault.empty()) {
                Line(arguments.fault);
                return GeneralError;
            }
            const std::vector<std::wstring>& positional = arguments.positional;
            // Reached without a fault, as when only options were given; nothing is printed here,
            // only the code returned.
            if (positional.empty()) return GeneralError;
            // Paths are held whole, however long.
            const std::wstring& inputPath = positional[0];
            std::uint32_t divideSizeMB = kDefaultDivideSizeMB;
            int result = Success;
            if (positional.size() > 1) {
                // A bad size does not return yet: the result is kept until the summary has been
                // printed. For "1x2y", two invalid lines are printed, the size stays 512 and
                // result is InvalidDivideSize.
                const DivideSizeArgument size = ReadDivideSize(positional[1], divideSizeMB);
                for (int i = 0; i < size.invalidDivideSizeLines; ++i) Line(L"Invalid Divide-size.");
                divideSizeMB = size.megabytes;
                result = size.result;
            }
            const std::wstring outputFolder = positional.size() > 2 ? positional[2] : std::wstring();

            Line(L"File: " + EscapedForMessage(inputPath));
            std::wcout << L"Divide size: " << divideSizeMB << L"MB" << std::endl;
            if (positional.size() == 3) Line(L"Output Folder: " + EscapedForMessage(outputFolder));
            if (arguments.recoveryCount > 0) std::wcout << L"Recovery files: " << arguments.recoveryCount << std::endl;

            // Must stay ahead of Divide, since megabytes can be 0 here when the size was refused.
            if (result != Success) return result;
            Line(L"Dividing.....");
            // The cast comes before the multiplication so that the byte count is computed in 64
            // bits: 4096 MB is 4294967296 bytes, which would wrap to 0 in 32. The largest size
            // accepted, 2147483647 MB, still fits.
            return divider->Divide(inputPath.c_str(), outputFolder.c_str(),
                                   static_cast<std::uint64_t>(divideSizeMB) * 1048576, true, arguments.recoveryCount);
        },
        PrintUsage);
}
