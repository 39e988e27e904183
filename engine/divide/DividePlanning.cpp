// Validation and planning of a divide job: the checks of a request, in the
// order that decides which error a bad request reports, the output folder,
// and the full path of every output.
#include "engine/FileDivider.h"

#include <filesystem>
#include <initializer_list>
#include <iostream>
#include <memory>
#include <system_error>

#include "base/Errors.h"
#include "engine/FileNameRules.h"
#include "engine/JoinScript.h"
#include "engine/PathRules.h"
#include "engine/PieceNames.h"
#include "engine/ResultCode.h"
#include "engine/divide/WholeFiles.h"
#include "fileio/FileIO_IF.h"
#include "fileio/Links.h"
#include "fileio/NativePath.h"
#include "fileio/PlatformFileIO.h"
#include "fileio/TextConversion.h"
#include "recovery/Par2Layout.h"

namespace fs = std::filesystem;

namespace {
// True when an output named after an input named name with one of the
// extensions would have that very name, as Windows compares names (where the
// script runs): the script rebuilds the input in the folder that holds them
// all.
bool NamedLikeItsOwnOutput(const std::wstring& name, std::initializer_list<const wchar_t*> extensions) {
    constexpr PathRules rules = PathRules::Native();
    const std::wstring key = WindowsNameKey(name);
    for (const wchar_t* extension : extensions) {
        if (WindowsNameKey(rules.ReplaceExtension(name, extension)) == key) return true;
    }
    return false;
}

// Refuses an input too small to divide: empty, or smaller than one piece.
void CheckInputSize(std::uint64_t inputSize, std::uint64_t divideSize) {
    if (inputSize == 0) throw SundrixError("Input file empty.", InputEmpty);
    if (divideSize == 0) throw SundrixError("Divide size is 0.", InvalidDivideSize);
    if (inputSize < divideSize) {
        std::wcout << L"No need to split." << std::endl;
        throw SundrixError("No need to divide.", NoNeedToDivide);
    }
}

// Refuses recovery files that the divide can not have: more than its pieces,
// or a set of more input slices than PAR2 numbers.
void CheckRecoveryCount(std::uint32_t recoveryCount, std::uint64_t inputSize, std::uint64_t divideSize) {
    if (recoveryCount == 0) return;
    const std::uint64_t pieces = inputSize / divideSize + (inputSize % divideSize != 0);
    if (recoveryCount > pieces) {
        std::wcout << L"Invalid number of recovery files: " << recoveryCount << L" (a whole number from 1 to the "
                   << L"number of pieces, " << pieces << L")." << std::endl;
        throw SundrixError("File error.", GeneralError);
    }
    const std::uint64_t slices = InputSliceCountOfDivide(inputSize, divideSize);
    if (slices > kLargestInputSliceCount) {
        std::wcout << L"The recovery files can not cover " << slices << L" slices (PAR2 numbers at most "
                   << kLargestInputSliceCount << L"); choose a larger divide size." << std::endl;
        throw SundrixError("File error.", GeneralError);
    }
}
}  // namespace

int FileDivider::Prepare(const wchar_t* inputPath, const wchar_t* outputFolder, std::uint64_t divideSize) {
    PlatformFileIO_Factory files;
    return PrepareWith(files, inputPath, outputFolder, divideSize);
}

