/*
 * Checks how a wanted size, given as a factor, one or both sides or a box, becomes the target size
 * for a particular picture, and how strictly the texts for it are read. One table gives worked
 * examples, while two further tests run through many small shapes to check rules that must hold
 * for each of them. The calculation has to agree with the window's size fields, so one test
 * compares it with the job functions that produce their texts. A calculated size may be zero;
 * isUsable() is what tells such a size from a valid one.
 */
#include "cli/SizeRequest.h"

#include "job/TargetSize.h"

#include <gtest/gtest.h>

namespace skalora::cli {
namespace {

// A request, the picture it is applied to and the size it must give; what names the row in a
// failure.
struct SizeCase {
    const char* what;
    SizeRequest request;
    int pictureWidth;
    int pictureHeight;
    TargetSize expected;
};

TEST(SizeRequest, TargetSizesFollowTheWindowsRounding) {
    // Halves go to the even neighbour: 3 * 1.5 = 4.5 gives 4 and 5 * 1.5 = 7.5 gives 8, where
    // ordinary rounding would give 5 for the first. A box takes the smaller of its two ratios: 640
    // x 480 in 1000 x 1000 has 1.5625 and 2.08, so the result is 1000 x 750.
    const SizeCase cases[] = {
        {"x2", SizeRequest::scale(2), 640, 480, {1280, 960}},
        {"x16 beyond five digits", SizeRequest::scale(16), 7000, 5000, {112000, 80000}},
        {"1.5 rounds half to even", SizeRequest::scale(1.5), 3, 5, {4, 8}},
        {"0.5 shrinks", SizeRequest::scale(0.5), 641, 481, {320, 240}},
        {"tiny factor rounds to nothing", SizeRequest::scale(0.001), 100, 100, {0, 0}},
        {"width alone keeps the aspect",
         SizeRequest::exact(100, std::nullopt),
         800,
         600,
         {100, 75}},
        {"height alone keeps the aspect",
         SizeRequest::exact(std::nullopt, 480),
         600,
         300,
         {960, 480}},
        // 11 / 1.5 = 7.33 -> 7, as the window's height field gives.
        {"width of a 3x2 picture", SizeRequest::exact(11, std::nullopt), 3, 2, {11, 7}},
        // 5 / 2 = 2.5 -> 2 (half to the even neighbour).
        {"height rounds half to even", SizeRequest::exact(5, std::nullopt), 2, 1, {5, 2}},
        {"both sides as given", SizeRequest::exact(123, 45), 800, 600, {123, 45}},
        {"fit a wide picture by height", SizeRequest::fit(1920, 1080), 640, 480, {1440, 1080}},
        {"fit a wide picture by width", SizeRequest::fit(1000, 1000), 640, 480, {1000, 750}},
        {"fit a tall picture", SizeRequest::fit(1920, 1080), 480, 640, {810, 1080}},
        {"fit may shrink", SizeRequest::fit(100, 100), 640, 480, {100, 75}},
        {"fit of the same shape", SizeRequest::fit(1280, 960), 640, 480, {1280, 960}},
        {"no picture size", SizeRequest::scale(2), 0, 480, {0, 0}},
    };
    for (const SizeCase& size : cases) {
        SCOPED_TRACE(size.what);
        // A picture without a width and a factor that is too small both give 0 x 0 here, not an
        // error.
        const TargetSize target = size.request.targetFor(size.pictureWidth, size.pictureHeight);
        EXPECT_EQ(target.width, size.expected.width);
        EXPECT_EQ(target.height, size.expected.height);
    }
}

TEST(SizeRequest, FitNeverExceedsTheBox) {
    for (int width = 1; width <= 40; ++width) {
        for (int height = 1; height <= 40; ++height) {
            // The first pair is spelled out so that the compiler can deduce the list's element
            // type. The boxes are wide, tall, very flat and one pixel wide, the last being where
            // rounding matters most.
            for (const auto& [boxWidth, boxHeight] : {std::pair{7, 5}, {5, 7}, {33, 10}, {1, 9}}) {
                const TargetSize target =
                    SizeRequest::fit(boxWidth, boxHeight).targetFor(width, height);
                // ASSERT stops at the first of the 6400 combinations that fails, and the message
                // names the picture's shape.
                ASSERT_LE(target.width, boxWidth) << width << "x" << height;
                ASSERT_LE(target.height, boxHeight) << width << "x" << height;
                // One side meets the box.
                ASSERT_TRUE(target.width == boxWidth || target.height == boxHeight);
            }
        }
    }
}

TEST(SizeRequest, OneSideMatchesTheWindowsFieldTexts) {
    // The window computes the other field from the typed one; both must agree on every shape.
    for (int width = 1; width <= 30; ++width) {
        for (int height = 1; height <= 30; ++height) {
            // Width divided by height, worked out once for each shape and used by the window's
            // functions in both directions.
            const double aspect = job::aspectRatio(width, height);
            for (const int typed : {1, 7, 100, 1001}) {
                const TargetSize byWidth =
                    SizeRequest::exact(typed, std::nullopt).targetFor(width, height);
                // Compared as text because the window's function returns the content of a field. A
                // different rounding would show up here as a different number.
                ASSERT_EQ(QString::number(byWidth.height),
                          job::heightTextForWidth(QString::number(typed), aspect));
                const TargetSize byHeight =
                    SizeRequest::exact(std::nullopt, typed).targetFor(width, height);
                ASSERT_EQ(QString::number(byHeight.width),
                          job::widthTextForHeight(QString::number(typed), aspect));
            }
        }
    }
}

TEST(SizeRequest, UsableSizesArePositiveAndFitThirtyTwoBits) {
    EXPECT_TRUE((TargetSize{1, 1}.isUsable()));
    EXPECT_TRUE((TargetSize{2147483647, 1}.isUsable()));
    EXPECT_FALSE((TargetSize{0, 5}.isUsable()));
    EXPECT_FALSE((TargetSize{5, 0}.isUsable()));
    // One more than the largest signed 32-bit number. TargetSize can hold it, so a size that is
    // too large can be recognised instead of wrapping round.
    EXPECT_FALSE((TargetSize{2147483648, 1}.isUsable()));
}

TEST(SizeRequest, TextsAreReadStrictly) {
    EXPECT_EQ(parseScaleFactor("2"), 2.0);
    EXPECT_EQ(parseScaleFactor("1,5"), 1.5);
    EXPECT_EQ(parseScaleFactor("1.5"), 1.5);
    EXPECT_EQ(parseScaleFactor(".5"), 0.5);
    EXPECT_EQ(parseScaleFactor("2147483647"), 2147483647.0);
    // No sign, exponent, space or second decimal sign is accepted. The last text is only half
    // above the limit, so the limit must be compared before any rounding.
    for (const char* bad :
         {"", "0", "0.0", "-1", "1e3", "2x", "x2", " 2", "1,5,5", "inf", "2147483647.5"})
        EXPECT_FALSE(parseScaleFactor(bad)) << bad;
    EXPECT_EQ(parseSideLength("640"), 640);
    // Digits only: a plus sign, a trailing space and hexadecimal are refused, as is the first
    // number beyond 32 bits.
    for (const char* bad : {"", "0", "+5", "-5", "5 ", "$10", "0x10", "2147483648"})
        EXPECT_FALSE(parseSideLength(bad)) << bad;
    EXPECT_EQ(parseBox("1920x1080"), (TargetSize{1920, 1080}));
    // Exactly two sides are needed, and both must be valid: "0x5" is a box with width 0, not a
    // hexadecimal number.
    for (const char* bad : {"1920", "x1080", "1920x", "1920x1080x1", "0x5", "a x b"})
        EXPECT_FALSE(parseBox(bad)) << bad;
}

} // namespace
} // namespace skalora::cli
