#include "gui/framework/FileDialog.h"

bool ShowOpenFileDialog(HWND owner, DWORD flags, const std::vector<FileFilter>& filters, wchar_t* path,
                        DWORD bufferSize) {
    // The filter list is label, zero, pattern, zero, ..., ending in two zeros.
    std::wstring filterList;
    for (const FileFilter& filter : filters) {
        filterList += filter.first;
        filterList += L'\0';
        filterList += filter.second;
        filterList += L'\0';
    }
    filterList += L'\0';

    OPENFILENAMEW request{};
    request.lStructSize = sizeof request;
    request.hwndOwner = owner;
    request.lpstrFilter = filterList.c_str();
    request.nFilterIndex = 1;
    request.lpstrFile = path;
    request.nMaxFile = bufferSize;
    request.Flags = flags | OFN_EXPLORER | OFN_ENABLESIZING;

    // When the chosen path does not fit, the dialog fails and writes the
    // size it would need into the buffer: put the old contents back.
    const std::wstring initial(path, bufferSize);
    if (GetOpenFileNameW(&request)) return true;
    initial.copy(path, bufferSize);
    return false;
}
