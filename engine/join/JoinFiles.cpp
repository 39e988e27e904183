/*
 * Turns failures of the file layer into refusals that name the file concerned. OpenRegularOrRefuse
 * hands a caught FileError to RefusalToOpen, which picks the wording and result code;
 * RethrowNamingWriteFailure does the like for a failed write.
 */
#include "engine/join/JoinFiles.h"

#include <filesystem>
#include <iostream>

#include "engine/FileNameRules.h"
#include "engine/ResultCode.h"
#include "fileio/Links.h"
#include "fileio/NativePath.h"
#include "fileio/TextConversion.h"

namespace fs = std::filesystem;

void WriteJoinLine(const std::wstring& text) { std::wcout << text << std::endl; }

bool NameTaken(const std::wstring& path) {
    std::error_code ignored;
    return IsLink(path) || fs::exists(fs::symlink_status(ToNativePath(path), ignored));
}

JoinRefusal RefusalToOpen(const std::wstring& what, const std::wstring& path, const FileError& error) {
    const std::wstring lead = what + L" " + QuotedForMessage(path);
    if (error.code == 3) return {lead + L" was not found.", InputNotFound};
    // Only code 9 goes on to the checks below, which look at the path again because the code alone
    // does not tell a link, a folder and a device apart.
    if (error.code != 9) return {lead + L" can not be read: " + AnsiToWide(error.what()), GeneralError};
    if (IsLink(path)) return {lead + L" is a link; Sundrix reads only files in the join script's folder.", UnreadableScript};
    std::error_code ignored;
    if (fs::is_directory(fs::symlink_status(ToNativePath(path), ignored))) return {lead + L" is not a file.", InputNotFound};
    return {lead + L" is not a file but a device, pipe or socket; Sundrix reads only files.", UnreadableScript};
}

std::unique_ptr<FileIO_IF> OpenRegularOrRefuse(FileIO_Factory& files, const std::wstring& what, const std::wstring& path) {
    try {
        return std::unique_ptr<FileIO_IF>(files.OpenRegular(path.c_str()));
    } catch (const FileError& error) {
        throw RefusalToOpen(what, path, error);
    }
}

void RethrowNamingWriteFailure(const std::wstring& what, const std::wstring& folder, const FileError& error) {
    // A bare throw passes on the exception being handled, its type kept; outside a catch it would
    // end the program.
    if (std::string(error.what()) != DescriptorText::WriteFailed) throw;
    std::error_code failed;
    // An empty folder becomes ".", since an empty path names nothing to ask about. If the query
    // fails, the message simply gives no cause.
    const fs::space_info room = fs::space(folder.empty() ? fs::path(".") : ToNativePath(folder), failed);
    const bool full = !failed && room.available == 0;
    throw JoinRefusal{L"Writing " + what + L" failed" + (full ? L": No space left on device." : L"."),
                      FileErrorToResult(error.code)};
}
