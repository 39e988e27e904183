#include "engine/RunGuard.h"

#include <filesystem>
#include <iostream>

#include "base/Errors.h"
#include "engine/FileNameRules.h"
#include "engine/ResultCode.h"
#include "fileio/PlatformFileIO.h"
#include "fileio/TextConversion.h"
#include "hash/PlatformHash.h"

int RunReportingFailures(const std::function<int()>& run) {
    try {
        try {
            return run();
        } catch (const FileError& e) {
            std::wcout << AnsiToWide(e.what()) << std::endl;
            return FileErrorToResult(e.code);
        } catch (const std::filesystem::filesystem_error& e) {
            // Its text holds the paths concerned, as typed or as read.
            std::wcout << EscapedForMessage(FileSystemMessageToWide(e.what())) << std::endl;
            return GeneralError;
        } catch (const SundrixError& e) {
            return e.code;
        }
    } catch (...) {
        // Memory exhaustion, a failed narrow_cast, or a message that could
        // not be converted inside a handler above.
        return GeneralError;
    }
}

int RunOnPlatform(const std::function<int(FileIO_Factory&, Hash_Factory&)>& runWith) {
    try {
        PlatformFileIO_Factory files;
        PlatformHash_Factory hashes;
        return runWith(files, hashes);
    } catch (...) {
        return GeneralError;  // the factories themselves could not be made
    }
}
