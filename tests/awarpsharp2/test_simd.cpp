// Every SIMD target this processor runs against the scalar reference, bit for bit, on random
// planes of awkward sizes and alignments.
#include "test_support.h"

#include <gtest/gtest.h>

namespace skalora::awarp::testing {
namespace {

struct Size {
    int32_t width, height;
};

// The widths lie below, just above and well past the usual 16, 32 and 64 byte vectors, for example
// 13, 17, 37 and 67, so the columns left over after the last full vector are tested too. The 1x1
// plane has no neighbour in any direction.
const Size kSizes[] = {{1, 1},   {2, 3},   {3, 2},    {4, 5},   {5, 13},  {13, 12},  {17, 7},
                       {37, 29}, {67, 45}, {131, 17}, {263, 9}, {300, 3}, {97, 131}, {40, 200}};

// Each comparison runs once per available target. The forced target is state outside the fixture,
// which FastExec() runs then pick up, so these tests must not share a process with others running
// at the same time.
class SimdTest : public ::testing::TestWithParam<SimdTarget> {
protected:
    void SetUp() override { ForceSimdTarget(GetParam().id); }
    // Runs after a failed ASSERT as well, so a failing target does not stay forced for the tests
    // that follow.
    void TearDown() override { ForceSimdTarget(0); }
};

// Guards the comparisons below: if forcing had no effect, they would all pass on one and the same
// target.
TEST_P(SimdTest, DispatchRunsTheForcedTarget) {
    EXPECT_EQ(ActiveSimdTargetName(), GetParam().name);
}

TEST_P(SimdTest, EdgeMaskAgrees) {
    for (const Size s : kSizes) {
        for (int thresh : {0, 37, 128, 255}) {
            OwnedPlane src(s.width, s.height, 3);
            FillPhotoLike(src, s.width * 31 + thresh);
            OwnedPlane a(s.width, s.height);
            // The skews 3, 0 and 1 give source and outputs different offsets in their buffers.
            // Samples() leaves the padding out, so the results still compare one to one.
            OwnedPlane b(s.width, s.height, 1);
            EdgeMask(src.view(), a.view(), thresh, ScalarExec());
            EdgeMask(src.view(), b.view(), thresh, FastExec());
            ASSERT_EQ(a.Samples(), b.Samples()) << s.width << "x" << s.height << " " << thresh;
        }
    }
}

TEST_P(SimdTest, BlurAgrees) {
    for (const Size s : kSizes) {
        for (int type : {0, 1}) {
            OwnedPlane a(s.width, s.height, 2);
            FillNoise(a, s.height * 17 + type);
            // BlurMask works in place, so the copy has to be taken before the first call.
            // Otherwise the fast kernels would start from a mask already blurred.
            OwnedPlane b = a;
            BlurMask(a.view(), type, 2, ScalarExec());
            BlurMask(b.view(), type, 2, FastExec());
            ASSERT_EQ(a.Samples(), b.Samples()) << s.width << "x" << s.height << " " << type;
        }
    }
}

// Random masks reach every displacement, including those clamped at each border; gentle ones
// keep most displacements under a pixel, with the odd larger one in between.
TEST_P(SimdTest, WarpAgrees) {
    for (const Size s : kSizes) {
        for (int depth : {-128, -33, -1, 0, 1, 2, 18, 127}) {
            for (bool gentle : {false, true}) {
                OwnedPicture src(s.width, s.height, 3, 1);
                for (int p = 0; p < 3; ++p) {
                    // The seed can be negative, as for width 1 and depth -128, where plane 0 gets
                    // -127. It then wraps to a large unsigned value, which is just as repeatable.
                    FillNoise(src.plane(p), p * 1000 + s.width + depth);
                }
                OwnedPlane mask(s.width, s.height);
                FillNoise(mask, s.width * s.height + depth);
                if (gentle) {
                    // Fill may read the mask it is writing, because each sample is read just
                    // before it is replaced. A 7 becomes 210, while 200 becomes 100 + 200 % 13 =
                    // 105, so about one sample in 32 leaves the narrow band from 100 to 112.
                    mask.Fill([&](int32_t x, int32_t y) {
                        const int v = mask.at(x, y);
                        return v < 8 ? v * 30 : 100 + v % 13;
                    });
                }
                OwnedPicture a(s.width, s.height, 3);
                OwnedPicture b(s.width, s.height, 3, 2);
                Plane from[3], to_a[3], to_b[3];
                for (int p = 0; p < 3; ++p) {
                    from[p] = src.plane(p).view();
                    to_a[p] = a.plane(p).view();
                    to_b[p] = b.plane(p).view();
                }
                Warp(from, to_a, 3, mask.view(), depth, ScalarExec());
                Warp(from, to_b, 3, mask.view(), depth, FastExec());
                for (int p = 0; p < 3; ++p) {
                    ASSERT_EQ(a.plane(p).Samples(), b.plane(p).Samples())
                        << s.width << "x" << s.height << " depth " << depth << " plane " << p
                        << (gentle ? " gentle" : "");
                }
            }
        }
    }
}

TEST_P(SimdTest, WholeFilterAgrees) {
    for (const Size s : kSizes) {
        for (int chroma : {3, 4}) {
            OwnedPicture src(s.width, s.height, 3, 3);
            for (int p = 0; p < 3; ++p) {
                FillPhotoLike(src.plane(p), p + s.width);
            }
            WarpSharpArgs args;
            args.depth = 18;
            args.chroma = chroma;
            // The parameters are resolved once and shared, so a difference can only come from the
            // kernels.
            const WarpSharpParams params = ResolveWarpSharp(args, false);
            OwnedPicture a(s.width, s.height, 3);
            OwnedPicture b(s.width, s.height, 3);
            WarpSharp(src.view(), a.view(), params, ScalarExec());
            WarpSharp(src.view(), b.view(), params, FastExec());
            for (int p = 0; p < 3; ++p) {
                ASSERT_EQ(a.plane(p).Samples(), b.plane(p).Samples())
                    << s.width << "x" << s.height << " chroma " << chroma << " plane " << p;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, SimdTest, ::testing::ValuesIn(AvailableSimdTargets()),
                         [](const auto& info) { return info.param.name; });

} // namespace
} // namespace skalora::awarp::testing
