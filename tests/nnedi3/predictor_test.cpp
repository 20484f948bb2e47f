#include "doubling.h"
#include "parallel.h"
#include "predictor.h"
#include "prescreener.h"
#include "test_support.h"
#include "windows.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <gtest/gtest.h>
#include <tuple>
#include <type_traits>

namespace skalora::nnedi3 {
namespace {

TEST(WindowStats, FollowTheBinary32Recipe) {
    std::vector<int16_t> flat(48, 77);
    const auto s = window_stats(flat.data(), 48);
    EXPECT_FLOAT_EQ(s.mean, 77.0f);
    // A flat window has no deviation, and its inverse is defined as zero. Dividing by sigma here
    // would give infinity, which would spread into whatever is scaled by it.
    EXPECT_EQ(s.sigma, 0.0f);
    EXPECT_EQ(s.inv_sigma, 0.0f);

    std::vector<int16_t> two(32);
    for (int k = 0; k < 32; ++k) {
        // Half of the samples are 40 and half are 200, so the mean is 120 and each sample lies
        // exactly 80 from it, which makes sigma 80 without any rounding.
        two[k] = k % 8 <= 3 ? 40 : 200;
    }
    const auto t = window_stats(two.data(), 32);
    EXPECT_FLOAT_EQ(t.mean, 120.0f);
    EXPECT_FLOAT_EQ(t.sigma, 80.0f);
    EXPECT_FLOAT_EQ(t.inv_sigma, 1.0f / 80.0f);
}

// The statistics of a whole line, from running column sums, against each window's own, for
// every window shape, lines of a few pixels up to several vectors, flat and full-range lines.
// On the longest, the running sums of squares of wide samples pass 2^31.
TEST(WindowStats, OfAWholeLineEqualEachWindowsOwn) {
    constexpr int kPad = 32;
    for (int nsize = 0; nsize <= 6; ++nsize) {
        const auto store = testing::random_store({{nsize, 0}});
        const auto net =
            prepare_predictor(nsize, 0, store.require(WeightsKey::predictor(nsize, 0, 0, 0)));
        for (const int count : {1, 3, 4, 7, 37, 100, 600}) {
            const int length = count + 2 * kPad;
            const auto noise = testing::random_plane(length, 6, 50 + count);
            const auto photo = testing::photo_like_plane(length, 6, 60 + count);
            const Plane flat(length, 6, 200);
            Plane stripes(length, 6);
            for (int y = 0; y < 6; ++y) {
                for (int x = 0; x < length; ++x) {
                    stripes.at(x, y) = (x + y) % 3 == 0 ? 255 : 0;
                }
            }
            // Each line as bytes and as wide samples (two fraction bits, flat stays flat).
            auto check = [&](const auto* samples) {
                using Sample = std::remove_cv_t<std::remove_pointer_t<decltype(samples)>>;
                const Sample* lines6[6];
                for (int r = 0; r < 6; ++r) {
                    lines6[r] = samples + static_cast<size_t>(r) * length + kPad;
                }
                LineStats line;
                line.compute(net, lines6, count);
                std::vector<int16_t> window(net.inputs);
                for (int x = 0; x < count; ++x) {
                    copy_window(net, lines6, x, window.data());
                    const auto expected = window_stats(window.data(), net.inputs);
                    const auto got = line.at(x);
                    ASSERT_EQ(got.mean, expected.mean) << "nsize " << nsize << " x " << x;
                    ASSERT_EQ(got.sigma, expected.sigma) << "nsize " << nsize << " x " << x;
                    ASSERT_EQ(got.inv_sigma, expected.inv_sigma) << "nsize " << nsize << " x " << x;
                }
            };
            for (const Plane* p : {&noise, &photo, &flat, static_cast<const Plane*>(&stripes)}) {
                check(p->samples().data());
                std::vector<uint16_t> wide(p->samples().size());
                for (size_t i = 0; i < wide.size(); ++i) {
                    wide[i] =
                        static_cast<uint16_t>((p->samples()[i] << 2) | (p == &flat ? 0 : i % 4));
                }
                check(wide.data());
            }
        }
    }
}

// The copied window holds the samples in window order: rows top to bottom, columns x-left ..
TEST(Windows, CopyHoldsTheSamplesInWindowOrder) {
    constexpr int kPad = 32;
    const int length = 10 + 2 * kPad;
    const auto picture = testing::random_plane(length, 6, 77);
    for (int nsize = 0; nsize <= 6; ++nsize) {
        const auto store = testing::random_store({{nsize, 0}});
        const auto net =
            prepare_predictor(nsize, 0, store.require(WeightsKey::predictor(nsize, 0, 0, 0)));
        const uint8_t* lines6[6];
        for (int r = 0; r < 6; ++r) {
            lines6[r] = &picture.samples()[static_cast<size_t>(r) * length + kPad];
        }
        std::vector<int16_t> window(net.inputs);
        // An x other than zero makes a copy that ignores its position fail. The plane holds 10
        // pixels between its pads, so this one lies in the middle.
        const int x = 5;
        copy_window(net, lines6, x, window.data());
        // Wide lines give the same window, samples and all.
        std::vector<uint16_t> wide(picture.samples().begin(), picture.samples().end());
        const uint16_t* wide6[6];
        for (int r = 0; r < 6; ++r) {
            wide6[r] = &wide[static_cast<size_t>(r) * length + kPad];
        }
        std::vector<int16_t> wide_window(net.inputs);
        copy_window(net, wide6, x, wide_window.data());
        EXPECT_EQ(wide_window, window) << "nsize " << nsize;
        const int first_line = net.window_height == 6 ? 0 : 1;
        // The window holds one column fewer to the left of x than to its right. At width 8, left
        // is 3, and x = 5 covers columns 2 to 9, which are plane columns 34 to 41 once the pad is
        // added.
        const int left = net.window_width / 2 - 1;
        for (int r = 0; r < net.window_height; ++r) {
            for (int c = 0; c < net.window_width; ++c) {
                ASSERT_EQ(window[r * net.window_width + c],
                          picture.at(kPad + x - left + c, first_line + r))
                    << "nsize " << nsize << " row " << r << " column " << c;
            }
        }
    }
}

TEST(Exponentials, ApproximateExpWithinTheirKnownError) {
    for (float z = -20.0f; z <= 20.0f; z += 0.37f) {
        const float exact = std::exp(z);
        // The ratio is tested instead of the difference, because over -20 to 20 the exact value
        // spans many orders of magnitude and an absolute bound would mean nothing at one end or
        // the other. The allowed relative error is 7% for exp_e0 and 1% for exp_e1.
        EXPECT_NEAR(exp_e0(z) / exact, 1.0, 0.07) << z;
        EXPECT_NEAR(exp_e1(z) / exact, 1.0, 0.01) << z;
    }
    // The result at zero is pinned to the bit, so a change of constants or rounding in the
    // approximation shows up even when it stays inside the 7% bound.
    EXPECT_EQ(exp_e0(0.0f), std::bit_cast<float>(1064866816));
    // Large arguments saturate: 80 and 1000 must give the same value, so a huge input cannot
    // overflow the approximation.
    EXPECT_EQ(exp_e0(1000.0f), exp_e0(80.0f));
}

// With sigma zero the network has no contrast to work on, and the output must be the window's mean
// whatever the random weights, the approximation flags or the number of passes through qual.
TEST(Prediction, FlatWindowReturnsItsMeanInEveryMode) {
    const auto store = testing::random_store({{0, 1}});
    for (const int fapprox : {0, 2, 4, 8, 15}) {
        for (const int qual : {1, 2}) {
            const auto setup = make_filter_setup(store, testing::params(0, 1, qual, 0, fapprox));
            std::vector<int16_t> window(48, 93);
            const auto stats = window_stats(window.data(), 48);
            uint16_t out = 0;
            predict_scalar(setup, window.data(), &stats, 1, {}, &out);
            EXPECT_EQ(out, 93);
            select_predictor(setup)(setup, window.data(), &stats, 1, {}, &out);
            // The same window goes through the kernel selected for the active instruction set, so
            // both the reference and the vector path are held to the flat-window rule.
            EXPECT_EQ(out, 93);
            // Into a plane with two fraction bits, and from one.
            select_predictor(setup)(setup, window.data(), &stats, 1, {4.0f, 1020.0f}, &out);
            // The braces hold the output scale and the largest output value: 93 times 4 is 372,
            // well below the limit of 1020.
            EXPECT_EQ(out, 93 * 4);
            // The value 375 is not a multiple of 4, so it comes back intact only if the fraction
            // bits survive the whole way. Its scale is 1 because the window is already in output
            // units.
            std::vector<int16_t> wide(48, 93 * 4 + 3);
            const auto wide_stats = window_stats(wide.data(), 48);
            select_predictor(setup, true)(setup, wide.data(), &wide_stats, 1, {1.0f, 1020.0f},
                                          &out);
            EXPECT_EQ(out, 93 * 4 + 3);
        }
    }
}

// Every vector kernel against the scalar reference, per window size and neuron count, for each
// precision a pass runs at: 8-bit windows into 8-bit samples, 8-bit windows into wide samples
// (the first pass of an enlargement), and wide windows into wide samples.
enum class Precision { Bytes, BytesIntoWide, Wide };

struct KernelCase {
    int nsize;
    int nns;
    int qual;
};

class VectorKernels : public ::testing::TestWithParam<KernelCase> {
protected:
    void SetUp() override {
        const auto [nsize, nns, qual] = GetParam();
        // With nns at most 4, the second argument differs for every pair of nsize and nns; nsize 3
        // with nns 4 gives 26. The value is fixed per pair, so a failing case can be repeated.
        store_ = testing::random_store({{nsize, nns}}, 7 + nsize * 5 + nns);
        setup_ = make_filter_setup(store_, testing::params(nsize, nns, qual, 0));
        const int n = setup_.predictors.front().inputs;
        std::mt19937 rng(nsize * 31 + nns);
        std::uniform_int_distribution<int> sample(0, 255);
        std::uniform_int_distribution<int> kind_of(0, 4);
        windows_.resize(static_cast<size_t>(kCount) * n);
        stats_.resize(kCount);
        wide_windows_.resize(windows_.size());
        wide_stats_.resize(kCount);
        const int bits = setup_.wide_bits;
        std::uniform_int_distribution<int> fraction(0, (1 << bits) - 1);
        for (int p = 0; p < kCount; ++p) {
            // Mix noise, low-contrast, flat and full-range (0/255 stripes) windows.
            const int kind = kind_of(rng);
            const int base = sample(rng);
            for (int k = 0; k < n; ++k) {
                // Kind 0 is noise, 3 is flat, and 4 alternates runs of three samples between 0 and
                // 255, swapping phase with p. Kinds 1 and 2 add at most 3 or 7 to the base, which
                // can pass 255 and is therefore clipped when stored.
                const int v = kind == 0   ? sample(rng)
                              : kind == 3 ? base
                              : kind == 4 ? (k / 3 + p) % 2 * 255
                                          : base + sample(rng) % (kind * 4);
                windows_[p * n + k] = static_cast<int16_t>(std::min(v, 255));
            }
            stats_[p] = window_stats(&windows_[p * n], n);
            // The same windows with fraction bits, flat ones kept flat, the rest noisy in them.
            for (int k = 0; k < n; ++k) {
                const int low = kind == 3 ? 0 : fraction(rng);
                // The clip keeps the wide value within the byte range scaled up. With two bits, a
                // byte of 255 and low bits of 3 would be 1023 and is held at 1020, the same limit
                // that run passes as the top of the output.
                const int v = std::min((windows_[p * n + k] << bits) + low, 255 << bits);
                wide_windows_[p * n + k] = static_cast<int16_t>(v);
            }
            wide_stats_[p] = window_stats(&wide_windows_[p * n], n);
        }
    }
    // Runs after a failed assertion too, so a kernel forced by one test does not leak into the
    // next.
    void TearDown() override { force_isa(original_); }

