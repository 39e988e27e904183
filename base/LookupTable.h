#pragma once
// Small fixed tables (open modes, error numbers, code translations) are
// ordered arrays of rows. A key is searched front to back among all rows but
// the last; the last row answers every key that has no row of its own, so a
// lookup is total and the default sits in the table beside the rest.
#include <cstddef>

// Returns the first row before the last whose keyField equals key, or the
// last row when there is none. Never throws.
template <class Row, std::size_t Count, class Field, class Key>
constexpr const Row& FindRowOrLast(const Row (&rows)[Count], Field Row::*keyField, const Key& key) {
    static_assert(Count >= 1, "a lookup table needs at least its default row");
    for (std::size_t index = 0; index + 1 < Count; ++index) {
        if (rows[index].*keyField == key) return rows[index];
    }
    return rows[Count - 1];
}
