/*
 * Checks plane doubling through properties its output must have, rather than through stored
 * pictures. The tests build a FilterSetup from a weights store, send a picture through run_pass
 * and look at which lines were kept, which were computed and how the result reacts to flips,
 * offsets and scaling. The parameterized tests cover both directions and both fields; where lines
 * matter, as_lines transposes horizontal results so that one loop serves both. The last test pins
 * cubic_value to exact numbers.
 */
#include "doubling.h"
#include "prescreener.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace skalora::nnedi3 {
namespace {

using testing::params;

// Allocates the result with the size doubled along dir only: a 41x37 picture becomes 41x74 in a
// vertical pass and 82x37 in a horizontal one.
Plane run_pass(const Plane& src, Direction dir, int field, const FilterSetup& setup,
               const Parallelism& par = {}) {
    Plane dst(dir == Direction::Vertical ? src.width() : 2 * src.width(),
              dir == Direction::Vertical ? 2 * src.height() : src.height());
    double_plane(src.view(), dst.view(), dir, field, setup, par);
    return dst;
}

// Returns the plane transposed for horizontal passes, so that checks can be written once, for
// lines as rows.
Plane as_lines(const Plane& p, Direction dir) {
    if (dir == Direction::Vertical) {
        return p;
    }
    // Width and height swap, so column x of the picture becomes line x.
    Plane t(p.height(), p.width());
    for (int y = 0; y < p.height(); ++y) {
        for (int x = 0; x < p.width(); ++x) {
            t.at(y, x) = p.at(x, y);
        }
    }
    return t;
}

// Reverses the order of the lines along dir without transposing, so applying it twice gives the
// plane back.
Plane flipped(const Plane& p, Direction dir) {
    Plane f(p.width(), p.height());
    for (int y = 0; y < p.height(); ++y) {
        for (int x = 0; x < p.width(); ++x) {
            f.at(x, y) = dir == Direction::Vertical ? p.at(x, p.height() - 1 - y)
                                                    : p.at(p.width() - 1 - x, y);
        }
    }
    return f;
}

// The field decides where input line k lands in the output: at 2k + 1 - field, so on even lines
// for field 1 and odd lines for field 0.
struct PassCase {
    Direction dir;
    int field;
};

class Pass : public ::testing::TestWithParam<PassCase> {
protected:
    // Built once, on first use, and shared by the Pass tests, which only read it. The pairs
    // correspond to the first two arguments of params, so a test using another pair needs it added
    // here.
    static const WeightsStore& store() {
        static const WeightsStore s = testing::random_store({{0, 0}, {3, 0}, {4, 1}, {6, 0}});
        return s;
    }
};

TEST_P(Pass, KeepsInputLinesAndIsThreadIndependent) {
    const auto [dir, field] = GetParam();
    const auto picture = testing::random_plane(41, 37, 5);
    for (const auto& p : {params(0, 0, 1, 0), params(3, 0, 2, 2), params(6, 0, 1, 1)}) {
        const auto setup = make_filter_setup(store(), p);
        const auto out = run_pass(picture, dir, field, setup);
        const auto lines = as_lines(out, dir);
        const auto in = as_lines(picture, dir);
        for (int k = 0; k < in.height(); ++k) {
            for (int x = 0; x < in.width(); ++x) {
                ASSERT_EQ(lines.at(x, 2 * k + 1 - field), in.at(x, k)) << k << "," << x;
            }
        }
        // Splitting the work over threads must not change a single sample compared with the
        // default run above.
        ThreadRunner threads(3);
        EXPECT_EQ(run_pass(picture, dir, field, setup, threads.parallelism()).samples(),
                  out.samples());
    }
}

TEST_P(Pass, FlatPlaneStaysFlat) {
    const auto [dir, field] = GetParam();
    // At 0 and 255 a clamp can hide an error in one direction; 1 and 254 leave room to see it.
    for (const int value : {0, 1, 128, 254, 255}) {
        const Plane flat(34, 20, static_cast<uint8_t>(value));
        for (int pscrn = 0; pscrn <= 4; ++pscrn) {
            const auto setup = make_filter_setup(store(), params(0, 0, 2, pscrn));
            const auto out = run_pass(flat, dir, field, setup);
            for (const uint8_t v : out.samples()) {
                ASSERT_EQ(v, value) << "pscrn " << pscrn;
            }
        }
    }
}

TEST(PassFields, InteriorNewLinesDoNotDependOnTheField) {
    const auto store = testing::random_store({{4, 1}});
    const auto picture = testing::photo_like_plane(40, 36, 9);
    const auto setup = make_filter_setup(store, params(4, 1, 2, 2));
    for (const Direction dir : {Direction::Vertical, Direction::Horizontal}) {
        const auto one = as_lines(run_pass(picture, dir, 1, setup), dir);
        const auto zero = as_lines(run_pass(picture, dir, 0, setup), dir);
        for (int k = 0; k + 1 < as_lines(picture, dir).height(); ++k) {
            for (int x = 0; x < one.width(); ++x) {
                ASSERT_EQ(one.at(x, 2 * k + 1), zero.at(x, 2 * k + 2)) << k << "," << x;
            }
        }
    }
}

TEST_P(Pass, PrescreenedPixelsAreCubicOrPredicted) {
    const auto [dir, field] = GetParam();
    const auto picture = testing::photo_like_plane(44, 40, 2);
    const auto in = as_lines(picture, dir);
    // Without a prescreener the network computes each new pixel, which gives the second of the two
    // permitted values.
    const auto predicted = as_lines(
        run_pass(picture, dir, field, make_filter_setup(store(), params(0, 0, 1, 0))), dir);
    for (int pscrn = 1; pscrn <= 4; ++pscrn) {
        const auto out = as_lines(
            run_pass(picture, dir, field, make_filter_setup(store(), params(0, 0, 1, pscrn))), dir);
        int cubic = 0, network = 0;
        for (int g = field; g < in.height() + field; ++g) {
            for (int x = 0; x < in.width(); ++x) {
                // The four taps reach from line -2 to line height + 1, so indices are folded back
                // into the picture.
                auto line = [&](int m) { return in.at(x, fold_index(m, in.height())); };
                const uint8_t c =
                    cubic_value(line(g - 2), line(g - 1), line(g), line(g + 1), false);
                const uint8_t v = out.at(x, 2 * g - field);
                const uint8_t p = predicted.at(x, 2 * g - field);
                ASSERT_TRUE(v == c || v == p) << "pscrn " << pscrn << " gap " << g << " x " << x;
                // Pixels where both methods agree say nothing about the choice and are counted on
                // neither side.
                cubic += v == c && v != p;
                network += v == p && v != c;
            }
        }
        // Each prescreener must use both methods somewhere; one that always picked the same would
        // pass the check above.
        EXPECT_GT(cubic, 0) << "pscrn " << pscrn;
        EXPECT_GT(network, 0) << "pscrn " << pscrn;
    }
}

TEST_P(Pass, MirroredPictureGivesTheMirroredResultWithSymmetricNetworks) {
    const auto [dir, field] = GetParam();
    // Networks whose window rows read the same upward and downward.
    WeightsStore symmetric;
    for (const int nsize : {0, 4}) {
        // A copy, so the shared store keeps its asymmetric weights.
        auto values = *store().find(WeightsKey::predictor(nsize, nsize == 0 ? 0 : 1, 0, 0));
        const int x = window_width(nsize), y = window_height(nsize), n = x * y;
        const int neurons = 2 * neurons_per_half(nsize == 0 ? 0 : 1);
        for (int j = 0; j < neurons; ++j) {
            for (int r = 0; r < y / 2; ++r) {
                for (int c = 0; c < x; ++c) {
                    // Each neuron has n consecutive weights, stored row by row. Copying row r onto
                    // row y - 1 - r makes the window symmetric; with four rows, 0 goes to 3 and 1
                    // to 2.
                    values[j * n + (y - 1 - r) * x + c] = values[j * n + r * x + c];
                }
            }
        }
        symmetric.add({WeightsKey::predictor(nsize, nsize == 0 ? 0 : 1, 0, 0), values});
    }
    const auto picture = testing::random_plane(37, 35, 11);
    for (const auto& p : {params(0, 0, 1, 0), params(4, 1, 1, 0)}) {
        const auto setup = make_filter_setup(symmetric, p);
        const auto direct = run_pass(picture, dir, field, setup);
        const auto mirrored = flipped(run_pass(flipped(picture, dir), dir, 1 - field, setup), dir);
        EXPECT_EQ(direct.samples(), mirrored.samples());
    }
}

TEST_P(Pass, TinyPlanesFoldTheirBorders) {
    const auto [dir, field] = GetParam();
    const auto setup = make_filter_setup(store(), params(3, 0, 1, 2));
    for (const auto& [w, h] : {std::pair{1, 1}, {1, 5}, {5, 1}, {2, 2}, {3, 7}}) {
        const auto picture = testing::random_plane(w, h, w * 10 + h);
        const auto out = run_pass(picture, dir, field, setup);
        const auto lines = as_lines(out, dir);
        const auto in = as_lines(picture, dir);
        for (int k = 0; k < in.height(); ++k) {
            for (int x = 0; x < in.width(); ++x) {
                ASSERT_EQ(lines.at(x, 2 * k + 1 - field), in.at(x, k));
            }
        }
        // With a single input sample, the new pixel has only that value to draw on, so both
        // outputs must be equal.
        if (w == 1 && h == 1) {
            EXPECT_EQ(out.samples()[0], out.samples()[1]);
        }
    }
}

// Tolerance properties of the predictor (no prescreener, so no decision can flip).
TEST_P(Pass, OffsetAndScaleCarryThroughWithinOne) {
    const auto [dir, field] = GetParam();
    const auto setup = make_filter_setup(store(), params(0, 0, 2, 0));
    // The limits 10 and 120 keep the derived pictures within a byte: at most 220 when raised and
    // 240 when doubled.
    const auto base = testing::random_plane(40, 33, 4, 10, 120);
    const auto base_out = run_pass(base, dir, field, setup);
    Plane raised = base, doubled = base;
    for (int y = 0; y < base.height(); ++y) {
        for (int x = 0; x < base.width(); ++x) {
            raised.at(x, y) = static_cast<uint8_t>(base.at(x, y) + 100);
            doubled.at(x, y) = static_cast<uint8_t>(2 * base.at(x, y));
        }
    }
    const auto raised_out = run_pass(raised, dir, field, setup);
    const auto doubled_out = run_pass(doubled, dir, field, setup);
    int raised_off = 0;
    for (size_t i = 0; i < base_out.samples().size(); ++i) {
        const int b = base_out.samples()[i];
        // The network may overshoot the input range, so results that could be clipped in any of
        // the three runs are left out.
        if (b == 0 || b + 100 >= 255 || 2 * b >= 255) {
            continue; // clipped
        }
        const int r = raised_out.samples()[i];
        ASSERT_LE(std::abs(r - (b + 100)), 1) << i;
        raised_off += r != b + 100;
        // Doubling also doubles the rounding error: 50.4 rounds to 50, but 100.8 rounds to 101
        // rather than 100.
        ASSERT_LE(std::abs(doubled_out.samples()[i] - 2 * b), 1) << i;
    }
    // Adding a whole number should not move the rounding, so deviations must be rare: fewer than
    // 264 of the 2640 output samples.
    EXPECT_LT(raised_off, static_cast<int>(base_out.samples().size()) / 10);
}

INSTANTIATE_TEST_SUITE_P(
    DirectionsAndFields, Pass,
    ::testing::Values(PassCase{Direction::Vertical, 1}, PassCase{Direction::Vertical, 0},
                      PassCase{Direction::Horizontal, 1}, PassCase{Direction::Horizontal, 0}),
    [](const auto& info) {
        return std::string(info.param.dir == Direction::Vertical ? "vertical" : "horizontal") +
               "_field" + std::to_string(info.param.field);
    });

TEST(Cubic, UsesTheForkClampUnlessAskedForTheOldOne) {
    // The outer samples weigh -3 and the inner ones 19, over 32. Here that is (16 * 510 + 16) >> 5
    // = 255; the last argument lowers the upper limit to 254.
    EXPECT_EQ(cubic_value(255, 255, 255, 255, false), 255);
    EXPECT_EQ(cubic_value(255, 255, 255, 255, true), 254);
    EXPECT_EQ(cubic_value(0, 10, 20, 0, false), 18); // (19*30 + 16) >> 5
    EXPECT_EQ(cubic_value(255, 0, 0, 255, false), 0);
    // (19 * 510 + 16) >> 5 is 303, so this one needs the upper clamp.
    EXPECT_EQ(cubic_value(0, 255, 255, 0, false), 255);
    EXPECT_EQ(cubic_value(1, 0, 0, 0, false), 0); // (-3 + 16) >> 5
    EXPECT_EQ(cubic_value(6, 0, 0, 0, false), 0); // floor of a negative value, clamped
}

} // namespace
} // namespace skalora::nnedi3