    std::vector<uint16_t> predict_with(Isa isa, Precision precision) {
        force_isa(isa);
        std::vector<uint16_t> got(kCount);
        run(select_predictor(setup_, precision == Precision::Wide), precision, got);
        return got;
    }
    void run(PredictFn predict, Precision precision, std::vector<uint16_t>& out) {
        const float top = static_cast<float>(255 << setup_.wide_bits);
        switch (precision) {
        case Precision::Bytes:
            predict(setup_, windows_.data(), stats_.data(), kCount, {}, out.data());
            break;
        case Precision::BytesIntoWide:
            predict(setup_, windows_.data(), stats_.data(), kCount,
                    {static_cast<float>(1 << setup_.wide_bits), top}, out.data());
            break;
        case Precision::Wide:
            predict(setup_, wide_windows_.data(), wide_stats_.data(), kCount, {1.0f, top},
                    out.data());
            break;
        }
    }
    // Every supported kernel against the reference: no pixel more than one level off, and at
    // most the given number of pixels off at all (for 8-bit windows, and for the wide ones).
    void expect_every_kernel_within_one_of(PredictFn reference, int allowed_bytes,
                                           int allowed_wide);
    static bool supported(Isa isa) {
        const auto isas = supported_isas();
        return std::find(isas.begin(), isas.end(), isa) != isas.end();
    }

