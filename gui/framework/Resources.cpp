#include "gui/framework/Resources.h"

bool LoadText(UINT id, std::wstring& text) {
    // With a buffer size of 0 the loader returns a pointer into the loaded
    // resource itself, so a string of any length comes back whole.
    const wchar_t* resource = nullptr;
    const int length = LoadStringW(GetModuleHandleW(nullptr), id, reinterpret_cast<LPWSTR>(&resource), 0);
    if (length <= 0 || resource == nullptr) {
        text.clear();
        return false;
    }
    text.assign(resource, static_cast<std::size_t>(length));
    return true;
}
