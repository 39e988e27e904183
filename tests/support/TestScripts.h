#pragma once
// Join scripts for tests: the script JoinScript writes for given pieces,
// and the divider's piece names.
#include <string>
#include <vector>

#include "engine/JoinScript.h"

// The script for target with the given pieces, as the divide run makes it.
inline std::string ScriptFor(const std::wstring& target, const std::vector<std::wstring>& pieces) {
    JoinScript script(target);
    for (const std::wstring& piece : pieces) script.AddPiece(piece.c_str());
    return script.ToUtf8();
}

// base + "_1" .. base + "_count", as the divider names pieces.
inline std::vector<std::wstring> NumberedPieces(const std::wstring& base, int count) {
    std::vector<std::wstring> pieces;
    for (int k = 1; k <= count; ++k) pieces.push_back(base + L"_" + std::to_wstring(k));
    return pieces;
}
