// The parts of our window framework that need no window.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "gui/framework/DataExchange.h"
#include "gui/framework/Resources.h"

// Checks the integer parser and the string loader by their two results: the returned bool and the
// variable passed by reference. The two treat a failure differently: ParseInteger must leave the
// variable as it was, while LoadText must empty it.
TEST(ParseInteger, TakesOneDecimalIntegerBetweenBlanks) {
    const struct {
        std::wstring text;
        int value;
    } cases[] = {
        {L"512", 512},   {L"0", 0},         {L"-1", -1},          {L"+7", 7},
        {L"  42\t", 42}, {L"0000012", 12},  {L"2147483647", INT_MAX}, {L"-2147483648", INT_MIN},
    };
    for (const auto& c : cases) {
        // No row expects 99, so a parser that returned true without storing would be caught.
        int value = 99;
        EXPECT_TRUE(ParseInteger(c.text, value)) << "text \"" << c.text << "\"";
        EXPECT_EQ(value, c.value) << "text \"" << c.text << "\"";
    }
}

TEST(ParseInteger, RefusesEverythingElseAndKeepsTheValue) {
    // 2147483648 and -2147483649 lie one step outside the range of int and must be refused, not
    // wrapped or clamped. The last text has full-width digits, which do not count as decimal
    // digits here.
    for (const std::wstring text : {L"", L" ", L"-", L"+", L"12abc", L"abc", L"1 2", L"1.5", L"0x10", L"2147483648",
                                    L"-2147483649", L"99999999999999999999999", L"１２"}) {
        int value = 99;
        EXPECT_FALSE(ParseInteger(text, value)) << "text \"" << text << "\"";
        EXPECT_EQ(value, 99) << "text \"" << text << "\"";
    }
}

TEST(LoadText, GivesEmptyAndFalseForAMissingString) {
    std::wstring text = L"left over";
    EXPECT_FALSE(LoadText(4242, text));  // the test program has no string table
    EXPECT_EQ(text, L"");
}
