// POSIX console output: text in the locale's encoding on file descriptor 1.
#include <cerrno>
#include <climits>
#include <clocale>
#include <cwchar>
#include <stdexcept>
#include <string>
#include <unistd.h>


#include "cli/ConsoleOutput.h"
#include "fileio/TextConversion.h"
#include "fileio/posix/Utf8.h"

std::locale PrepareUserLocale() {
    // An uninstalled locale leaves the C library in the C locale, where
    // output is written as UTF-8 (see EncodeForOutput).
    std::setlocale(LC_ALL, "");
    try {
        return std::locale("");
    } catch (const std::runtime_error&) {
        return std::locale::classic();  // LANG names a locale that is not installed
    }
}

namespace {
std::string EncodeForOutput(const std::wstring& text) {
    if (NarrowTextIsUtf8()) return EncodeUtf8(text);  // file-name bytes come out as they were
    std::string out;
    std::mbstate_t state{};
    char bytes[MB_LEN_MAX];
    for (wchar_t c : text) {
        const std::size_t length = std::wcrtomb(bytes, c, &state);
        if (length == static_cast<std::size_t>(-1)) {
            out += '?';
            state = std::mbstate_t{};
        } else {
            out.append(bytes, length);
        }
    }
    return out;
}
}  // namespace

void WriteStandardOutput(const std::wstring& text) {
    const std::string bytes = EncodeForOutput(text);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // nowhere to write to; the run goes on
        done += static_cast<std::size_t>(n);
    }
}