    static constexpr int kCount = 203; // several chunks, not a multiple of any pixel block
    WeightsStore store_;
    FilterSetup setup_;
    std::vector<int16_t> windows_;
    std::vector<WindowStats> stats_;
    std::vector<int16_t> wide_windows_;
    std::vector<WindowStats> wide_stats_;
    // Initialised when the fixture object is constructed, which is before SetUp and before any
    // force_isa call of the test body, so it holds the setting to return to.
    Isa original_ = active_isa();
};

constexpr Precision kPrecisions[] = {Precision::Bytes, Precision::BytesIntoWide, Precision::Wide};
const char* precision_name(Precision p) {
    return p == Precision::Bytes ? "bytes" : p == Precision::Wide ? "wide" : "bytes into wide";
}

void VectorKernels::expect_every_kernel_within_one_of(PredictFn reference, int allowed_bytes,
                                                      int allowed_wide) {
    for (const Precision precision : kPrecisions) {
        std::vector<uint16_t> expected(kCount);
        run(reference, precision, expected);
        for (const Isa isa : supported_isas()) {
            const auto got = predict_with(isa, precision);
            int off_by_one = 0;
            for (int p = 0; p < kCount; ++p) {
                ASSERT_LE(std::abs(got[p] - expected[p]), 1)
                    << isa_name(isa) << " " << precision_name(precision) << " pixel " << p;
                off_by_one += got[p] != expected[p];
            }
            const int allowed = precision == Precision::Bytes ? allowed_bytes : allowed_wide;
            EXPECT_LE(off_by_one, allowed) << isa_name(isa) << " " << precision_name(precision);
        }
    }
}

TEST_P(VectorKernels, AgreeWithTheScalarReferenceWithinOne) {
    // The wide windows' logits must still fit the kernels' 32-bit sums.
    if (GetParam().nsize == 0) {
        EXPECT_EQ(setup_.wide_bits, kMostWideBits);
    }
    // A wide sample's step is a quarter of a byte's, so float differences between the kernels
    // cross its rounding boundaries about four times as often.
    expect_every_kernel_within_one_of(&predict_scalar, kCount / 20, kCount / 5);
}

// The tile kernel rebuilds the AVX-512 kernel's integer logits exactly and shares its float
// part, so nothing may differ at all.
TEST_P(VectorKernels, TileKernelEqualsAvx512BitForBit) {
    if (!supported(Isa::Amx)) {
        GTEST_SKIP() << "no usable AMX tile unit";
    }
    for (const Precision precision : kPrecisions) {
        EXPECT_EQ(predict_with(Isa::Amx, precision), predict_with(Isa::Avx512, precision))
            << precision_name(precision);
    }
}

// Without VNNI the products are added by a separate instruction; the sums, and so the pixels,
// stay the same.
TEST_P(VectorKernels, Avx512BwKernelEqualsAvx512BitForBit) {
    if (!supported(Isa::Avx512)) {
        GTEST_SKIP() << "no AVX-512 VNNI";
    }
    for (const Precision precision : kPrecisions) {
        EXPECT_EQ(predict_with(Isa::Avx512Bw, precision), predict_with(Isa::Avx512, precision))
            << precision_name(precision);
    }
}

// The 8-bit kernels against their reference, for 8-bit and wide windows.
TEST_P(VectorKernels, ByteKernelsAgreeWithTheirScalarReferenceWithinOne) {
    setup_.byte_weights = true;
    // The stripe windows repeat one of six patterns, so a single value on a rounding boundary
    // counts about 13 times (the 16-bit kernels show such runs too).
    expect_every_kernel_within_one_of(&predict_scalar_bytes, kCount / 10, kCount / 5);
}

// vpmaddubsw with vpmaddwd gives the sums of vpdpbusd, and the float part is shared: the
// AVX-512BW kernel's pixels are the VNNI kernel's.
TEST_P(VectorKernels, Avx512BwByteKernelEqualsVnniBitForBit) {
    if (!supported(Isa::Avx512)) {
        GTEST_SKIP() << "no AVX-512 VNNI";
    }
    setup_.byte_weights = true;
    for (const Precision precision : kPrecisions) {
        EXPECT_EQ(predict_with(Isa::Avx512Bw, precision), predict_with(Isa::Avx512, precision))
            << precision_name(precision);
    }
}

// The vpmaddubsw kernels' fused form, on weights it can take only in another order: each
// neuron's four heaviest inputs (127) share one half lane of two steps in the natural order
// (inputs 0, 1, 4, 5), the rest are small. In the order found, the kernels keep the sums exact:
// the AVX-512BW kernel still gives the VNNI kernel's pixels, every kernel its reference's.
TEST_P(VectorKernels, FusedByteKernelsKeepTheSumsInTheirOrder) {
    setup_.byte_weights = true;
    std::mt19937 rng(29);
    std::uniform_int_distribution<int> small(-20, 20);
    for (auto& net : setup_.predictors) {
        for (int j = 0; j < 2 * net.half; ++j) {
            for (int k = 0; k < net.inputs; ++k) {
                const bool heavy = k == 0 || k == 1 || k == 4 || k == 5;
                net.bytes.weights[static_cast<size_t>(j) * net.inputs + k] =
                    static_cast<int8_t>(heavy ? kByteWeightLimit : small(rng));
            }
        }
        pack_bytes_for_vectors(net.bytes, net.inputs, net.half);
    }
    std::vector<int> natural(setup_.predictors.front().inputs);
    for (size_t k = 0; k < natural.size(); ++k) {
        natural[k] = static_cast<int>(k);
    }
    EXPECT_FALSE(fused_pairs_fit(setup_.predictors, natural));
    setup_.fused_order = find_fused_order(setup_.predictors);
    ASSERT_TRUE(fused_pairs_fit(setup_.predictors, setup_.fused_order));
    pack_fused_bytes(setup_.predictors, setup_.fused_order);
    for (const Precision precision : kPrecisions) {
        std::vector<uint16_t> expected(kCount);
        run(&predict_scalar_bytes, precision, expected);
        for (const Isa isa : supported_isas()) {
            const auto got = predict_with(isa, precision);
            for (int p = 0; p < kCount; ++p) {
                ASSERT_LE(std::abs(got[p] - expected[p]), 1)
                    << isa_name(isa) << " " << precision_name(precision) << " pixel " << p;
            }
        }
        if (supported(Isa::Avx512)) {
            EXPECT_EQ(predict_with(Isa::Avx512Bw, precision), predict_with(Isa::Avx512, precision))
                << precision_name(precision);
        }
    }
}

// Covers all 35 pairs of window size and neuron count, alternating qual between 1 and 2 to keep
// the run short of the full product.
std::vector<KernelCase> all_kernel_cases() {
    std::vector<KernelCase> cases;
    for (int nsize = 0; nsize <= 6; ++nsize) {
        for (int nns = 0; nns <= 4; ++nns) {
            cases.push_back({nsize, nns, (nsize + nns) % 2 + 1});
        }
    }
    // The loop gives nsize 0, nns 4 a qual of 1 and nsize 3, nns 4 a qual of 2. These two entries
    // add the opposite setting, so both values are tested on the same networks.
    cases.push_back({0, 4, 2});
    cases.push_back({3, 4, 1});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(AllWindows, VectorKernels, ::testing::ValuesIn(all_kernel_cases()),
                         [](const auto& info) {
                             // GoogleTest needs names that are unique and made of letters, digits
                             // and underscores. Including qual keeps the two extra cases apart
                             // from their twins in the loop.
                             return "nsize" + std::to_string(info.param.nsize) + "_nns" +
                                    std::to_string(info.param.nns) + "_qual" +
                                    std::to_string(info.param.qual);
                         });

// A whole pass per instruction set, with the prescreener deciding, against the scalar pass.
TEST(VectorKernels, WholePassesAgreeWithTheScalarPass) {
    // The store has to contain the networks of both parameter sets used below, since
    // make_filter_setup looks its weights up there.
    const auto store = testing::random_store({{0, 4}, {6, 1}});
    const auto picture = testing::photo_like_plane(45, 38, 3);
    const Isa original = active_isa();
    for (const auto& p : {testing::params(0, 4, 2, 2), testing::params(6, 1, 1, 1)}) {
        const auto setup = make_filter_setup(store, p);
        for (const Direction dir : {Direction::Vertical, Direction::Horizontal}) {
            // A pass doubles one dimension of the 45 by 38 picture: vertical gives 45 by 76,
            // horizontal 90 by 38. The odd width also makes rows end off a vector boundary.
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
                // Worker threads set up their own kernel state (the tile configuration).
                ThreadRunner threads(3);
                Plane threaded(w, h);
                double_plane(picture.view(), threaded.view(), dir, 1, setup, threads.parallelism());
                // Against the same instruction set on one thread the samples must be identical,
                // with no tolerance, so the way rows are split among workers cannot affect a
                // pixel.
                ASSERT_EQ(threaded.samples(), got.samples()) << isa_name(isa);
            }
        }
    }
    force_isa(original);
}

} // namespace
} // namespace skalora::nnedi3

