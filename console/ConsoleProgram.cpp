#include "console/ConsoleProgram.h"

#include <cstdint>
#include <iostream>
#include <memory>

#include "cli/ProgramRun.h"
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
    Line(L"  if [divide size] is not entered, 512MB is used.");
    Line(L"  if [output folder] is not entered, Input file folder + input file name w/o extension is used.");
    Line(L"  ex. " + programName + L" " + kExampleArguments);
}
}  // namespace

int RunConsole(const std::vector<std::wstring>& args) {
    return RunConsoleProgram(
        args,
        [&](const std::wstring&) -> int {
            auto divider = std::make_unique<FileDivider>();
            if (args.size() < 2) return GeneralError;
            // Paths are held whole, however long.
            const std::wstring& inputPath = args[1];
            std::uint32_t divideSizeMB = kDefaultDivideSizeMB;
            int result = Success;
            if (args.size() > 2) {
                const DivideSizeArgument size = ReadDivideSize(args[2], divideSizeMB);
                for (int i = 0; i < size.invalidDivideSizeLines; ++i) Line(L"Invalid Divide-size.");
                divideSizeMB = size.megabytes;
                result = size.result;
            }
            const std::wstring outputFolder = args.size() > 3 ? args[3] : std::wstring();

            Line(L"File: " + EscapedForMessage(inputPath));
            std::wcout << L"Divide size: " << divideSizeMB << L"MB" << std::endl;
            if (args.size() == 4) Line(L"Output Folder: " + EscapedForMessage(outputFolder));

            if (result != Success) return result;
            Line(L"Dividing.....");
            return divider->Divide(inputPath.c_str(), outputFolder.c_str(),
                                   static_cast<std::uint64_t>(divideSizeMB) * 1048576, true);
        },
        PrintUsage);
}
