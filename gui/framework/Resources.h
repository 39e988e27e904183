#pragma once
// Texts from the program's own string table. The system's resource loader
// picks the language (the user's display language, else the first present);
// the program never names one.
#include <string>

#include "base/WindowsSupport.h"
#include "gui/framework/FrameworkStringIds.h"

// Loads string id into text. Returns false, leaving text empty, when the
// string table has no such (non-empty) string.
bool LoadText(UINT id, std::wstring& text);
