/*
 * Checks the power-of-two enlargement from its smallest parts up to whole pictures. The factor and
 * shift helpers are tested on plain numbers. The plane tests build a random or hand-made network,
 * turn it into a filter setup and compare the enlarged plane with an independent route to the same
 * samples: the kept source samples, separate passes, or wide intermediate planes rounded at the
 * end. Each doubling step runs the horizontal and the vertical pass with one field value, 1 in the
 * first step and 0 afterwards. The last part checks how optional parameters become named resizer
 * arguments.
 */
#include "rpow2.h"
#include "test_support.h"

#include <cmath>
#include <gtest/gtest.h>

namespace skalora::nnedi3 {
namespace {

TEST(Rpow2, RfactorMustBeAPowerOfTwoFrom2To1024) {
    // Both ends of the range, 2 and 1024, are accepted, while the next power up, 2048, is refused
    // along with 0, 1 and a negative value.
    for (const int ok : {2, 4, 8, 16, 32, 1024}) {
        EXPECT_TRUE(valid_rfactor(ok)) << ok;
    }
    for (const int bad : {-2, 0, 1, 3, 6, 12, 2048}) {
        EXPECT_FALSE(valid_rfactor(bad)) << bad;
    }
    // The step count is the base-2 logarithm of the factor: 32 is 2 multiplied by itself five
    // times, hence 5.
    EXPECT_EQ(doubling_steps(2), 1);
    EXPECT_EQ(doubling_steps(32), 5);
}

TEST(Rpow2, CentreShiftIsMinusHalfForKeptFieldsOneThenZero) {
    // A kept sample x lands at rf * x + o, while its ideal centre is rf * x + (rf - 1) / 2, so the
    // shift is o - (rf - 1) / 2. Field 1 keeps a sample at 2x and field 0 at 2x + 1. Three steps
    // with fields 1, 0, 0 move x to 2x, 4x + 1 and 8x + 3, and 3 - 3.5 = -0.5. With field 1
    // throughout, o stays 0 and the shift is -3.5.
    for (int steps = 1; steps <= 6; ++steps) {
        std::vector<int> fields;
        for (int i = 0; i < steps; ++i) {
            fields.push_back(step_field(i));
        }
        EXPECT_DOUBLE_EQ(centre_shift(fields), -0.5) << steps;
        // Subsampled chroma keeps field 1 in every step: o = 0.
        EXPECT_DOUBLE_EQ(centre_shift(std::vector<int>(steps, 1)), -((1 << steps) - 1) / 2.0);
    }
}

TEST(Rpow2, KeptSamplesLandWhereTheShiftSaysAndSizesMultiply) {
    const auto store = testing::random_store({{0, 0}});
    const auto setup = make_filter_setup(store, testing::params(0, 0, 1, 2));
    // Odd and unequal sides make swapped axes or a wrong stride show up in the comparison.
    const auto picture = testing::photo_like_plane(23, 17, 1);
    for (const int rf : {2, 4, 8}) {
        for (const PassOrder order : {PassOrder::HorizontalFirst, PassOrder::VerticalFirst}) {
            Plane out(rf * 23, rf * 17);
            enlarge_plane(picture.view(), out.view(), rf, setup, order, {});
            // Source samples must come through unchanged, whichever pass runs first. For rf = 8
            // sample (x, y) is expected at (8x + 3, 8y + 3); for rf = 2 the offset is 0.
            for (int y = 0; y < 17; ++y) {
                for (int x = 0; x < 23; ++x) {
                    ASSERT_EQ(out.at(rf * x + rf / 2 - 1, rf * y + rf / 2 - 1), picture.at(x, y))
                        << rf << " " << x << "," << y;
                }
            }
        }
    }
}

TEST(Rpow2, WholeStepEqualsItsTwoPassesOnEverySize) {
    const auto store = testing::random_store({{0, 0}});
    const auto setup = make_filter_setup(store, testing::params(0, 0, 2, 2));
    // The reference passes below run with the default parallelism argument while the combined step
    // gets this runner, so a result that depends on how the work is split fails the comparison.
    ThreadRunner threads(3);
    // Heights around the step band and the prescreener grid, and a tiny plane.
    for (const auto& [w, h] : {std::pair{37, 150}, {20, 64}, {33, 65}, {9, 3}, {1, 1}, {50, 129}}) {
        const auto picture = testing::photo_like_plane(w, h, w + h);
        for (const int field : {0, 1}) {
            // After the horizontal pass just the width has doubled, so the plane between the
            // passes is 2w by h.
            Plane wide(2 * w, h), expected(2 * w, 2 * h), got(2 * w, 2 * h);
            double_plane(picture.view(), wide.view(), Direction::Horizontal, field, setup, {});
            double_plane(wide.view(), expected.view(), Direction::Vertical, field, setup, {});
            // Horizontal then vertical is the order the combined step has to reproduce; both
            // reference passes use the same field.
            double_step(picture.view(), got.view(), field, setup, threads.parallelism());
            ASSERT_EQ(got.samples(), expected.samples()) << w << "x" << h << " field " << field;
        }
    }
}

// Constant planes take a shortcut; it must give what the passes give, in both clamp variants.
TEST(Rpow2, ConstantPlanesMatchTheFullPasses) {
    const auto store = testing::random_store({{0, 0}});
    for (const bool clamp_254 : {false, true}) {
        auto params = testing::params(0, 0, 2, 2);
        params.cubic_clamp_254 = clamp_254;
        const auto setup = make_filter_setup(store, params);
        // 254 and 255 sit at the limit of the 254 clamp variant, where the two variants can
        // differ; 0 is the other end of the range and 77 an ordinary value.
        for (const int value : {0, 77, 254, 255}) {
            const Plane flat(21, 19, static_cast<uint8_t>(value));
            Plane got(84, 76), expected(84, 76);
            // Sizes after one and two doublings of the 21 x 19 plane: 42 x 38, then 84 x 76.
            std::vector<uint16_t> step(42 * 38), last(84 * 76);
            enlarge_plane(flat.view(), got.view(), 4, setup, PassOrder::HorizontalFirst, {});
            // The full route for a factor of 4: field 1 first, then field 0, with wide samples
            // kept between the steps. Rounding to 8 bits comes once, after the second step, as a
            // rounding in between could hide or create a difference.
            double_step(flat.view(), WidePlaneView{step.data(), 42, 1, 42, 38}, 1, setup, {});
            double_step(WideConstPlaneView{step.data(), 42, 1, 42, 38},
                        WidePlaneView{last.data(), 84, 1, 84, 76}, 0, setup, {});
            round_wide_plane(WideConstPlaneView{last.data(), 84, 1, 84, 76}, expected.view(),
                             setup.wide_bits);
            ASSERT_EQ(got.samples(), expected.samples())
                << "value " << value << " clamp_254 " << clamp_254;
        }
    }
}

// Networks that send every pixel to the cubic interpolation, which doubles a linear ramp into
// the exact linear ramp: a ramp of one level per pixel enlarged x4 (or x8) climbs a quarter (an
// eighth) of a level per pixel, which the old 8-bit planes between the passes could not hold.
TEST(Rpow2, RampsStayExactThroughTheStepsAndAreRoundedOnce) {
    auto store = testing::random_store({{0, 0}});
    // With zeros everywhere but in the last four values, the picture has no influence on the
    // prescreener's outcome, so it decides the same way for every pixel.
    std::vector<float> cubic_everywhere(kNewPrescreenerFloats, 0.0f);
    for (int i = 0; i < 4; ++i) {
        cubic_everywhere[276 + i] = 1.0f;
    }
    // random_store has already added a record under this key, so the test relies on the later one
    // being the one in use.
    store.add({WeightsKey::new_prescreener(0), cubic_everywhere});
    const auto setup = make_filter_setup(store, testing::params(0, 0, 1, 2));
    // The literals below depend on this: one wide unit is a quarter of a level, hence the division
    // by 4.0 and the expected differences of 1 and 2.
    ASSERT_EQ(setup.wide_bits, 2);
    const int w = 40, h = 30;
    Plane ramp(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Values run from 60 to 60 + 39 + 58 = 157, well away from 0 and 255, so clamping
            // cannot bend the ramp.
            ramp.at(x, y) = static_cast<uint8_t>(60 + x + 2 * y);
        }
    }
    {
        const int rf = 4;
        const int big_w = rf * w, big_h = rf * h;
        std::vector<uint16_t> wide(static_cast<size_t>(big_w) * big_h);
        enlarge_plane_wide(ramp.view(), WidePlaneView{wide.data(), big_w, 1, big_w, big_h}, rf,
                           setup, PassOrder::HorizontalFirst, {});
        Plane now(big_w, big_h);
        enlarge_plane(ramp.view(), now.view(), rf, setup, PassOrder::HorizontalFirst, {});
        // The old way: every step's planes rounded to 8 bits.
        Plane old(w, h);
        old = ramp;
        // Each pass through the loop doubles both sides, and the 8-bit result becomes the next
        // source, so the rounding error of one step feeds the following one.
        for (int step = 0; step < doubling_steps(rf); ++step) {
            Plane next(2 * old.width(), 2 * old.height());
            double_step(old.view(), next.view(), step_field(step), setup, {});
            old = next;
        }
        // Away from the folded edges the wide plane is the ramp, two fraction bits deep, and
        // the result is its rounding; the old planes stray from it.
        const int margin = 4 * rf;
        int old_off = 0;
        int now_off = 0;
        for (int y = margin; y < big_h - margin; ++y) {
            // Starting one column further in keeps the left neighbour read below inside the margin
            // too.
            for (int x = margin + 1; x < big_w - margin; ++x) {
                const auto at = [&](int xx, int yy) {
                    return int64_t{wide[static_cast<size_t>(yy) * big_w + xx]};
                };
                // One level per source column is a quarter level per enlarged column, which is one
                // wide unit. Rows climb twice as fast, so the vertical difference is two units.
                ASSERT_EQ(at(x, y) - at(x - 1, y), 1) << x << "," << y;
                // The first row inside the margin has no upper neighbour away from the folded
                // edge, so the vertical check begins one row later.
                if (y > margin) {
                    ASSERT_EQ(at(x, y) - at(x, y - 1), 2) << x << "," << y;
                }
                ASSERT_LE(std::abs(now.at(x, y) - old.at(x, y)), 1);
                const double exact = static_cast<double>(at(x, y)) / 4.0;
                // Halves round up in the reference value: a wide sample of 242 is 60.5 and must
                // become 61. The comparison yields 0 or 1, so the sums count differing pixels.
                old_off += std::abs(old.at(x, y) - std::floor(exact + 0.5)) > 0.0;
                now_off += std::abs(now.at(x, y) - std::floor(exact + 0.5)) > 0.0;
            }
        }
        EXPECT_EQ(now_off, 0);
        // The bound keeps the test meaningful, since it demands that step-by-step rounding really
        // does harm here. The inner area is 128 x 88, so more than 1408 pixels must differ.
        EXPECT_GT(old_off, (big_w - 2 * margin) * (big_h - 2 * margin) / 8);
    }
}

TEST(Rpow2, ReadsAndWritesPackedChannels) {
    const auto store = testing::random_store({{4, 0}});
    const auto setup = make_filter_setup(store, testing::params(4, 0, 1, 2));
    const auto plane = testing::photo_like_plane(20, 18, 4);
    // A packed three-channel picture whose middle channel is the test plane.
    std::vector<uint8_t> packed(20 * 18 * 3, 9);
    for (int y = 0; y < 18; ++y) {
        for (int x = 0; x < 20; ++x) {
            packed[(y * 20 + x) * 3 + 1] = plane.at(x, y);
        }
    }
    std::vector<uint8_t> packed_out(80 * 72 * 3, 7);
    // The views start one byte in and step by 3, which selects the middle channel. Strides count
    // bytes of the packed row: 20 * 3 = 60 in and 80 * 3 = 240 out.
    enlarge_plane(ConstPlaneView{packed.data() + 1, 60, 3, 20, 18},
                  PlaneView{packed_out.data() + 1, 240, 3, 80, 72}, 4, setup,
                  PassOrder::HorizontalFirst, {});
    Plane expected(80, 72);
    enlarge_plane(plane.view(), expected.view(), 4, setup, PassOrder::HorizontalFirst, {});
    for (int i = 0; i < 80 * 72; ++i) {
        ASSERT_EQ(packed_out[i * 3 + 1], expected.samples()[i]);
        // The outer channels must keep their fill value of 7, which shows that writing touched
        // just the selected channel.
        ASSERT_EQ(packed_out[i * 3], 7);
        ASSERT_EQ(packed_out[i * 3 + 2], 7);
    }
}

// One resizer name with its two optional parameters, and the named arguments expected from them in
// order. An empty list means that the parameters are dropped.
struct ResizerCase {
    const char* cshift;
    std::optional<double> ep0, ep1;
    std::vector<std::pair<std::string, double>> expected;
};

class ResizerArgs : public ::testing::TestWithParam<ResizerCase> {};

TEST_P(ResizerArgs, FollowThePrefixOfTheResizerName) {
    const auto& c = GetParam();
    const auto args = resizer_extra_args(c.cshift, c.ep0, c.ep1);
    // Sizes are asserted first because the loop indexes both lists with the same counter.
    ASSERT_EQ(args.size(), c.expected.size()) << c.cshift;
    for (size_t i = 0; i < args.size(); ++i) {
        EXPECT_EQ(args[i].name, c.expected[i].first);
        // An argument holds either an integer or a real value, so the flag has to choose the
        // member before comparing.
        EXPECT_DOUBLE_EQ(args[i].is_int ? static_cast<double>(args[i].int_value)
                                        : args[i].real_value,
                         c.expected[i].second);
    }
}

// The cases pin the matching and rounding rules. Letter case and a trailing "mt" make no
// difference, but Lanczos4Resize is not taken for LanczosResize. Taps become whole numbers with
// 2.5 going to 3 and 4.4 to 4, while p stays 2.5. A missing first parameter does not move the
// second into its place: BicubicResize with just 0.75 sets c, not b.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResizerArgs,
    ::testing::Values(ResizerCase{"LanczosResize", 5.0, {}, {{"taps", 5}}},
                      ResizerCase{"lanczosresizemt", 4.4, {}, {{"taps", 4}}},
                      ResizerCase{"LanczosResize", 2.5, {}, {{"taps", 3}}},
                      ResizerCase{"LanczosResize", {}, {}, {}},
                      ResizerCase{"Lanczos4Resize", 5.0, {}, {}},
                      ResizerCase{"Spline36Resize", 5.0, 1.0, {}},
                      ResizerCase{"BlackmanResize", 6.0, {}, {{"taps", 6}}},
                      ResizerCase{"GaussResize", 25.0, 2.0, {{"p", 25}, {"b", 2}}},
                      ResizerCase{"BicubicResize", 0.0, 0.5, {{"b", 0}, {"c", 0.5}}},
                      ResizerCase{"BicubicResize", {}, 0.75, {{"c", 0.75}}},
                      ResizerCase{"SinPowResize", 2.5, {}, {{"p", 2.5}}}));

} // namespace
} // namespace skalora::nnedi3
