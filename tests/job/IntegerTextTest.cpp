/*
 * Checks how `integerOrZero` reads text as a signed 32-bit integer, with one table row per text.
 * Zero stands both for a real zero and for text that is refused, so the result alone cannot tell
 * them apart.
 */
#include "job/IntegerText.h"

#include <gtest/gtest.h>

namespace {

struct IntegerCase {
    const char* text;
    std::int32_t expected; // 0 also for "not a number"
};

class IntegerTextTest : public testing::TestWithParam<IntegerCase> {};

TEST_P(IntegerTextTest, ReadsLikeTheFieldsDo) {
    EXPECT_EQ(skalora::job::integerOrZero(GetParam().text), GetParam().expected)
        << '"' << GetParam().text << '"';
}

// Leading spaces pass, but a tab or a trailing space does not. Hexadecimal digits fill the 32 bits
// as a pattern, so `$FFFFFFFF` is -1, while the decimal 2147483648 is out of range and gives 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, IntegerTextTest,
    testing::Values(IntegerCase{"640", 640}, IntegerCase{"0640", 640}, IntegerCase{"", 0},
                    IntegerCase{"   12", 12}, IntegerCase{"12 ", 0}, IntegerCase{"1 2", 0},
                    IntegerCase{"+7", 7}, IntegerCase{"-7", -7}, IntegerCase{"- 7", 0},
                    IntegerCase{"$1F", 31}, IntegerCase{"x1f", 31}, IntegerCase{"X10", 16},
                    IntegerCase{"0x10", 16}, IntegerCase{"0X10", 16}, IntegerCase{"-$10", -16},
                    IntegerCase{"$", 0}, IntegerCase{"0x", 0}, IntegerCase{"$FFFFFFFF", -1},
                    IntegerCase{"$100000000", 0}, IntegerCase{"2147483647", 2147483647},
                    IntegerCase{"2147483648", 0}, IntegerCase{"-2147483648", INT32_MIN},
                    IntegerCase{"-2147483649", 0}, IntegerCase{"99999999999999999999", 0},
                    IntegerCase{"1.5", 0}, IntegerCase{"\t5", 0}, IntegerCase{"abc", 0}));

} // namespace
