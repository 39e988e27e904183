#pragma once
// The one rule that names the pieces of a file: "<destination>_<number>",
// numbered from 1 in decimal without leading zeros. The divider builds its
// piece names here, the join script and sums file readers check theirs, and
// the joiner finds a piece's destination and number.
#include <cstddef>
#include <string>

// The name (or path, when destination is one) of piece number (from 1).
std::wstring PieceName(const std::wstring& destination, std::size_t number);

// Splits name as PieceName writes it into destination and number; false,
// touching neither, for any other name (no "_", nothing before it, a number
// that is empty, has a leading zero, a non-digit or does not fit). Never
// throws but bad_alloc.
bool ParsePieceName(const std::wstring& name, std::wstring& destination, std::size_t& number);
