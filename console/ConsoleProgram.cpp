#include "console/ConsoleProgram.h"

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <memory>

#include "cli/ProgramRun.h"
#include "engine/FileDivider.h"
#include "engine/ResultCode.h"

namespace {
constexpr std::uint32_t kDefaultDivideSizeMB = 512;
constexpr std::uint32_t kLargestDivideSizeMB = 2147483647;

void PrintUsage(const std::wstring& programName) {
    Line(L"");
    Line(L"Usage:");
    Line(L"> " + programName + L" filename [divide size(MB) [output folder] ]");
    Line(L"  if [divide size] is not entered, 512MB is used.");
    Line(L"  if [output folder] is not entered, Input file folder + input file name w/o extension is used.");
    Line(L"  ex. " + programName + L" C:\\Users\\aaa.iso 10 C:\\Users\\Output");
}

// Reads the divide-size argument: decimal digits only, values above the
// largest taken as the largest. Each character that is not a digit, and a
// value of 0, is reported; then the result is InvalidDivideSize.
int ParseDivideSize(const std::wstring& text, std::uint32_t& divideSizeMB) {
    int result = Success;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9') {
            Line(L"Invalid Divide-size.");
            result = InvalidDivideSize;
        }
    }
    if (result != Success) return result;
    std::uint64_t value = 0;
    for (wchar_t c : text) value = std::min<std::uint64_t>(value * 10 + static_cast<std::uint64_t>(c - L'0'), kLargestDivideSizeMB);
    divideSizeMB = static_cast<std::uint32_t>(value);
    if (divideSizeMB == 0) {
        Line(L"Invalid Divide-size.");
        result = InvalidDivideSize;
    }
    return result;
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
            if (args.size() > 2) result = ParseDivideSize(args[2], divideSizeMB);
            const std::wstring outputFolder = args.size() > 3 ? args[3] : std::wstring();

            Line(L"File: " + inputPath);
            std::wcout << L"Divide size: " << divideSizeMB << L"MB" << std::endl;
            if (args.size() == 4) Line(L"Output Folder: " + outputFolder);

            if (result != Success) return result;
            Line(L"Dividing.....");
            return divider->Divide(inputPath.c_str(), outputFolder.c_str(),
                                   static_cast<std::uint64_t>(divideSizeMB) * 1048576, true);
        },
        PrintUsage);
}
