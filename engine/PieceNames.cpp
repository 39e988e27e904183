/*
 * Builds and parses names such as "a_b_12", splitting at the last "_" so that the destination,
 * here "a_b", may hold underscores itself.
 */
#include "engine/PieceNames.h"

#include <limits>

std::wstring PieceName(const std::wstring& destination, std::size_t number) {
    return destination + L"_" + std::to_wstring(number);
}

bool ParsePieceName(const std::wstring& name, std::wstring& destination, std::size_t& number) {
    const std::size_t mark = name.rfind(L'_');
    if (mark == std::wstring::npos || mark == 0 || mark + 1 == name.size() || name[mark + 1] == L'0') return false;
    std::size_t value = 0;
    for (std::size_t i = mark + 1; i < name.size(); ++i) {
        const wchar_t c = name[i];
        if (c < L'0' || c > L'9') return false;
        const auto digit = static_cast<std::size_t>(c - L'0');
        // Tested before multiplying, because an unsigned overflow would wrap silently and yield a
        // wrong number.
        if (value > (std::numeric_limits<std::size_t>::max() - digit) / 10) return false;
        value = value * 10 + digit;
    }
    destination = name.substr(0, mark);
    number = value;
    return true;
}
