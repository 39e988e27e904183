// Validation and planning of a divide job: the checks of a request, in the
// order that decides which error a bad request reports, the output folder,
// and the full path of every output.
#include "engine/FileDivider.h"

#include <filesystem>
#include <iostream>
#include <system_error>

#include "base/Errors.h"
#include "engine/JoinScript.h"
#include "engine/PathRules.h"
#include "engine/ResultCode.h"
#include "fileio/NativePath.h"
#include "fileio/TextConversion.h"

namespace fs = std::filesystem;

int FileDivider::Prepare(const wchar_t* inputPath, const wchar_t* outputFolder, std::uint64_t divideSize) {
    const std::wstring input(inputPath);
    const fs::path nativeInput = ToNativePath(input);

    // Input checks. A query that fails for another reason than a missing
    // path throws filesystem_error, which the caller reports.
    if (!fs::exists(nativeInput)) throw SundrixError("File not Found", InputNotFound);
    if (fs::is_directory(nativeInput)) throw SundrixError("Name is not filename.", InputIsDirectory);
    if (fs::is_empty(nativeInput)) throw SundrixError("Input file empty.", InputEmpty);
    if (divideSize == 0) throw SundrixError("Divide size is 0.", InvalidDivideSize);
    const std::uint64_t inputSize = fs::file_size(nativeInput);
    if (inputSize < divideSize) {
        std::wcout << L"No need to split." << std::endl;
        throw SundrixError("No need to divide.", NoNeedToDivide);
    }
    // Every output is named after the input, and the join script must be
    // able to quote that name; refuse before anything is created.
    if (!JoinScript::IsSafeName(PathRules::Native().FileName(input))) {
        std::wcout << L"The input file name holds a double quote or a control character; the join script can not name it."
                   << std::endl;
        throw SundrixError("File error.", GeneralError);
    }

    try {
        constexpr PathRules rules = PathRules::Native();
        const std::wstring folder = outputFolder != nullptr && *outputFolder != L'\0'
                                        ? std::wstring(outputFolder)
                                        : rules.Join(rules.RemoveFileName(input), rules.Stem(input));
        const fs::path nativeFolder = ToNativePath(folder);
        if (rules.HasNameThatWindowsTrims(folder)) {  // it would create one folder and name another
            throw fs::filesystem_error("a folder name ends in a dot or a blank, which Windows drops", nativeFolder,
                                       std::make_error_code(std::errc::invalid_argument));
        }
        if (!fs::is_directory(nativeFolder)) fs::create_directories(nativeFolder);

        const std::wstring base = rules.Join(folder, rules.FileName(input));
        std::uint64_t offset = 0;
        for (std::uint64_t k = 1; offset < inputSize; ++k, offset += divideSize) {
            piecePaths.push_back(base + L"_" + std::to_wstring(k));
        }
        checksumPath = rules.ReplaceExtension(base, L"md5");
        joinScriptPath = rules.ReplaceExtension(base, L"bat");
    } catch (const fs::filesystem_error& e) {
        std::wcout << FileSystemMessageToWide(e.what()) << std::endl;
        throw SundrixError("Filesystem error..", FilesystemError);
    } catch (...) {
        throw SundrixError("File error.", GeneralError);
    }
    return Success;
}

int FileDivider::CheckOutputs() {
    const auto exists = [](const std::wstring& path) { return fs::exists(ToNativePath(path)); };
    for (const std::wstring& piece : piecePaths) {
        if (exists(piece)) throw SundrixError("Output file exists.", OutputExists);
    }
    if (exists(joinScriptPath) || exists(checksumPath)) throw SundrixError("Output file exists.", OutputExists);
    return Success;
}
