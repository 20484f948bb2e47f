// Defaults and range checks of the four functions.
#include "test_support.h"

#include <gtest/gtest.h>

namespace skalora::awarp::testing {
namespace {

// Checks how the Resolve functions turn optional arguments into complete parameters, and when they
// throw ParameterError instead; no picture is processed. The first tests read the resolved values
// for unset, partly set and extreme arguments. The table of error cases then drives one
// parameterised test, which runs each stored call and compares the whole message. With and Sharpen
// keep the table rows short by starting from unset arguments and changing just what a row names.
TEST(WarpSharpParamsTest, DefaultsFollowTypeAndDepth) {
    const WarpSharpParams d = ResolveWarpSharp({}, false);
    EXPECT_EQ(d.thresh, 128);
    EXPECT_EQ(d.blur, 2);
    EXPECT_EQ(d.type, 0);
    EXPECT_EQ(d.depth, 16);
    EXPECT_EQ(d.chroma, 4);
    EXPECT_EQ(d.depth_c, 16);

    WarpSharpArgs args;
    args.type = 1;
    // With type 1 the unset blur resolves to 3 instead of 2, and the unset depth_c follows depth,
    // here to -7 rather than to the default 16.
    args.depth = -7;
    const WarpSharpParams t1 = ResolveWarpSharp(args, false);
    EXPECT_EQ(t1.blur, 3);
    EXPECT_EQ(t1.depth_c, -7);

    // An explicit depthC of 0 is what the caller asked for: chroma without displacement.
    args.depth_c = 0;
    // args still holds depth -7, so a result of 0 shows that an explicit zero is told apart from
    // an unset value.
    EXPECT_EQ(ResolveWarpSharp(args, false).depth_c, 0);

    // Stage-function defaults differ from aWarpSharp2's.
    EXPECT_EQ(ResolveSobel({}, false).chroma, 1);
    EXPECT_EQ(ResolveBlur({}, false).type, 1);
    EXPECT_EQ(ResolveBlur({}, false).blur, 3);
    // The fields are blur, type and chroma in that order. Giving type 0 while blur stays unset
    // moves the blur default from 3 to 2.
    EXPECT_EQ(ResolveBlur({{}, 0, {}}, false).blur, 2);
    EXPECT_EQ(ResolveWarp({}, false).depth, 3);
    EXPECT_EQ(ResolveWarp({}, false).depth_c, 3);
    EXPECT_EQ(ResolveWarp({}, false).chroma, 4);
}

TEST(WarpSharpParamsTest, EdgesOfTheRangesAreAccepted) {
    WarpSharpArgs args;
    args.thresh = 255;
    // Blur has a lower limit but no upper one in its message. The value is not compared below; it
    // just has to pass without a throw.
    args.blur = 100;
    args.type = 1;
    args.depth = -128;
    args.depth_c = 127;
    args.chroma = 6;
    args.cplace = "mpeg2";
    const WarpSharpParams p = ResolveWarpSharp(args, false);
    EXPECT_EQ(p.thresh, 255);
    EXPECT_EQ(p.depth, -128);
    EXPECT_EQ(p.depth_c, 127);
    EXPECT_EQ(p.chroma, 6);
}

// The name becomes part of the gtest test name, so it must be unique in the table and use only
// letters and digits. The message is compared in full, including the function name and the
// rejected value.
struct ErrorCase {
    const char* name;
    std::function<void()> call;
    const char* message;
};

class ParameterErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ParameterErrorTest, NamesFunctionAndParameter) {
    try {
        // Only ParameterError is caught. Any other exception type escapes to gtest, which reports
        // the test as failed.
        GetParam().call();
        FAIL() << "no error";
    } catch (const ParameterError& e) {
        EXPECT_STREQ(e.what(), GetParam().message);
    }
}

WarpSharpArgs With(std::function<void(WarpSharpArgs&)> set) {
    WarpSharpArgs a;
    set(a);
    return a;
}

// The resolved parameters are dropped, because the table rows are interested in the throw alone.
void Sharpen(std::function<void(WarpSharpArgs&)> set) {
    ResolveWarpSharp(With(std::move(set)), false);
}

// Most rows break one parameter. The huge threshold is 2^32 + 128: cut to 32 bits it would become
// the valid 128, so the check has to see the full 64-bit value. The greyscale row shows that
// chroma is checked even when there are no chroma planes to apply it to.
const ErrorCase kErrors[] = {
    {"ThreshHigh", [] { Sharpen([](auto& a) { a.thresh = 256; }); },
     "aWarpSharp2: thresh must be between 0 and 255 (got 256)"},
    {"ThreshNegative", [] { Sharpen([](auto& a) { a.thresh = -1; }); },
     "aWarpSharp2: thresh must be between 0 and 255 (got -1)"},
    {"Type", [] { Sharpen([](auto& a) { a.type = 2; }); },
     "aWarpSharp2: type must be between 0 and 1 (got 2)"},
    {"BlurNegative", [] { Sharpen([](auto& a) { a.blur = -1; }); },
     "aWarpSharp2: blur must be 0 or more (got -1)"},
    {"DepthHigh", [] { Sharpen([](auto& a) { a.depth = 128; }); },
     "aWarpSharp2: depth must be between -128 and 127 (got 128)"},
    {"DepthLow", [] { Sharpen([](auto& a) { a.depth = -129; }); },
     "aWarpSharp2: depth must be between -128 and 127 (got -129)"},
    {"DepthC", [] { Sharpen([](auto& a) { a.depth_c = 300; }); },
     "aWarpSharp2: depthC must be between -128 and 127 (got 300)"},
    {"Chroma", [] { Sharpen([](auto& a) { a.chroma = 7; }); },
     "aWarpSharp2: chroma must be between 0 and 6 (got 7)"},
    {"ChromaCheckedEvenForGreyscale",
     [] { ResolveWarpSharp(With([](auto& a) { a.chroma = -1; }), true); },
     "aWarpSharp2: chroma must be between 0 and 6 (got -1)"},
    {"HugeValueIsNotTruncated", [] { Sharpen([](auto& a) { a.thresh = 4294967424LL; }); },
     "aWarpSharp2: thresh must be between 0 and 255 (got 4294967424)"},
    {"ThreshCheckedBeforeType",
     [] {
         Sharpen([](auto& a) {
             // Both values are out of range and type is assigned first, yet thresh must be the one
             // reported. This pins the order of the checks, not the order of assignment.
             a.type = 5;
             a.thresh = 999;
         });
     },
     "aWarpSharp2: thresh must be between 0 and 255 (got 999)"},
    {"DepthCheckedBeforeChroma",
     [] {
         Sharpen([](auto& a) {
             a.chroma = 9;
             a.depth = 999;
         });
     },
     "aWarpSharp2: depth must be between -128 and 127 (got 999)"},
    {"SobelThresh",
     [] {
         ResolveSobel({300, {}}, false);
     },
     "aSobel: thresh must be between 0 and 255 (got 300)"},
    {"BlurType",
     [] {
         ResolveBlur({{}, 3, {}}, false);
     },
     "aBlur: type must be between 0 and 1 (got 3)"},
    {"BlurPasses",
     [] {
         ResolveBlur({-2, {}, {}}, false);
     },
     "aBlur: blur must be 0 or more (got -2)"},
    {"WarpDepth",
     [] {
         ResolveWarp({-200, {}, {}, {}}, false);
     },
     "aWarp: depth must be between -128 and 127 (got -200)"},
    {"WarpChroma",
     [] {
         // Chroma is the second field here, after depth, matching the order of aWarp's script
         // arguments.
         ResolveWarp({{}, 8, {}, {}}, false);
     },
     "aWarp: chroma must be between 0 and 6 (got 8)"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ParameterErrorTest, ::testing::ValuesIn(kErrors),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace skalora::awarp::testing