namespace skalora::nnedi3 {
namespace {

TEST(TileWeights, SplitRebuildsEverySixteenBitWeight) {
    // The counter is an int because an int16_t could never exceed 32767 and the loop would not
    // end.
    for (int w = -32768; w <= 32767; ++w) {
        const SplitWeight s = split_weight(static_cast<int16_t>(w));
        ASSERT_EQ(256 * s.high + s.low, w) << w;
    }
    // The sum alone would also accept 128 split as 1 and -128. These rows fix the form: low runs
    // from 0 to 255 and high takes the sign, so -129 is -1 and 127, since -256 + 127 = -129.
    for (const auto& [w, high, low] : std::vector<std::tuple<int, int, int>>{{-32768, -128, 0},
                                                                             {32767, 127, 255},
                                                                             {-129, -1, 127},
                                                                             {-128, -1, 128},
                                                                             {127, 0, 127},
                                                                             {128, 0, 128},
                                                                             {-1, -1, 255},
                                                                             {256, 1, 0}}) {
        const SplitWeight s = split_weight(static_cast<int16_t>(w));
        EXPECT_EQ(s.high, high) << w;
        EXPECT_EQ(s.low, low) << w;
    }
}

// Every weight sits at its neuron's column and input's row of its matrix; inputs past the
// window (padding of the last piece) are zero.
TEST(TileWeights, HoldEveryWeightInItsPlace) {
    for (const int nsize : {0, 3, 4}) {
        const auto store = testing::random_store({{nsize, 1}}, 40 + nsize);
        const auto net =
            prepare_predictor(nsize, 1, store.require(WeightsKey::predictor(nsize, 1, 0, 0)));
        const TileWeights& t = net.tiles;
        ASSERT_GE(t.padded_inputs(), net.inputs);
        // An AMX tile has at most 16 rows, and each row takes four input bytes per column, so a
        // piece can cover no more than 64 inputs and must be a multiple of four.
        ASSERT_LE(t.chunk_bytes, 64);
        ASSERT_EQ(t.chunk_bytes % 4, 0);
        for (int neuron = 0; neuron < 2 * net.half; ++neuron) {
            const bool elliott = neuron >= net.half;
            // Neurons are stored in groups of 16, and the two halves share a group's block. With
            // half at 32, neuron 37 is the sixth of the second half: first is 0 and column is 5.
            const int first = (neuron % net.half) / 16 * 16;
            const int column = neuron % 16;
            for (int k = 0; k < t.padded_inputs(); ++k) {
                const int chunk = k / t.chunk_bytes;
                const int i = k % t.chunk_bytes;
                // A block holds four matrices in a row: high bytes then low bytes for the first
                // half, followed by the same pair for the second, hence the step of two matrices.
                const uint8_t* m = t.block(first, chunk) + (elliott ? 2 : 0) * t.matrix_bytes();
                // Each 64-byte row carries four consecutive inputs for 16 neurons. Input 6 of a
                // piece for column 5 is in row 1 at 64 + 20 + 2 = 86.
                const size_t at = static_cast<size_t>(i / 4) * 64 + column * 4 + i % 4;
                // The high byte is read as signed and the low one as unsigned, matching
                // split_weight; reading both the same way would be off by 256 for half of the
                // values.
                const int high = static_cast<int8_t>(m[at]);
                const int low = m[t.matrix_bytes() + at];
                const int expected =
                    k < net.inputs ? net.int_weights[static_cast<size_t>(neuron) * net.inputs + k]
                                   : 0;
                ASSERT_EQ(256 * high + low, expected)
                    << "nsize " << nsize << " neuron " << neuron << " input " << k;
            }
        }
    }
}

// A whole line of groups at once, its end not on a 16-pixel step, on padded lines as the passes
// hand them over.
TEST(NewPrescreener, VectorRowsAgreeWithTheScalarReferenceExactly) {
    using RowFn = void (*)(const NewPrescreener&, const uint8_t* const[4], int, uint8_t*);
    struct Kernel {
        Isa isa;
        RowFn row;
    };
    const auto isas = supported_isas();
    for (const Kernel kernel : {Kernel{Isa::Avx512Bw, new_prescreener_row_avx512},
                                Kernel{Isa::Avx2, new_prescreener_row_avx2}}) {
        // The row functions are called directly and not through force_isa, so running one on a
        // processor without its instructions would crash the test.
        if (std::find(isas.begin(), isas.end(), kernel.isa) == isas.end()) {
            continue; // not on this processor
        }
        constexpr int kPad = 32;
        // Line lengths that end inside a group, on a group and on a vector's end.
        for (const int count : {93, 8, 17, 64}) {
            const auto store = testing::random_store({{0, 0}});
            for (int level = 0; level < 3; ++level) {
                const auto ps =
                    prepare_new_prescreener(store.require(WeightsKey::new_prescreener(level)));
                const auto picture = testing::photo_like_plane(count + 2 * kPad, 4, 30 + level);
                const auto noise = testing::random_plane(count + 2 * kPad, 4, 40 + level);
                for (const Plane* p : {&picture, &noise}) {
                    const uint8_t* lines[4];
                    for (int r = 0; r < 4; ++r) {
                        lines[r] = &p->samples()[r * (count + 2 * kPad) + kPad];
                    }
                    // The fill value 7 is neither answer, so an element the kernel leaves
                    // unwritten fails the comparison.
                    std::vector<uint8_t> needs_prediction(count, 7);
                    kernel.row(ps, lines, count, needs_prediction.data());
                    int cubic_count = 0;
                    for (int x = 0; x < count; ++x) {
                        bool expected[4];
                        // The scalar reference decides four neighbouring pixels at a time, from a
                        // start that is a multiple of four: x = 13 uses the group at 12, element
                        // 1. A true decision means cubic interpolation is enough, so the row's
                        // flag is its inverse.
                        new_prescreener_decide(ps, lines, x - x % 4, expected);
                        ASSERT_EQ(needs_prediction[x], expected[x % 4] ? 0 : 1)
                            << isa_name(kernel.isa) << " count " << count << " level " << level
                            << " x " << x;
                        cubic_count += expected[x % 4];
                    }
                    // Only the longest line is required to show both outcomes, which proves that
                    // the comparison is not passing on a constant answer. Short lines may well
                    // fall entirely on one side.
                    if (count == 93) {
                        EXPECT_GT(cubic_count, 0);
                        EXPECT_LT(cubic_count, count);
                    }
                }
            }
        }
    }
}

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
            // These lines have no padding, so x0 keeps 6 columns on its left and 10 from itself
            // onwards, ending at 54. Steps of 2 also try starts that are not multiples of four.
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

// SKALORA_ISA caps the kernels at a level: the best supported one no better than it, whatever
// gaps the processor has (Zen 4 has AVX-512 and AVX-VNNI, Skylake-SP AVX-512 without either).
TEST(IsaLimit, TakesTheBestSupportedLevelNoBetterThanTheNamedOne) {
    using enum Isa;
    const std::vector<Isa> sapphire_rapids{Scalar, Sse2, Avx2, AvxVnni, Avx512Bw, Avx512, Amx};
    const std::vector<Isa> skylake_sp{Scalar, Sse2, Avx2, Avx512Bw};
    const std::vector<Isa> laptop{Scalar, Sse2, Avx2};
    const struct {
        const std::vector<Isa>* supported;
        const char* limit;
        Isa expected;
    } cases[] = {
        {&sapphire_rapids, nullptr, Amx},
        {&sapphire_rapids, "", Amx},
        {&sapphire_rapids, "avx512", Avx512},
        {&sapphire_rapids, "avx2", Avx2},
        {&sapphire_rapids, "scalar", Scalar},
        {&sapphire_rapids, "AVX2", Amx},
        {&skylake_sp, "avx512", Avx512Bw},
        {&skylake_sp, "avxvnni", Avx2},
        {&skylake_sp, "amx", Avx512Bw},
        {&laptop, "avx512bw", Avx2},
        {&laptop, "sse2", Sse2},
        {&laptop, "neon", Avx2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(best_isa_within(*c.supported, c.limit), c.expected)
            << (c.limit ? c.limit : "(unset)") << " of " << c.supported->size() << " levels";
    }
}

} // namespace
} // namespace skalora::nnedi3

namespace skalora::nnedi3 {
namespace {

// A window as bytes: its smallest sample 0, its largest kByteSampleTop, the rest in proportion
// to the nearest step, and the unit that undoes the stretch; a flat window is all zeros.
TEST(ByteWindows, NormalisedWindowsSpanTheBytes) {
    const int16_t window[8] = {400, 1020, 401, 711, 400, 1019, 555, 1020};
    uint8_t bytes[8];
    const float unit = normalise_window(window, 8, bytes);
    EXPECT_NEAR(unit, 620.0f / kByteSampleTop, 1e-3f);
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(bytes[k], std::lround((window[k] - 400) * double{kByteSampleTop} / 620.0)) << k;
    }
    const int16_t flat[8] = {77, 77, 77, 77, 77, 77, 77, 77};
    EXPECT_EQ(normalise_window(flat, 8, bytes), 0.0f);
    EXPECT_TRUE(std::all_of(bytes, bytes + 8, [](uint8_t b) { return b == 0; }));
}

// The vector normalisation of the 8-bit kernels against normalise_window, byte for byte and
// unit for unit: every window size, whole chunks of random bytes and of wide samples, and the
// windows that reach the edges of its 16-bit arithmetic (flat, 0 and 255, ranges of one level,
// the full signed range, a single outlier).
TEST(ByteWindows, VectorNormalisationEqualsTheScalarOne) {
    if (!__builtin_cpu_supports("avx2")) {
        GTEST_SKIP() << "no AVX2";
    }
    std::mt19937 rng(17);
    using Fill = int (*)(std::mt19937&, int k, int p);
    struct Kind {
        const char* name;
        Fill fill;
    };
    const Kind kinds[] = {
        {"bytes", [](std::mt19937& r, int, int) { return static_cast<int>(r() % 256); }},
        {"wide", [](std::mt19937& r, int, int) { return static_cast<int>(r() % 4096); }},
        {"flat", [](std::mt19937&, int, int p) { return p * 37 % 4096; }},
        {"0 and 255", [](std::mt19937& r, int, int) { return r() % 2 ? 255 : 0; }},
        {"one level", [](std::mt19937& r, int, int p) { return p + static_cast<int>(r() % 2); }},
        {"narrow",
         [](std::mt19937& r, int, int p) { return 1000 + p + static_cast<int>(r() % 4); }},
        {"full range",
         [](std::mt19937& r, int k, int) {
             return k == 3 ? -32768 : k == 5 ? 32767 : static_cast<int>(r() % 65536) - 32768;
         }},
        {"outlier", [](std::mt19937&, int k, int p) { return k == p % 16 ? 4095 : 12; }},
        {"signed", [](std::mt19937& r, int, int) { return static_cast<int>(r() % 512) - 256; }},
    };
    constexpr int kCount = 37;
    for (const int n : {16, 32, 48, 64, 96, 128, 192, 288}) {
        for (const Kind& kind : kinds) {
            std::vector<int16_t> windows(static_cast<size_t>(kCount) * n);
            for (int p = 0; p < kCount; ++p) {
                for (int k = 0; k < n; ++k) {
                    windows[static_cast<size_t>(p) * n + k] =
                        static_cast<int16_t>(kind.fill(rng, k, p));
                }
            }
            std::vector<uint8_t> got(windows.size(), 0xaa), expected(windows.size());
            std::vector<float> units(kCount);
            normalise_windows_avx2(windows.data(), kCount, n, got.data(), units.data());
            for (int p = 0; p < kCount; ++p) {
                const size_t at = static_cast<size_t>(p) * n;
                const float unit = normalise_window(&windows[at], n, &expected[at]);
                ASSERT_EQ(std::bit_cast<uint32_t>(units[p]), std::bit_cast<uint32_t>(unit))
                    << kind.name << " n " << n << " window " << p;
                for (int k = 0; k < n; ++k) {
                    ASSERT_EQ(got[at + k], expected[at + k])
                        << kind.name << " n " << n << " window " << p << " sample " << k;
                }
            }
        }
    }
}

// Every 8-bit weight lies within the limit, the largest of each neuron on it, and the bytes
// times their scale give back the float weights to half a step.
TEST(ByteWeights, StayWithinTheLimitAndRebuildTheFloatWeights) {
    const auto store = testing::random_store({{0, 4}, {6, 0}}, 5);
    for (const int nsize : {0, 6}) {
        const auto setup =
            make_filter_setup(store, testing::params(nsize, nsize == 0 ? 4 : 0, 1, 0));
        const auto& net = setup.predictors.front();
        const ByteWeights& form = net.bytes;
        for (int j = 0; j < 2 * net.half; ++j) {
            int largest = 0;
            for (int k = 0; k < net.inputs; ++k) {
                const size_t i = static_cast<size_t>(j) * net.inputs + k;
                const int q = form.weights[i];
                largest = std::max(largest, std::abs(q));
                ASSERT_NEAR(q * form.scales[j], net.weights[i], form.scales[j] * 0.5001f)
                    << "neuron " << j << " input " << k;
            }
            EXPECT_EQ(largest, kByteWeightLimit) << "neuron " << j;
        }
    }
}

// Every supported ISA's kernel, as the dispatch picks it for `setup`, against the reference's
// pixels `expected`: within one level (the reciprocal's bits), the first miss of each kernel
// named by ISA and pixel.
void expect_every_kernel_within_a_level(const FilterSetup& setup,
                                        const std::vector<int16_t>& windows,
                                        const std::vector<WindowStats>& stats,
                                        const std::vector<uint16_t>& expected) {
    const int count = static_cast<int>(expected.size());
    const Isa original = active_isa();
    for (const Isa isa : supported_isas()) {
        force_isa(isa);
        std::vector<uint16_t> got(expected.size());
        select_predictor(setup)(setup, windows.data(), stats.data(), count, {}, got.data());
        for (int p = 0; p < count; ++p) {
            if (std::abs(got[p] - expected[p]) > 1) {
                ADD_FAILURE() << isa_name(isa) << " pixel " << p << ": " << got[p] << " against "
                              << expected[p];
                break;
            }
        }
    }
    force_isa(original);
}

// The extremes of vpmaddubsw: weights at the limit (and 0) against windows of 0 and 255, which
// normalise to 0 and kByteSampleTop, arranged so that pairs of products reach the largest sums
// of either sign. Had a pair saturated 16 bits, the kernels' logits would fall far from the
// reference's.
TEST(ByteKernels, ExtremeWeightsAndSamplesDoNotSaturate) {
    static_assert(2 * kByteSampleTop * kByteWeightLimit <= 32767);
    const auto store = testing::random_store({{0, 4}}, 9);
    FilterSetup setup = make_filter_setup(store, testing::params(0, 4, 1, 0));
    setup.byte_weights = true;
    PredictorNetwork& net = setup.predictors.front();
    const int n = net.inputs;
    std::mt19937 rng(3);
    ByteWeights& form = net.bytes;
    for (int j = 0; j < 2 * net.half; ++j) {
        for (int k = 0; k < n; ++k) {
            // Neurons all positive, all negative, of random signs, positive with zeros.
            const int kind = j % 4;
            const int sign = kind == 1 ? -1 : kind == 2 ? (rng() % 2 ? 1 : -1) : 1;
            const bool zero = kind == 3 && k % 5 == 0;
            form.weights[static_cast<size_t>(j) * n + k] =
                static_cast<int8_t>(zero ? 0 : sign * kByteWeightLimit);
        }
        // Logits within +-0.1 on these windows (sigma near 127.5), where the elliott neurons are
        // nearly linear and the pixel stays within 0..255: a saturated pair sum would move it by
        // several levels.
        form.scales[j] = 0.1f * 127.5f / (kByteWeightLimit * 255.0f * n);
    }
    pack_bytes_for_vectors(form, n, net.half);
    // Every half lane of two steps holds four weights of one sign at the limit: no order can
    // fuse them, so the vpmaddubsw kernels keep a widening per step.
    setup.fused_order = find_fused_order(setup.predictors);
    EXPECT_TRUE(setup.fused_order.empty());
    constexpr int kCount = 97;
    std::vector<int16_t> windows(static_cast<size_t>(kCount) * n);
    std::vector<WindowStats> stats(kCount);
    for (int p = 0; p < kCount; ++p) {
        for (int k = 0; k < n; ++k) {
            // Pairs of 255 (the largest pair sums), alternating stripes, random extremes.
            const int v = p % 3 == 0   ? (k / 2 + p) % 2
                          : p % 3 == 1 ? k % 2
                                       : static_cast<int>(rng() % 2);
            windows[static_cast<size_t>(p) * n + k] = static_cast<int16_t>(v * 255);
        }
        stats[p] = window_stats(&windows[static_cast<size_t>(p) * n], n);
    }
    std::vector<uint16_t> expected(kCount);
    predict_scalar_bytes(setup, windows.data(), stats.data(), kCount, {}, expected.data());
    expect_every_kernel_within_a_level(setup, windows, stats, expected);
}

// Two steps' pair sums may share 16 bits where the larger of a half lane's positive and
// negative weight sums stays within 32767 / kByteSampleTop: on the bound the fused kernels
// still give the reference's pixels against samples that reach it (the largest sample wherever
// a weight of the larger sign is), one beyond it no order is accepted.
TEST(FusedPairs, TheLargerSignedWeightSumBoundsAHalfLane) {
    static_assert(kFusedWeightSum == 258);
    struct Case {
        std::array<int, 4> lane; // weights of inputs 0, 1, 4, 5
        bool fits;
    };
    const Case cases[] = {
        {{127, 127, 4, 0}, true},     {{127, 127, 5, 0}, false},      {{-127, -127, -4, 0}, true},
        {{-127, -127, -5, 0}, false}, {{127, 127, -127, -127}, true}, {{127, 4, 127, -127}, true},
    };
    const auto store = testing::random_store({{0, 0}}, 13);
    for (const Case& c : cases) {
        FilterSetup setup = make_filter_setup(store, testing::params(0, 0, 1, 0));
        setup.byte_weights = true;
        PredictorNetwork& net = setup.predictors.front();
        const int n = net.inputs;
        const int inputs_of_lane[4] = {0, 1, 4, 5};
        for (int j = 0; j < 2 * net.half; ++j) {
            std::fill_n(&net.bytes.weights[static_cast<size_t>(j) * n], n, int8_t{0});
            for (int i = 0; i < 4; ++i) {
                net.bytes.weights[static_cast<size_t>(j) * n + inputs_of_lane[i]] =
                    static_cast<int8_t>(c.lane[i]);
            }
            net.bytes.scales[j] = 0.1f * 127.5f / (kByteWeightLimit * 255.0f * n);
        }
        pack_bytes_for_vectors(net.bytes, n, net.half);
        std::vector<int> natural(n);
        for (int k = 0; k < n; ++k) {
            natural[k] = k;
        }
        EXPECT_EQ(fused_pairs_fit(setup.predictors, natural), c.fits) << c.lane[0] << c.lane[2];
        if (!c.fits) {
            continue;
        }
        setup.fused_order = natural;
        pack_fused_bytes(setup.predictors, natural);
        // Samples 255 where the larger sign's weights are, 0 elsewhere; then the other sign.
        constexpr int kCount = 9;
        std::vector<int16_t> windows(static_cast<size_t>(kCount) * n, 0);
        std::vector<WindowStats> stats(kCount);
        const int positive = c.lane[0] + c.lane[1] + c.lane[2] + c.lane[3] >= 0 ? 1 : -1;
        for (int p = 0; p < kCount; ++p) {
            for (int i = 0; i < 4; ++i) {
                const bool larger = c.lane[i] * positive > 0;
                windows[static_cast<size_t>(p) * n + inputs_of_lane[i]] =
                    static_cast<int16_t>((larger ? p % 2 == 0 : p % 2 == 1) ? 255 : 0);
            }
            windows[static_cast<size_t>(p) * n + n - 1] =
                static_cast<int16_t>(p % 3 == 0 ? 255 : 0);
            stats[p] = window_stats(&windows[static_cast<size_t>(p) * n], n);
        }
        std::vector<uint16_t> expected(kCount);
        predict_scalar_bytes(setup, windows.data(), stats.data(), kCount, {}, expected.data());
        expect_every_kernel_within_a_level(setup, windows, stats, expected);
    }
}

} // namespace
} // namespace skalora::nnedi3
