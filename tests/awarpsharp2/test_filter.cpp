// Properties of the whole filter and its chroma modes.
#include "test_support.h"

#include <gtest/gtest.h>

namespace skalora::awarp::testing {
namespace {

// Checks WarpSharp on small made-up pictures. A test builds an OwnedPicture, resolves its
// settings, runs the filter or its stages, and usually compares samples exactly: with the source,
// with a mirrored or differently split run, or with the result put together from the separate
// stages. FilterTest supplies the kernel choice, so each test runs once per kernel. Both sides of
// the usual 37 x 29 picture are odd, which leaves columns over after whole vectors of eight or
// sixteen.
constexpr int32_t kW = 37;
constexpr int32_t kH = 29;

// depth_c stays at its default here, so the chroma depth is the one ResolveWarpSharp settles on.
// The final false stands for a picture with chroma; the greyscale test passes true.
WarpSharpParams Params(int thresh, int64_t blur, int type, int depth, int chroma) {
    WarpSharpArgs args;
    args.thresh = thresh;
    args.blur = blur;
    args.type = type;
    args.depth = depth;
    args.chroma = chroma;
    return ResolveWarpSharp(args, false);
}

// Luma with edges; chroma with edges elsewhere, so that a mode using the wrong mask shows.
OwnedPicture TexturedPicture() {
    OwnedPicture pic(kW, kH, 3);
    FillPhotoLike(pic.plane(0), 1);
    pic.plane(1).Fill([](int32_t x, int32_t y) { return (x / 4 + y / 3) % 2 ? 200 : 40; });
    pic.plane(2).Fill([](int32_t x, int32_t y) { return 30 + (x * x + 3 * y * y) % 190; });
    return pic;
}

OwnedPicture Sharpened(OwnedPicture& src, const WarpSharpParams& params, const Exec& exec) {
    OwnedPicture dst(src.view().width, src.view().height, src.view().plane_count, 3);
    WarpSharp(src.view(), dst.view(), params, exec);
    return dst;
}

OwnedPicture MirrorHorizontally(const OwnedPicture& src) {
    OwnedPicture out = src;
    for (int p = 0; p < 3; ++p) {
        const OwnedPlane& from = src.plane(p);
        // Column 0 takes column 36 and the reverse. The width and the three planes are fixed, so
        // this serves only full pictures of kW columns.
        out.plane(p).Fill([&](int32_t x, int32_t y) { return from.at(kW - 1 - x, y); });
    }
    return out;
}

class FilterTest : public ::testing::TestWithParam<KernelChoice> {
protected:
    Exec exec() const { return Exec{SerialFor(), GetParam()}; }
};

// A flat plane has no edges, so its mask is zero and nothing moves at any depth, the extremes -128
// and 127 included. The last row survives too: mixing v with an equal v above gives (v + 127v +
// 64) >> 7 = v.
TEST_P(FilterTest, FlatPictureIsUnchanged) {
    OwnedPicture src(kW, kH, 3);
    const int values[3] = {77, 130, 200};
    for (int p = 0; p < 3; ++p) {
        src.plane(p).Fill([&](int32_t, int32_t) { return values[p]; });
    }
    for (int depth : {2, 10, 18, -128, 127}) {
        for (int chroma = 0; chroma <= 6; ++chroma) {
            OwnedPicture dst = Sharpened(src, Params(128, 2, 0, depth, chroma), exec());
            EXPECT_EQ(dst.plane(0).Samples(), src.plane(0).Samples());
            // Mode 0 writes 128 into chroma, so its planes cannot match 130 and 200.
            if (chroma != 0) {
                EXPECT_EQ(dst.plane(1).Samples(), src.plane(1).Samples()) << chroma;
                EXPECT_EQ(dst.plane(2).Samples(), src.plane(2).Samples()) << chroma;
            }
        }
    }
}

// Depth 0 and thresh 0 leave every row but the last; the last moves 1/128 row up.
TEST_P(FilterTest, NoDisplacementChangesOnlyTheLastRow) {
    OwnedPicture src = TexturedPicture();
    // A last row far from the row above it exercises every rounding band of the rule.
    src.plane(0).Fill([&](int32_t x, int32_t y) {
        if (y == kH - 2) {
            return (x * 29) % 256;
        }
        return y == kH - 1 ? (x * 71 + 13) % 256 : src.plane(0).at(x, y);
    });
    // Two ways to stand still: depth 0 scales any mask to nothing, and thresh 0 caps the mask
    // itself at 0. Mode 4 sends all three planes through the warp.
    for (const WarpSharpParams& params : {Params(128, 2, 0, 0, 4), Params(0, 2, 0, 16, 4)}) {
        OwnedPicture dst = Sharpened(src, params, exec());
        for (int p = 0; p < 3; ++p) {
            for (int32_t y = 0; y < kH; ++y) {
                for (int32_t x = 0; x < kW; ++x) {
                    const int r = src.plane(p).at(x, kH - 1);
                    const int u = src.plane(p).at(x, kH - 2);
                    // In luma at x = 3, u = 87 and r = 226 give (87 + 28702 + 64) >> 7 = 225, one
                    // less than the source; at x = 0, u = 0 and r = 13 still give 13.
                    const int want = y < kH - 1 ? src.plane(p).at(x, y) : (u + 127 * r + 64) >> 7;
                    ASSERT_EQ(dst.plane(p).at(x, y), want) << p << " " << x << " " << y;
                }
            }
        }
    }
}

// Holds only if rounding treats left and right alike. The three cases cover both signs of depth,
// both blur types and chroma modes 3 and 4; all depths are even, so nothing is claimed for odd
// ones.
TEST_P(FilterTest, CommutesWithHorizontalMirroringForEvenDepth) {
    const OwnedPicture src = TexturedPicture();
    OwnedPicture mirrored = MirrorHorizontally(src);
    OwnedPicture plain = src;
    for (const WarpSharpParams& params :
         {Params(128, 2, 0, 10, 4), Params(200, 3, 1, -20, 3), Params(255, 1, 0, 18, 4)}) {
        const OwnedPicture a = MirrorHorizontally(Sharpened(plain, params, exec()));
        const OwnedPicture b = Sharpened(mirrored, params, exec());
        for (int p = 0; p < 3; ++p) {
            EXPECT_EQ(a.plane(p).Samples(), b.plane(p).Samples()) << "plane " << p;
        }
    }
}

// Vertical mirroring is tried on the mask alone: the warp treats the last row differently from the
// first, so the whole filter cannot commute with it.
TEST_P(FilterTest, MaskStagesCommuteWithMirroring) {
    OwnedPlane src(kW, kH);
    FillPhotoLike(src, 9);
    auto mask_of = [&](const OwnedPlane& s, int type) {
        OwnedPlane m(kW, kH);
        OwnedPlane copy = s;
        EdgeMask(copy.view(), m.view(), 255, exec());
        BlurMask(m.view(), type, 2, exec());
        return m;
    };
    for (int type : {0, 1}) {
        for (bool vertical : {false, true}) {
            auto mirror = [&](const OwnedPlane& s) {
                OwnedPlane out = s;
                out.Fill([&](int32_t x, int32_t y) {
                    return vertical ? s.at(x, kH - 1 - y) : s.at(kW - 1 - x, y);
                });
                return out;
            };
            EXPECT_EQ(mirror(mask_of(src, type)).Samples(), mask_of(mirror(src), type).Samples())
                << "type " << type << (vertical ? " vertical" : " horizontal");
        }
    }
}

TEST_P(FilterTest, MaskNeverExceedsThreshAndBlurKeepsAConstant) {
    OwnedPlane src(kW, kH);
    FillNoise(src, 4);
    // The limit is inclusive, and 0 must give an all-zero mask. 255 is not listed because no
    // uint8_t could exceed it.
    for (int thresh : {0, 1, 50, 128, 254}) {
        OwnedPlane mask(kW, kH);
        EdgeMask(src.view(), mask.view(), thresh, exec());
        for (uint8_t v : mask.Samples()) {
            ASSERT_LE(v, thresh);
        }
    }
    // Four passes would add up any rounding bias: a blur that lost 1 per pass would end at 197
    // instead of 201. Borders count too, since every sample is compared.
    for (int type : {0, 1}) {
        OwnedPlane mask(kW, kH);
        mask.Fill([](int32_t, int32_t) { return 201; });
        BlurMask(mask.view(), type, 4, exec());
        EXPECT_EQ(mask.Samples(), std::vector<uint8_t>(kW * kH, 201));
    }
}

// In mode 4 chroma is warped through luma's mask, so three equal planes must stay equal. That also
// needs the chroma depth resolved for depth 14 to act as luma's does.
TEST_P(FilterTest, ChromaFollowsLumaWhenAllPlanesAreEqual) {
    OwnedPicture src = TexturedPicture();
    src.plane(1) = src.plane(0);
    src.plane(2) = src.plane(0);
    const OwnedPicture dst = Sharpened(src, Params(128, 2, 0, 14, 4), exec());
    // Without this, a filter that changed nothing would pass the two checks below.
    EXPECT_NE(dst.plane(0).Samples(), src.plane(0).Samples());
    EXPECT_EQ(dst.plane(1).Samples(), dst.plane(0).Samples());
    EXPECT_EQ(dst.plane(2).Samples(), dst.plane(0).Samples());
}

TEST_P(FilterTest, FlatLumaLeavesTexturedChromaAloneInMode4) {
    OwnedPicture src = TexturedPicture();
    src.plane(0).Fill([](int32_t, int32_t) { return 90; });
    const OwnedPicture dst = Sharpened(src, Params(128, 2, 0, 18, 4), exec());
    for (int p = 1; p < 3; ++p) {
        // The last row is left out: even unmoved it takes 1/128 from the row above, which can
        // change textured chroma.
        for (int32_t y = 0; y < kH - 1; ++y) {
            EXPECT_EQ(dst.plane(p).Row(y), src.plane(p).Row(y)) << p << " row " << y;
        }
    }
}

// Each chroma mode against the stages put together by hand.
TEST_P(FilterTest, ChromaModesMatchTheStages) {
    OwnedPicture src = TexturedPicture();
    WarpSharpArgs args;
    args.depth = 12;
    args.depth_c = 6; // distinct, so that a mode using the wrong depth shows
    // Gives three passes for luma against two for chroma with a mask of its own, so a mix-up of
    // the counts shows. thresh and type keep their defaults, which the stages below spell out as
    // 128 and 0.
    args.blur = 3;
    for (int chroma = 0; chroma <= 6; ++chroma) {
        args.chroma = chroma;
        const WarpSharpParams params = ResolveWarpSharp(args, false);
        const OwnedPicture dst = Sharpened(src, params, exec());

        auto warped_with_own_mask = [&](int p, int64_t passes, int depth) {
            OwnedPlane mask(kW, kH);
            OwnedPlane out(kW, kH);
            EdgeMask(src.plane(p).view(), mask.view(), 128, exec());
            BlurMask(mask.view(), 0, passes, exec());
            const Plane from = src.plane(p).view();
            const Plane to = out.view();
            Warp(&from, &to, 1, mask.view(), depth, exec());
            return out.Samples();
        };
        // The mask comes from plane 0 with luma's three passes, also in mode 6, where luma itself
        // is not warped.
        auto warped_with_luma_mask = [&](int p, int depth) {
            OwnedPlane mask(kW, kH);
            OwnedPlane out(kW, kH);
            EdgeMask(src.plane(0).view(), mask.view(), 128, exec());
            BlurMask(mask.view(), 0, 3, exec());
            const Plane from = src.plane(p).view();
            const Plane to = out.view();
            Warp(&from, &to, 1, mask.view(), depth, exec());
            return out.Samples();
        };

        const auto luma =
            chroma >= 5 ? src.plane(0).Samples() : warped_with_own_mask(0, 3, params.depth);
        EXPECT_EQ(dst.plane(0).Samples(), luma) << "chroma " << chroma;
        for (int p = 1; p < 3; ++p) {
            std::vector<uint8_t> want;
            // Mode 0 expects a constant 128, 1 and 2 the source's chroma, 3 and 5 a mask from the
            // plane itself, and 4 and 6, through the default, luma's mask.
            switch (chroma) {
            case 0:
                want.assign(kW * kH, 128);
                break;
            case 1:
            case 2:
                want = src.plane(p).Samples();
                break;
            case 3:
            case 5:
                want = warped_with_own_mask(p, 2, params.depth_c);
                break;
            default:
                want = warped_with_luma_mask(p, params.depth_c);
            }
            EXPECT_EQ(dst.plane(p).Samples(), want) << "chroma " << chroma << " plane " << p;
        }
    }
}

// aWarpSharp2 equals aWarp(src, aBlur(aSobel(src))) with the same settings.
TEST_P(FilterTest, WholeFilterIsTheCompositionOfTheStageFunctions) {
    OwnedPicture src = TexturedPicture();
    for (int chroma = 0; chroma <= 6; ++chroma) {
        for (int type : {0, 1}) {
            const WarpSharpParams params = Params(100, 2, type, 8, chroma);
            // Modes 3 and 5 read a mask made from each chroma plane, so Sobel and Blur must
            // process chroma too (3). The other modes use luma's mask or none for chroma, and 1 is
            // enough.
            const int stage_chroma = chroma == 3 || chroma == 5 ? 3 : 1;
            OwnedPicture edges(kW, kH, 3);
            OwnedPicture blurred(kW, kH, 3);
            OwnedPicture composed(kW, kH, 3);
            Sobel(src.view(), edges.view(), ResolveSobel({100, stage_chroma}, false), exec());
            Blur(edges.view(), blurred.view(), ResolveBlur({2, type, stage_chroma}, false), exec());
            WarpWithEdges(src.view(), blurred.view(), composed.view(),
                          ResolveWarp({8, chroma, {}, {}}, false), exec());
            const OwnedPicture whole = Sharpened(src, params, exec());
            for (int p = 0; p < 3; ++p) {
                EXPECT_EQ(whole.plane(p).Samples(), composed.plane(p).Samples())
                    << "chroma " << chroma << " type " << type << " plane " << p;
            }
        }
    }
}

// A luma plane of one value skips its mask; the result must equal the stages put together,
// which build the (zero) mask and warp through it, in every chroma mode and for pictures of
// two rows (the last row takes from the one above) up to the usual size.
TEST_P(FilterTest, FlatLumaEqualsTheCompositionOfTheStageFunctions) {
    for (const int32_t height : {2, 3, kH}) {
        OwnedPicture src(kW, height, 3);
        src.plane(0).Fill([](int32_t, int32_t) { return 235; });
        // Strong chroma edges beside a flat luma: modes 3 and 5 still have real masks to build, so
        // skipping luma's mask must not skip theirs.
        src.plane(1).Fill([](int32_t x, int32_t y) { return (x / 4 + y / 3) % 2 ? 250 : 3; });
        src.plane(2).Fill([](int32_t x, int32_t y) { return 30 + (x * x + 3 * y * y) % 190; });
        for (int chroma = 0; chroma <= 6; ++chroma) {
            // A zero mask makes the sign and size of depth irrelevant to luma, but chroma with its
            // own mask still moves by it.
            for (int depth : {2, 18, -40}) {
                const WarpSharpParams params = Params(128, 2, 0, depth, chroma);
                const int stage_chroma = chroma == 3 || chroma == 5 ? 3 : 1;
                OwnedPicture edges(kW, height, 3);
                OwnedPicture blurred(kW, height, 3);
                OwnedPicture composed(kW, height, 3);
                Sobel(src.view(), edges.view(), ResolveSobel({128, stage_chroma}, false), exec());
                Blur(edges.view(), blurred.view(), ResolveBlur({2, 0, stage_chroma}, false),
                     exec());
                WarpWithEdges(src.view(), blurred.view(), composed.view(),
                              ResolveWarp({depth, chroma, {}, {}}, false), exec());
                const OwnedPicture whole = Sharpened(src, params, exec());
                for (int p = 0; p < 3; ++p) {
                    EXPECT_EQ(whole.plane(p).Samples(), composed.plane(p).Samples())
                        << height << " rows, chroma " << chroma << ", depth " << depth << ", plane "
                        << p;
                }
            }
        }
    }
}

// Nothing is compared; the test passes when the filter and the two mask stages return normally
// with no columns, no rows or neither.
TEST_P(FilterTest, EmptyPicturesAreLeftAlone) {
    for (const auto& [w, h] : {std::pair{0, 5}, std::pair{5, 0}, std::pair{0, 0}}) {
        OwnedPicture src(w, h, 3);
        OwnedPicture dst(w, h, 3);
        WarpSharp(src.view(), dst.view(), Params(128, 2, 0, 10, 3), exec());
        Sobel(src.view(), dst.view(), ResolveSobel({}, false), exec());
        Blur(src.view(), dst.view(), ResolveBlur({}, false), exec());
    }
}

TEST_P(FilterTest, GreyscalePictureHasOnlyLuma) {
    OwnedPicture src(kW, kH, 1);
    FillPhotoLike(src.plane(0), 5);
    OwnedPicture yuv = TexturedPicture();
    yuv.plane(0) = src.plane(0);
    WarpSharpArgs args;
    args.chroma = 4;
    const WarpSharpParams params = ResolveWarpSharp(args, true);
    // The greyscale flag turns the requested mode 4 into 1. The same arguments resolved with false
    // below keep chroma in play, yet luma must come out the same.
    EXPECT_EQ(params.chroma, 1);
    const OwnedPicture grey = Sharpened(src, params, exec());
    const OwnedPicture full = Sharpened(yuv, ResolveWarpSharp(args, false), exec());
    EXPECT_EQ(grey.plane(0).Samples(), full.plane(0).Samples());
}

// Work shared out in small, uneven ranges taken in reverse order gives the same picture.
TEST_P(FilterTest, SplittingTheWorkDoesNotChangeTheResult) {
    const ParallelFor ragged = [](int32_t count, const RangeBody& body) {
        int32_t end = count;
        // A count of 10 gives 9..10, 7..9, 4..7, 3..4, 1..3 and 0..1: every index once, last
        // first. A count of 0 never calls the body. Code that carried state from one range to the
        // next would show up as a difference.
        for (int32_t size = 1; end > 0; size = size % 3 + 1) {
            const int32_t begin = std::max(0, end - size);
            body(begin, end);
            end = begin;
        }
    };
    OwnedPicture src(613, 131, 3);
    for (int p = 0; p < 3; ++p) {
        FillPhotoLike(src.plane(p), 20 + p);
    }
    for (int chroma : {3, 4}) {
        const WarpSharpParams params = Params(128, 2, 0, 18, chroma);
        OwnedPicture a(613, 131, 3);
        OwnedPicture b(613, 131, 3);
        WarpSharp(src.view(), a.view(), params, exec());
        WarpSharp(src.view(), b.view(), params, Exec{ragged, GetParam()});
        for (int p = 0; p < 3; ++p) {
            EXPECT_EQ(a.plane(p).Samples(), b.plane(p).Samples()) << "plane " << p;
        }
    }
}

// Every TEST_P above runs twice, and the name function ends the test name in Scalar or Fast, so a
// failure tells which kernel broke.
INSTANTIATE_TEST_SUITE_P(Kernels, FilterTest,
                         ::testing::Values(KernelChoice::ScalarReference, KernelChoice::Fast),
                         [](const auto& info) {
                             return info.param == KernelChoice::Fast ? "Fast" : "Scalar";
                         });

} // namespace
} // namespace skalora::awarp::testing
