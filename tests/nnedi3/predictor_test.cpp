#include "doubling.h"
#include "predictor.h"
#include "prescreener.h"
#include "test_support.h"

#include <cmath>
#include <gtest/gtest.h>

namespace skalora::nnedi3 {
namespace {

TEST(WindowStats, FollowTheBinary32Recipe) {
    std::vector<int16_t> flat(48, 77);
    const auto s = window_stats(flat.data(), 48);
    EXPECT_FLOAT_EQ(s.mean, 77.0f);
    EXPECT_EQ(s.sigma, 0.0f);
    EXPECT_EQ(s.inv_sigma, 0.0f);

    std::vector<int16_t> two(32);
    for (int k = 0; k < 32; ++k) {
        two[k] = k % 8 <= 3 ? 40 : 200;
    }
    const auto t = window_stats(two.data(), 32);
    EXPECT_FLOAT_EQ(t.mean, 120.0f);
    EXPECT_FLOAT_EQ(t.sigma, 80.0f);
    EXPECT_FLOAT_EQ(t.inv_sigma, 1.0f / 80.0f);
}

TEST(Exponentials, ApproximateExpWithinTheirKnownError) {
    for (float z = -20.0f; z <= 20.0f; z += 0.37f) {
        const float exact = std::exp(z);
        EXPECT_NEAR(exp_e0(z) / exact, 1.0, 0.07) << z;
        EXPECT_NEAR(exp_e1(z) / exact, 1.0, 0.01) << z;
    }
    EXPECT_EQ(exp_e0(0.0f), std::bit_cast<float>(1064866816));
    EXPECT_EQ(exp_e0(1000.0f), exp_e0(80.0f));
}

TEST(Prediction, FlatWindowReturnsItsMeanInEveryMode) {
    const auto store = testing::random_store({{0, 1}});
    for (const int fapprox : {0, 2, 4, 8, 15}) {
        for (const int qual : {1, 2}) {
            const auto setup = make_filter_setup(store, testing::params(0, 1, qual, 0, fapprox));
            std::vector<int16_t> window(48, 93);
            const auto stats = window_stats(window.data(), 48);
            uint8_t out = 0;
            predict_scalar(setup, window.data(), &stats, 1, &out);
            EXPECT_EQ(out, 93);
            select_predictor(setup)(setup, window.data(), &stats, 1, &out);
            EXPECT_EQ(out, 93);
        }
    }
}

// Every vector kernel against the scalar reference, per window size and neuron count.
struct KernelCase {
    int nsize;
    int nns;
    int qual;
};

class VectorKernels : public ::testing::TestWithParam<KernelCase> {};

TEST_P(VectorKernels, AgreeWithTheScalarReferenceWithinOne) {
    const auto [nsize, nns, qual] = GetParam();
    const auto store = testing::random_store({{nsize, nns}}, 7 + nsize * 5 + nns);
    const auto setup = make_filter_setup(store, testing::params(nsize, nns, qual, 0));
    const int n = setup.predictors.front().inputs;
    const int count = 203; // not a multiple of any pixel block
    std::mt19937 rng(nsize * 31 + nns);
    std::uniform_int_distribution<int> sample(0, 255);
    std::uniform_int_distribution<int> contrast(0, 3);
    std::vector<int16_t> windows(static_cast<size_t>(count) * n);
    std::vector<WindowStats> stats(count);
    for (int p = 0; p < count; ++p) {
        // Mix noise, low-contrast and flat windows.
        const int kind = contrast(rng);
        const int base = sample(rng);
        for (int k = 0; k < n; ++k) {
            const int v = kind == 0   ? sample(rng)
                          : kind == 3 ? base
                                      : base + sample(rng) % (kind * 4);
            windows[p * n + k] = static_cast<int16_t>(std::min(v, 255));
        }
        stats[p] = window_stats(&windows[p * n], n);
    }
    std::vector<uint8_t> expected(count);
    predict_scalar(setup, windows.data(), stats.data(), count, expected.data());
    const Isa original = active_isa();
    for (const Isa isa : supported_isas()) {
        force_isa(isa);
        std::vector<uint8_t> got(count);
        select_predictor(setup)(setup, windows.data(), stats.data(), count, got.data());
        int off_by_one = 0;
        for (int p = 0; p < count; ++p) {
            ASSERT_LE(std::abs(got[p] - expected[p]), 1) << isa_name(isa) << " pixel " << p;
            off_by_one += got[p] != expected[p];
        }
        EXPECT_LE(off_by_one, count / 20) << isa_name(isa);
    }
    force_isa(original);
}

std::vector<KernelCase> all_kernel_cases() {
    std::vector<KernelCase> cases;
    for (int nsize = 0; nsize <= 6; ++nsize) {
        for (int nns = 0; nns <= 4; ++nns) {
            cases.push_back({nsize, nns, (nsize + nns) % 2 + 1});
        }
    }
    cases.push_back({0, 4, 2});
    cases.push_back({3, 4, 1});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(AllWindows, VectorKernels, ::testing::ValuesIn(all_kernel_cases()),
                         [](const auto& info) {
                             return "nsize" + std::to_string(info.param.nsize) + "_nns" +
                                    std::to_string(info.param.nns) + "_qual" +
                                    std::to_string(info.param.qual);
                         });

// A whole pass per instruction set, with the prescreener deciding, against the scalar pass.
TEST(VectorKernels, WholePassesAgreeWithTheScalarPass) {
    const auto store = testing::random_store({{0, 4}, {6, 1}});
    const auto picture = testing::photo_like_plane(45, 38, 3);
    const Isa original = active_isa();
    for (const auto& p : {testing::params(0, 4, 2, 2), testing::params(6, 1, 1, 1)}) {
        const auto setup = make_filter_setup(store, p);
        for (const Direction dir : {Direction::Vertical, Direction::Horizontal}) {
            const int w = dir == Direction::Vertical ? 45 : 90;
            const int h = dir == Direction::Vertical ? 76 : 38;
            force_isa(Isa::Scalar);
            Plane expected(w, h);
            double_plane(picture.view(), expected.view(), dir, 1, setup, {});
            for (const Isa isa : supported_isas()) {
                force_isa(isa);
                Plane got(w, h);
                double_plane(picture.view(), got.view(), dir, 1, setup, {});
                for (int y = 0; y < h; ++y) {
                    for (int x = 0; x < w; ++x) {
                        ASSERT_LE(std::abs(got.at(x, y) - expected.at(x, y)), 1)
                            << isa_name(isa) << " at " << x << "," << y;
                    }
                }
            }
        }
    }
    force_isa(original);
}

} // namespace
} // namespace skalora::nnedi3

namespace skalora::nnedi3 {
namespace {

TEST(NewPrescreener, Sse2AgreesWithTheScalarReferenceExactly) {
    const auto store = testing::random_store({{0, 0}});
    for (int level = 0; level < 3; ++level) {
        const auto ps = prepare_new_prescreener(store.require(WeightsKey::new_prescreener(level)));
        const auto picture = testing::photo_like_plane(64, 4, 10 + level);
        const auto noise = testing::random_plane(64, 4, 20 + level);
        for (const Plane* p : {&picture, &noise}) {
            const uint8_t* lines[4];
            for (int r = 0; r < 4; ++r) {
                lines[r] = &p->samples()[r * 64];
            }
            int cubic_count = 0;
            for (int x0 = 6; x0 + 10 <= 64; x0 += 2) {
                bool expected[4], got[4];
                new_prescreener_decide(ps, lines, x0, expected);
                new_prescreener_decide_sse2(ps, lines, x0, got);
                for (int i = 0; i < 4; ++i) {
                    ASSERT_EQ(got[i], expected[i]) << "level " << level << " x0 " << x0;
                    cubic_count += got[i];
                }
            }
            EXPECT_GT(cubic_count, 0);
        }
    }
}

} // namespace
} // namespace skalora::nnedi3
