#include "engine/ResultCode.h"

#include <iterator>
#include <utility>

namespace {
// (file error code, result code); the last pair is the default.
constexpr std::pair<std::int32_t, std::int32_t> kFileErrorResults[] = {
    {1, InputIsDirectory}, {2, OutputExists}, {3, InputNotFound}, {4, CannotCreateFile},
    {5, DiskFull},         {6, InputEmpty},   {8, GeneralError},
};
}  // namespace

std::int32_t FileErrorToResult(std::int32_t fileErrorCode) {
    const auto last = std::prev(std::end(kFileErrorResults));
    for (auto row = std::begin(kFileErrorResults); row != last; ++row) {
        if (row->first == fileErrorCode) return row->second;
    }
    return last->second;
}
