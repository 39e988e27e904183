#pragma once
// The system's open-file dialog.
#include <string>
#include <utility>
#include <vector>

#include "base/WindowsSupport.h"

#include <commdlg.h>  // the OFN_... flags

// A filter of the file-type list: its label and its pattern ("*.iso").
using FileFilter = std::pair<std::wstring, std::wstring>;

// Shows the Explorer-style open-file dialog owned by owner, with the OFN_...
// flags given, the filters in order, and path (bufferSize characters, the
// initial name) to receive the chosen path. Returns whether a file was
// chosen; on false path is left as it was.
bool ShowOpenFileDialog(HWND owner, DWORD flags, const std::vector<FileFilter>& filters, wchar_t* path,
                        DWORD bufferSize);
