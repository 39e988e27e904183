/*
 * Translates inner error codes into FileError codes by table, and checks names and counts ahead of
 * the system calls.
 */
#include "fileio/DescriptorIO.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "base/Errors.h"
#include "base/LookupTable.h"

namespace {
using CodeTranslation = std::pair<std::int32_t, std::int32_t>;  // (inner code, FileError code)

// The last pair is the default.
constexpr CodeTranslation kFileErrorCodes[] = {
    {DescriptorError::NoAccess, 4}, {DescriptorError::AlreadyExists, 2}, {DescriptorError::NotFound, 3},
    {DescriptorError::NullName, 6}, {DescriptorError::EmptyName, 7},     {DescriptorError::NotRegular, 9}, {DescriptorError::Failed, 8},
};
}  // namespace

std::int32_t ToFileErrorCode(std::int32_t descriptorErrorCode) {
    // An unlisted code, say 42, ends at the last row and gives 8, so Failed must stay last.
    return FindRowOrLast(kFileErrorCodes, &CodeTranslation::first, descriptorErrorCode).second;
}

void RefuseUnnamedFile(const wchar_t* name) {
    if (name == nullptr) throw FileError(DescriptorText::NullName, 6);
    // Dereferences name, so the null test must come first.
    if (name[0] == L'\0') throw FileError(DescriptorText::EmptyName, 7);
}

std::uint32_t ClampedCount(std::uint32_t count) {
    // 3,000,000,000 becomes 2,147,483,647, which a signed result still holds.
    return std::min<std::uint32_t>(count, std::numeric_limits<std::int32_t>::max());
}
