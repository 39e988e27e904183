#include "engine/ResultCode.h"

#include <utility>

#include "base/LookupTable.h"

namespace {
using FileErrorResult = std::pair<std::int32_t, std::int32_t>;  // (file error code, result code)

// The last pair is the default.
constexpr FileErrorResult kFileErrorResults[] = {
    {1, InputIsDirectory}, {2, OutputExists}, {3, InputNotFound}, {4, CannotCreateFile},
    {5, DiskFull},         {6, InputEmpty},   {8, GeneralError},
};
}  // namespace

std::int32_t FileErrorToResult(std::int32_t fileErrorCode) {
    return FindRowOrLast(kFileErrorResults, &FileErrorResult::first, fileErrorCode).second;
}
