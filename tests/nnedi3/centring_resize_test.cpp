/*
 * Checks the fixed-point resize at two levels, each time against slow, simple code that serves as
 * the reference. The first half runs weigh_rows on each listed target and compares it with
 * weigh_rows_plain; the second plans a resize, applies it with a ThreadRunner and compares it with
 * two chained calls of pass_by_definition. Results must match exactly, so shifts, rounding and
 * clamps have to agree at each step, including those between the passes.
 */
#include "centring_resize.h"
#include "weigh_rows.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace skalora::nnedi3 {
namespace {

// Draws from 0 to high, both included, so high must fit in 16 bits. Each call advances the
// caller's rng, so adding or reordering calls changes the data drawn afterwards.
std::vector<uint16_t> random_samples(size_t count, int high, std::mt19937& rng) {
    std::uniform_int_distribution<int> dist(0, high);
    std::vector<uint16_t> samples(count);
    for (auto& s : samples) {
        s = static_cast<uint16_t>(dist(rng));
    }
    return samples;
}

class EveryWeighRowsTarget : public ::testing::TestWithParam<WeighRowsTarget> {
protected:
    void SetUp() override { force_weigh_rows_target(GetParam().id); }
    // The forced target lives outside the fixture, so the first listed one is put back for
    // whichever test runs next. The list must not be empty.
    void TearDown() override { force_weigh_rows_target(weigh_rows_targets().front().id); }
};

// Counts around the vector widths, one to eight taps, negative lobes, and sums that need the
// clamp at both ends.
TEST_P(EveryWeighRowsTarget, MatchesThePlainLoopBitForBit) {
    std::mt19937 rng(11);
    // The range keeps the largest sum inside int32_t: 8 taps * 12000 * 16320 (255 << 6) is
    // 1,566,720,000, below 2^31 even with the rounding term added.
    std::uniform_int_distribution<int32_t> weight(-4000, 12000);
    int clamped_low = 0, clamped_high = 0;
    for (const int count : {1, 7, 15, 16, 17, 33, 64, 100}) {
        for (const int taps : {1, 2, 5, 8}) {
            // The passes' sums: 8-bit samples to 8 bits, two fraction bits to six, six to none.
            for (const auto& [shift, top, high] :
                 {std::tuple{14, 255, 255}, {10, 255 << 6, 1020}, {20, 255, 255 << 6}}) {
                std::vector<std::vector<uint16_t>> data;
                std::vector<const uint16_t*> rows;
                std::vector<int32_t> weights;
                for (int k = 0; k < taps; ++k) {
                    data.push_back(random_samples(static_cast<size_t>(count), high, rng));
                    weights.push_back(weight(rng));
                }
                // Only pointers are handed to the kernels, so data has to stay alive and unchanged
                // through both calls.
                for (const auto& d : data) {
                    rows.push_back(d.data());
                }
                // One sample more than asked for, which must stay untouched.
                std::vector<uint16_t> expected(static_cast<size_t>(count) + 1, 0xABCD);
                // Starts with the same 0xABCD filler, so comparing whole vectors also catches a
                // write at index count.
                std::vector<uint16_t> got = expected;
                weigh_rows_plain(
                    {rows.data(), weights.data(), taps, count, shift, top, expected.data()});
                weigh_rows({rows.data(), weights.data(), taps, count, shift, top, got.data()});
                ASSERT_EQ(got, expected) << GetParam().name << " count " << count << " taps "
                                         << taps << " shift " << shift;
                // The filler never counts here: 0xABCD is 43981, above both tops (255 and 16320).
                clamped_low += static_cast<int>(std::count(expected.begin(), expected.end(), 0));
                clamped_high += static_cast<int>(std::count(expected.begin(), expected.end(), top));
            }
        }
    }
    // If the random sums never reached an end, the comparisons above would prove nothing about
    // clamping there.
    EXPECT_GT(clamped_low, 0);
    EXPECT_GT(clamped_high, 0);
}

INSTANTIATE_TEST_SUITE_P(Targets, EveryWeighRowsTarget, ::testing::ValuesIn(weigh_rows_targets()),
                         [](const auto& info) { return info.param.name; });

// The resize straight from its programs' definition, one output at a time.
std::vector<uint16_t> pass_by_definition(const engine::ResamplingProgram& program, bool vertical,
                                         const std::vector<uint16_t>& in, int width, int height,
                                         int shift, int top) {
    const int out_w = vertical ? width : program.targetSize;
    const int out_h = vertical ? program.targetSize : height;
    std::vector<uint16_t> out(static_cast<size_t>(out_w) * out_h);
    for (int y = 0; y < out_h; ++y) {
        for (int x = 0; x < out_w; ++x) {
            // The program is indexed along the axis being resized: by row in a vertical pass, by
            // column in a horizontal one.
            const int o = vertical ? y : x;
            int32_t sum = 0;
            for (int k = 0; k < program.filterSize; ++k) {
                // There is no border handling here, so start[o] to start[o] + filterSize - 1 must
                // lie inside the input.
                const int from = program.start[o] + k;
                sum += program.weights(o)[k] * in[vertical ? from * width + x : y * width + from];
            }
            // Adds half a unit before the shift, so shift must be at least 1. With shift 10, a sum
            // of 1000000 gives 1000512 >> 10 = 977, while -600 gives -88 >> 10 = -1, which clamps
            // to 0.
            out[y * out_w + x] =
                static_cast<uint16_t>(std::clamp((sum + (1 << (shift - 1))) >> shift, 0, top));
        }
    }
    return out;
}

struct ResizeCase {
    const char* resizer;
    int width, height, target_width, target_height;
};

class CentringResizeCases : public ::testing::TestWithParam<ResizeCase> {};

// The same size shifted (one repeating phase), whole enlargements (two phases), sizes whose
// programs do not repeat, and both pass orders.
TEST_P(CentringResizeCases, EqualsItsProgramsAppliedOneOutputAtATime) {
    const auto& c = GetParam();
    // Two fraction bits make 255 * 4 = 1020 the largest source sample, the limit given to
    // random_samples below.
    const int bits = 2;
    const auto resize =
        plan_centring_resize(c.resizer, std::nullopt, std::nullopt, c.width, c.height, -0.5,
                             c.target_width, c.target_height, false);
    // Must stop the test here, because the plan is dereferenced from now on.
    ASSERT_TRUE(resize);
    std::mt19937 rng(3);
    const auto source = random_samples(static_cast<size_t>(c.width) * c.height, 1020, rng);
    std::vector<uint8_t> got(static_cast<size_t>(c.target_width) * c.target_height);
    ThreadRunner threads(3);
    apply_centring_resize(*resize, WideConstPlaneView{source.data(), c.width, 1, c.width, c.height},
                          bits,
                          PlaneView{got.data(), c.target_width, 1, c.target_width, c.target_height},
                          threads.parallelism());
    // Weights carry 14 fraction bits and samples 2; keeping 6 leaves 14 + 2 - 6 = 10 to drop. The
    // second pass then drops 14 + 6 = 20.
    const int middle_shift = 14 + bits - 6;
    std::vector<uint16_t> expected;
    // The first pass rounds and clamps, so swapping the passes can change the result; the
    // reference has to follow the plan's order. The middle plane is already resized in one
    // direction only, hence the different sizes passed on.
    if (resize->vertical_first) {
        const auto middle = pass_by_definition(resize->vertical, true, source, c.width, c.height,
                                               middle_shift, 255 << 6);
        expected = pass_by_definition(resize->horizontal, false, middle, c.width, c.target_height,
                                      14 + 6, 255);
    } else {
        const auto middle = pass_by_definition(resize->horizontal, false, source, c.width, c.height,
                                               middle_shift, 255 << 6);
        expected = pass_by_definition(resize->vertical, true, middle, c.target_width, c.height,
                                      14 + 6, 255);
    }
    // Narrowing to bytes loses nothing, since the second pass clamps to 255.
    ASSERT_EQ(std::vector<uint8_t>(expected.begin(), expected.end()), got) << c.resizer;
}

INSTANTIATE_TEST_SUITE_P(Programs, CentringResizeCases,
                         ::testing::Values(ResizeCase{"LanczosResize", 97, 45, 97, 45},
                                           ResizeCase{"Spline36Resize", 40, 30, 80, 60},
                                           ResizeCase{"BicubicResize", 64, 20, 59, 37},
                                           ResizeCase{"LanczosResize", 30, 70, 61, 70},
                                           ResizeCase{"PointResize", 50, 9, 50, 27}),
                         [](const auto& info) {
                             // Sizes are part of the name because LanczosResize occurs twice and
                             // GoogleTest needs unique names, for example
                             // LanczosResize_97x45_to_97x45.
                             const auto& c = info.param;
                             return std::string(c.resizer) + "_" + std::to_string(c.width) + "x" +
                                    std::to_string(c.height) + "_to_" +
                                    std::to_string(c.target_width) + "x" +
                                    std::to_string(c.target_height);
                         });

} // namespace
} // namespace skalora::nnedi3
