// Each stage on small hand-computed cases, through the scalar reference and the fast kernels.
#include "test_support.h"

#include <gtest/gtest.h>

namespace skalora::awarp::testing {
namespace {

// The width is no multiple of 16, so a 16 byte kernel has four columns left over. The cases below
// count on this size: the steepest ramp, 6 * x, ends at 114 and does not wrap at 256.
constexpr int32_t kW = 20;
constexpr int32_t kH = 16;

// Runs each of its tests with the scalar reference and with the fast kernels, against the same
// fixed expectations. A mistake the two share therefore still shows, which a comparison of one
// with the other would miss.
class KernelChoiceTest : public ::testing::TestWithParam<KernelChoice> {
protected:
    Exec exec() const { return Exec{SerialFor(), GetParam()}; }
};

std::string ChoiceName(const ::testing::TestParamInfo<KernelChoice>& info) {
    return info.param == KernelChoice::Fast ? "Fast" : "Scalar";
}

// ---- Stage 1

struct EdgeCase {
    const char* name;
    std::function<int(int32_t, int32_t)> source;
    // Upper limit of the mask, not a cut-off below which edges vanish: a result above it is
    // lowered to it, and 0 empties the mask.
    int thresh;
    std::function<int(int32_t, int32_t)> expected;
};

// Pairs every case with both kernels, so the expected values are written down once.
class EdgeMaskTest : public ::testing::TestWithParam<std::tuple<EdgeCase, KernelChoice>> {};

TEST_P(EdgeMaskTest, MatchesHandComputedMask) {
    const auto& [c, choice] = GetParam();
    OwnedPlane src(kW, kH);
    OwnedPlane mask(kW, kH);
    src.Fill(c.source);
    EdgeMask(src.view(), mask.view(), c.thresh, Exec{SerialFor(), choice});
    for (int32_t y = 0; y < kH; ++y) {
        for (int32_t x = 0; x < kW; ++x) {
            ASSERT_EQ(mask.at(x, y), c.expected(x, y)) << "x=" << x << " y=" << y;
        }
    }
}

// The values follow from 6 * (gh + gv + max(gh, gv)), limited to thresh, where gh and gv are the
// differences between the two neighbours across and down. For 3 * x + 2 * y that is 6 * (6 + 4 +
// 6) = 96. In the first and last row the sample stands in for the missing neighbour, which halves
// gv to 2 and gives 6 * (6 + 2 + 6) = 84. The first and last column have no such exception:
// RampOne expects 24 there too.
const EdgeCase kEdgeCases[] = {
    {"RampOne", [](int32_t x, int32_t) { return x; }, 255, [](int32_t, int32_t) { return 24; }},
    {"RampFive", [](int32_t x, int32_t) { return 5 * x; }, 128,
     [](int32_t, int32_t) { return 120; }},
    {"RampSixCapped", [](int32_t x, int32_t) { return 6 * x; }, 128,
     [](int32_t, int32_t) { return 128; }},
    {"DiagonalRamp", [](int32_t x, int32_t y) { return 3 * x + 2 * y; }, 255,
     [](int32_t, int32_t y) { return y == 0 || y == kH - 1 ? 84 : 96; }},
    {"VerticalRamp", [](int32_t, int32_t y) { return 5 * y; }, 255,
     [](int32_t, int32_t y) { return y == 0 || y == kH - 1 ? 60 : 120; }},
    {"Step", [](int32_t x, int32_t) { return x <= 9 ? 0 : 255; }, 128,
     [](int32_t x, int32_t) { return x == 9 || x == 10 ? 128 : 0; }},
    {"ThreshZero", [](int32_t x, int32_t y) { return (x * 37 + y * 11) % 256; }, 0,
     [](int32_t, int32_t) { return 0; }},
};

INSTANTIATE_TEST_SUITE_P(Cases, EdgeMaskTest,
                         ::testing::Combine(::testing::ValuesIn(kEdgeCases),
                                            ::testing::Values(KernelChoice::ScalarReference,
                                                              KernelChoice::Fast)),
                         [](const auto& info) {
                             // GoogleTest needs unique names made of letters and digits, so the
                             // case name and the kernel are joined without a separator, as in
                             // RampOneFast.
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == KernelChoice::Fast ? "Fast"
                                                                                   : "Scalar");
                         });

TEST_P(KernelChoiceTest, EdgeMaskOfTinyPicturesUsesTheSampleItselfForMissingNeighbours) {
    // One column: no horizontal gradient; rows 0..2 of 0, 30, 60.
    OwnedPlane src(1, 3);
    OwnedPlane mask(1, 3);
    src.Fill([](int32_t, int32_t y) { return 30 * y; });
    EdgeMask(src.view(), mask.view(), 255, exec());
    // gv = |avg of row above - avg of row below|: 30, 60, 30 -> 6 * 2 * gv, saturated.
    EXPECT_EQ(mask.Samples(), (std::vector<uint8_t>{255, 255, 255}));

    // Equal samples have no gradient even where neighbours are missing. Taking a neighbour from
    // the 0xEE padding instead would set 9 against 238 and give a strong edge.
    OwnedPlane flat(2, 1);
    OwnedPlane flat_mask(2, 1);
    flat.Fill([](int32_t, int32_t) { return 9; });
    EdgeMask(flat.view(), flat_mask.view(), 255, exec());
    EXPECT_EQ(flat_mask.Samples(), (std::vector<uint8_t>{0, 0}));
}

// ---- Stage 2

struct BlurCase {
    const char* name;
    // 0 is the wide filter, which reaches six samples to each side, and 1 the narrow one, which
    // reaches two.
    int type;
    int32_t width, height;
    int32_t impulse_x, impulse_y;
    // Expected values from (first_x, first_y), row by row.
    int32_t first_x, first_y;
    // Away from the borders the values read as filter weights in 256ths, since the impulse is 255
    // and rounding closes the gap: 255 * 96 / 256 = 95.6 becomes 96. A full pass multiplies the
    // row and column weights, so the narrow filter gives 96 * 64 / 256 = 24 beside the centre.
    std::vector<std::vector<int>> expected;
    bool rest_zero; // everything outside the expected block (within the window) is 0
};

// At a border the cases differ by direction. Along a row, taps outside the plane fall on the end
// sample: with the wide filter, column 0 collects 96 + 24 + 24 + 4 * 8 = 176. Down a column, the
// wide filter gives row 0 only its own 96, rows 1 to 5 see nothing of row 0, and row 6, the first
// with a full window, gets 8. The narrow filter clamps in both directions.
class BlurTest : public ::testing::TestWithParam<std::tuple<BlurCase, KernelChoice>> {};

TEST_P(BlurTest, OnePassOnAnImpulse) {
    const auto& [c, choice] = GetParam();
    OwnedPlane mask(c.width, c.height);
    // A single bright sample makes the output show the weight with which each position reads it.
    mask.Fill([&](int32_t x, int32_t y) { return x == c.impulse_x && y == c.impulse_y ? 255 : 0; });
    BlurMask(mask.view(), c.type, 1, Exec{SerialFor(), choice});
    for (size_t r = 0; r < c.expected.size(); ++r) {
        for (size_t k = 0; k < c.expected[r].size(); ++k) {
            EXPECT_EQ(
                mask.at(c.first_x + static_cast<int32_t>(k), c.first_y + static_cast<int32_t>(r)),
                c.expected[r][k])
                << "row " << r << " col " << k;
        }
    }
    // Adding up the whole plane finds stray samples without listing the zeros. It works only when
    // the expected block holds the entire spread. The two full-pass cases list just the quadrant
    // to the right of and below the impulse, so they leave the check out.
    if (c.rest_zero) {
        int sum = 0;
        for (const auto& row : c.expected) {
            for (int v : row) {
                sum += v;
            }
        }
        int total = 0;
        for (uint8_t v : mask.Samples()) {
            total += v;
        }
        EXPECT_EQ(total, sum) << "nonzero samples outside the expected block";
    }
}

// Planes one sample high (or wide) leave only the row (or column) filter acting: the other
// direction sees the same sample in every tap.
const BlurCase kBlurCases[] = {
    {"WideRow", 0, 40, 1, 20, 0, 14, 0, {{8, 8, 8, 8, 24, 24, 96, 24, 24, 8, 8, 8, 8}}, true},
    {"WideFullPass", 0, 40, 40, 20, 20, 20, 20, {{36, 9, 9, 3}, {9, 3, 3, 1}, {9, 3, 3, 1}}, false},
    {"NarrowRow", 1, 40, 1, 20, 0, 18, 0, {{16, 64, 96, 64, 16}}, true},
    {"NarrowFullPass", 1, 40, 40, 20, 20, 20, 20, {{36, 24, 6}, {24, 16, 4}, {6, 4, 1}}, false},
    {"WideRowImpulseAtColumn0", 0, 40, 1, 0, 0, 0, 0, {{176, 80, 56, 32, 24, 16, 8, 0}}, true},
    {"WideRowImpulseAtColumn1", 0, 40, 1, 1, 0, 0, 0, {{24, 96, 24, 24, 8, 8, 8, 8, 0}}, true},
    {"WideRowImpulseAtLastColumn", 0, 40, 1, 39, 0, 32, 0, {{0, 8, 16, 24, 32, 56, 80, 176}}, true},
    {"WideColumnImpulseAtRow0",
     0,
     1,
     40,
     0,
     0,
     0,
     0,
     {{96}, {0}, {0}, {0}, {0}, {0}, {8}, {0}},
     true},
    {"WideColumnImpulseAtLastRow",
     0,
     1,
     40,
     0,
     39,
     0,
     32,
     {{0}, {8}, {0}, {0}, {0}, {0}, {0}, {96}},
     true},
    {"NarrowRowImpulseAtColumn0", 1, 40, 1, 0, 0, 0, 0, {{176, 80, 16, 0}}, true},
    {"NarrowColumnImpulseAtRow0", 1, 1, 40, 0, 0, 0, 0, {{176}, {80}, {16}, {0}}, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, BlurTest,
                         ::testing::Combine(::testing::ValuesIn(kBlurCases),
                                            ::testing::Values(KernelChoice::ScalarReference,
                                                              KernelChoice::Fast)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == KernelChoice::Fast ? "Fast"
                                                                                   : "Scalar");
                         });

TEST_P(KernelChoiceTest, BlurPassesRunInOrderHorizontalThenVertical) {
    // Two passes equal one pass applied twice; zero passes leave the mask alone.
    OwnedPlane once(33, 29);
    FillPhotoLike(once, 3);
    OwnedPlane twice = once;
    OwnedPlane none = once;
    // Must be taken before the first blur, which overwrites the plane. It is what the run with
    // zero passes is compared with.
    const std::vector<uint8_t> original = once.Samples();
    BlurMask(once.view(), 0, 1, exec());
    BlurMask(once.view(), 0, 1, exec());
    BlurMask(twice.view(), 0, 2, exec());
    BlurMask(none.view(), 0, 0, exec());
    EXPECT_EQ(twice.Samples(), once.Samples());
    EXPECT_EQ(none.Samples(), original);
}

TEST_P(KernelChoiceTest, BlurOfShortPlanesStaysWithinThePlane) {
    // Fewer than 12 rows: the one-sided windows overlap and clamp to the plane.
    for (int32_t h : {1, 2, 5, 11}) {
        OwnedPlane mask(7, h);
        // A flat plane stays flat only if the weights add up to a whole and every tap lands
        // inside. One tap on the 0xEE padding would pull the result above 77. Height 11 is the
        // last one at which the windows at the top and bottom still overlap.
        mask.Fill([](int32_t, int32_t) { return 77; });
        BlurMask(mask.view(), 0, 3, exec());
        for (uint8_t v : mask.Samples()) {
            ASSERT_EQ(v, 77) << "height " << h;
        }
    }
}

// ---- Stage 3

struct WarpCase {
    const char* name;
    std::function<int(int32_t, int32_t)> mask;
    std::function<int(int32_t, int32_t)> source;
    int depth;
    // Expected output at (x, y) given the source, or -1 where the case says nothing.
    std::function<int(const OwnedPlane&, int32_t, int32_t)> expected;
};

// Rounds halves up, as a blend of two samples at 64/128 each with 64 added before the shift by 7
// does. Avg(10, 13) is 12.
int Avg(int a, int b) {
    return (a + b + 1) / 2;
}

// Within the test plane, neighbours in a row differ by 53 + 7 * y and neighbours in a column by 97
// + 7 * x, modulo 256. Neither is 0 at this size, so reading the sample next to the right one
// always changes the input.
int Texture(int32_t x, int32_t y) {
    return (x * 53 + y * 97 + x * y * 7) % 256;
}

// The expectations fit a displacement of (mask before - mask after) * depth / 256 samples in each
// direction. A mask of 4 * x at depth 16 gives -8 * 16 / 256 = -0.5, the mean with the left
// neighbour, and a negative depth turns the direction round. Border columns have only half that
// mask difference and the last row is blended with the one above, so several cases answer -1
// there.
const WarpCase kWarpCases[] = {
    {"PullFromLeft", [](int32_t x, int32_t) { return 4 * x; }, Texture, 16,
     [](const OwnedPlane& s, int32_t x, int32_t y) {
         return x >= 1 && x <= kW - 2 && y <= kH - 2 ? Avg(s.at(x - 1, y), s.at(x, y)) : -1;
     }},
    {"NegativeDepthPullsFromRight", [](int32_t x, int32_t) { return 4 * x; }, Texture, -16,
     [](const OwnedPlane& s, int32_t x, int32_t y) {
         return x >= 1 && x <= kW - 2 && y <= kH - 2 ? Avg(s.at(x, y), s.at(x + 1, y)) : -1;
     }},
    {"PullFromAbove", [](int32_t, int32_t y) { return 4 * y; }, Texture, 16,
     [](const OwnedPlane& s, int32_t x, int32_t y) {
         // The displacement points above the plane here, so it is clamped to row 0 and the sample
         // stays as it is.
         if (y == 0) {
             return static_cast<int>(s.at(x, 0));
         }
         return y <= kH - 2 ? Avg(s.at(x, y - 1), s.at(x, y)) : -1;
     }},
    {"FloorOfNegativeDisplacement", [](int32_t x, int32_t) { return x / 2; },
     [](int32_t x, int32_t) { return x % 2 == 0 ? 200 : 0; }, 1,
     [](const OwnedPlane&, int32_t x, int32_t y) {
         if (x < 1 || x > kW - 2 || y > kH - 2) {
             return -1;
         }
         // The displacement of -1/256 is rounded down to -1/128, not towards zero. Odd columns
         // hold 0 and take (200 + 64) >> 7 = 2 from the left; even ones keep (127 * 200 + 64) >> 7
         // = 198. Rounding towards zero would leave 0 and 200.
         return x % 2 == 1 ? 2 : 198;
     }},
    {"ClampedColumnDropsTheFraction", [](int32_t x, int32_t) { return x <= 2 ? 0 : 255; },
     [](int32_t x, int32_t) { return 10 * x + 5; }, 127,
     [](const OwnedPlane& s, int32_t x, int32_t y) {
         if (y > kH - 2) {
             return -1;
         }
         // Both columns see 0 on the left and 255 on the right, which moves them about 126.5
         // samples left, far outside the plane. They end on column 0, whose value is 5. Keeping
         // the leftover fraction would mix in column 1 and give 10.
         if (x == 2 || x == 3) {
             return 5;
         }
         return x <= 4 ? static_cast<int>(s.at(x, y)) : -1;
     }},
    {"FlatMaskChangesOnlyTheLastRow", [](int32_t, int32_t) { return 99; }, Texture, 100,
     [](const OwnedPlane& s, int32_t x, int32_t y) {
         if (y < kH - 1) {
             return static_cast<int>(s.at(x, y));
         }
         // Even with no displacement, the last row takes 1/128 of the row above, because the lower
         // of the two rows being blended may not lie outside the plane.
         return (s.at(x, kH - 2) + 127 * s.at(x, kH - 1) + 64) >> 7;
     }},
};

class WarpTest : public ::testing::TestWithParam<std::tuple<WarpCase, KernelChoice>> {};

// The mask is written directly instead of coming from the edge and blur stages, so a failure here
// points to the warp alone.
TEST_P(WarpTest, InjectedMask) {
    const auto& [c, choice] = GetParam();
    OwnedPlane src(kW, kH, 1);
    OwnedPlane mask(kW, kH);
    OwnedPlane dst(kW, kH, 2);
    src.Fill(c.source);
    mask.Fill(c.mask);
    const Plane from = src.view();
    const Plane to = dst.view();
    Warp(&from, &to, 1, mask.view(), c.depth, Exec{SerialFor(), choice});
    for (int32_t y = 0; y < kH; ++y) {
        for (int32_t x = 0; x < kW; ++x) {
            const int want = c.expected(src, x, y);
            // -1 marks positions the case makes no statement about. Real samples are never
            // negative, so the two cannot be confused.
            if (want >= 0) {
                ASSERT_EQ(dst.at(x, y), want) << "x=" << x << " y=" << y;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, WarpTest,
                         ::testing::Combine(::testing::ValuesIn(kWarpCases),
                                            ::testing::Values(KernelChoice::ScalarReference,
                                                              KernelChoice::Fast)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == KernelChoice::Fast ? "Fast"
                                                                                   : "Scalar");
                         });

TEST_P(KernelChoiceTest, WarpOfTinyPlanesReadsOnlyThePlane) {
    // One row: nothing to interpolate vertically; one column: nothing horizontally.
    OwnedPlane src(6, 1);
    OwnedPlane mask(6, 1);
    OwnedPlane dst(6, 1);
    src.Fill([](int32_t x, int32_t) { return 40 * x; });
    mask.Fill([](int32_t x, int32_t) { return 4 * x; });
    Plane from = src.view();
    Plane to = dst.view();
    Warp(&from, &to, 1, mask.view(), 16, exec());
    // Column 0 is clamped and stays 0. Columns 1 to 4 move half a sample and take the mean with
    // the left neighbour. Column 5 stands in for its own right neighbour, so its mask difference
    // is only -4 and it moves a quarter: 200 * 3/4 + 160 * 1/4 = 190.
    EXPECT_EQ(dst.Samples(), (std::vector<uint8_t>{0, 20, 60, 100, 140, 190}));

    OwnedPlane column(1, 4);
    OwnedPlane column_mask(1, 4);
    OwnedPlane column_out(1, 4);
    column.Fill([](int32_t, int32_t y) { return 50 * y; });
    column_mask.Fill([](int32_t, int32_t y) { return 4 * y; });
    from = column.view();
    to = column_out.view();
    Warp(&from, &to, 1, column_mask.view(), 16, exec());
    // Row 0 stays; rows 1, 2 take the mean with the row above; the last row moves 1/4 up.
    EXPECT_EQ(column_out.Samples(), (std::vector<uint8_t>{0, 25, 75, 138}));
}

INSTANTIATE_TEST_SUITE_P(Kernels, KernelChoiceTest,
                         ::testing::Values(KernelChoice::ScalarReference, KernelChoice::Fast),
                         ChoiceName);

} // namespace
} // namespace skalora::awarp::testing