int FileDivider::PrepareWith(FileIO_Factory& files, const wchar_t* inputPath, const wchar_t* outputFolder,
                             std::uint64_t divideSize) {
    const std::wstring input(inputPath);
    const fs::path nativeInput = ToNativePath(input);

    // Input checks. A query that fails for another reason than a missing
    // path throws filesystem_error, which the caller reports.
    if (!fs::exists(nativeInput)) throw SundrixError("File not Found", InputNotFound);
    if (fs::is_directory(nativeInput)) throw SundrixError("Name is not filename.", InputIsDirectory);
    // By name here only to tell which refusal applies; the plan takes the
    // size of the file it opens below.
    CheckInputSize(fs::file_size(nativeInput), divideSize);
    // Every output is named after the input, and the join script must be
    // able to quote that name; refuse before anything is created.
    const std::wstring name = PathRules::Native().FileName(input);
    if (!JoinScript::IsSafeName(name)) {
        std::wcout << L"The input file name holds a double quote or a control character; the join script can not name it."
                   << std::endl;
        throw SundrixError("File error.", GeneralError);
    }
    // On Windows a name may hold an unpaired surrogate, which UTF-8 can not
    // carry: the script and the sums file would name another file.
    std::string utf8;
    if (!WideToUtf8Exactly(name, utf8)) {
        std::wcout << L"The input file name holds an unpaired surrogate, which the join script and the sums file can not "
                      L"store (an unusable file name); rename the input file first."
                   << std::endl;
        throw SundrixError("File error.", GeneralError);
    }
    // The script's last line would rebuild the input over the script itself
    // (cmd goes on reading a batch file that changed under it) or over the
    // checksum or sums file.
    if (NamedLikeItsOwnOutput(name, {L"bat", L"md5", L"sha256"})) {
        std::wcout << L"The input file has the name of its own join script, checksum file or sums file (" << QuotedForMessage(name)
                   << L"), which the join would overwrite; rename the input file first." << std::endl;
        throw SundrixError("File error.", GeneralError);
    }
    // The same for the recovery index, which the script would rebuild the
    // input over.
    if (recoveryCount > 0 && NamedLikeItsOwnOutput(name, {L"par2"})) {
        std::wcout << L"The input file has the name of its own recovery index (" << QuotedForMessage(name)
                   << L"), which the join would overwrite; rename the input file first." << std::endl;
        throw SundrixError("File error.", GeneralError);
    }
    // The run reads this open file, so that its size here is the size it
    // copies and hashes (a file replaced or written to after this shows in
    // its stamps and its end: engine/CopyPipeline.h). Opened before anything
    // is created: an input that can not be read would fail the run after its
    // join script was written, and that script would block every later run.
    try {
        this->input.reset(files.Create(ReadBinary, inputPath));
        inputSize = this->input->Size();
    } catch (const FileError& e) {
        std::wcout << L"The input file can not be read: " << AnsiToWide(e.what()) << std::endl;
        // Gone since the checks above: the same as missing from the start.
        if (FileErrorToResult(e.code) == InputNotFound) throw SundrixError("File not Found", InputNotFound);
        throw SundrixError("File error.", GeneralError);
    }
    CheckInputSize(inputSize, divideSize);
    CheckRecoveryCount(recoveryCount, inputSize, divideSize);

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
            piecePaths.push_back(PieceName(base, k));
        }
        checksumPath = rules.ReplaceExtension(base, L"md5");
        joinScriptPath = rules.ReplaceExtension(base, L"bat");
        sumsPath = rules.ReplaceExtension(base, L"sha256");
        if (recoveryCount > 0) {
            recoveryIndexPath = rules.ReplaceExtension(base, L"par2");
            const std::wstring stem = recoveryIndexPath.substr(0, recoveryIndexPath.size() - 5);  // without ".par2"
            const auto slicesPerVolume = static_cast<std::uint32_t>(SliceCount(divideSize, SliceSizeForPiece(divideSize)));
            for (std::uint32_t volume = 0; volume < recoveryCount; ++volume) {
                recoveryVolumePaths.push_back(RecoveryVolumeName(stem, volume, slicesPerVolume, recoveryCount));
            }
        }
    } catch (const fs::filesystem_error& e) {
        std::wcout << EscapedForMessage(FileSystemMessageToWide(e.what())) << std::endl;
        throw SundrixError("Filesystem error..", FilesystemError);
    } catch (...) {
        throw SundrixError("File error.", GeneralError);
    }
    return Success;
}

int FileDivider::CheckOutputs() {
    // A link counts as there, even one that leads nowhere: creating the
    // output would fail on it, after the outputs before it were written.
    for (const std::wstring& piece : piecePaths) {
        if (PathTaken(piece)) throw SundrixError("Output file exists.", OutputExists);
    }
    if (PathTaken(joinScriptPath) || PathTaken(checksumPath) || PathTaken(sumsPath)) {
        throw SundrixError("Output file exists.", OutputExists);
    }
    // The recovery files are written under temporary names first
    // (engine/divide/WholeFiles.h); one left by an interrupted run is there.
    std::vector<std::wstring> recoveryPaths = recoveryVolumePaths;
    if (recoveryCount > 0) recoveryPaths.push_back(recoveryIndexPath);
    for (const std::wstring& path : recoveryPaths) {
        if (PathTaken(path) || PathTaken(WholeFiles::TemporaryPath(path))) {
            throw SundrixError("Output file exists.", OutputExists);
        }
    }
    return Success;
}
