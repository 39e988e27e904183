// The ordered-table lookup behind the open modes, error numbers and code
// translations: front to back over all rows but the last, which is the
// default.
#include "base/LookupTable.h"

#include <gtest/gtest.h>

#include <string>

namespace {
struct Row {
    int key;
    const char* value;
};
constexpr Row kRows[] = {{3, "three"}, {1, "first one"}, {1, "second one"}, {9, "default"}};
}  // namespace

TEST(LookupTable, FindsTheFirstMatchingRowElseTheLast) {
    const struct {
        int key;
        std::string value;
    } cases[] = {
        {3, "three"}, {1, "first one"}, {9, "default"}, {0, "default"}, {-1, "default"}, {100, "default"},
    };
    for (const auto& c : cases) EXPECT_EQ(FindRowOrLast(kRows, &Row::key, c.key).value, c.value) << "key " << c.key;
}

TEST(LookupTable, ShortTablesStillEndInTheirDefault) {
    constexpr Row rows[] = {{1, "one"}, {2, "default"}};
    EXPECT_STREQ(FindRowOrLast(rows, &Row::key, 1).value, "one");
    EXPECT_STREQ(FindRowOrLast(rows, &Row::key, 2).value, "default");
    constexpr Row onlyDefault[] = {{5, "default"}};
    EXPECT_STREQ(FindRowOrLast(onlyDefault, &Row::key, 7).value, "default");
    static_assert(FindRowOrLast(rows, &Row::key, 1).key == 1, "usable at compile time");
}
