// The predictor against values worked out from the reduced reference networks.
#include "predictor.h"
#include "rpow2.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <numeric>

namespace skalora::nnedi3 {
namespace {

// Loads the reference weights once for the whole suite and skips each test when they are absent,
// so the bodies may dereference store_ without checking it.
class ReducedReference : public ::testing::Test {
protected:
    static void SetUpTestSuite() { store_ = testing::reduced_reference_store(); }
    void SetUp() override {
        if (!store_) {
            // A skip raised in SetUp keeps GoogleTest from running the test body, which is what
            // protects the later uses of the empty optional.
            GTEST_SKIP() << "nnedi3-reduced-weights.bin not found under SKALORA_SHARED_DIR/ref";
        }
    }
    static FilterSetup exact_setup(int nsize, int nns) {
        return make_filter_setup(*store_, testing::params(nsize, nns, 1, 0, 0));
    }
    static std::optional<WeightsStore> store_;
};

std::optional<WeightsStore> ReducedReference::store_;

// Gives the sample at row r and column c of a named 8-column pattern. B is a slanted edge that
// moves one column right per row: in four rows 6 + 5 + 4 + 3 = 18 of 32 samples are 220 and the
// rest 30, hence the mean of 136.875 in the table. Only C depends on the number of rows.
int patch_value(char patch, int r, int c, int rows) {
    switch (patch) {
    case 'A':
        return c <= 3 ? 40 : 200;
    case 'B':
        return c >= r + 2 ? 220 : 30;
    case 'C':
        return r < rows / 2 ? 20 : 230;
    case 'D':
        return 50 + 10 * c + 7 * r;
    default:
        return (37 * (8 * r + c) + 11) % 256;
    }
}

struct WindowGolden {
    char patch;
    int rows;
    float mean, sigma, y16, y64, y256;
};

TEST_F(ReducedReference, SingleWindowsMatchTheGoldenNetworkValues) {
    const WindowGolden goldens[] = {
        {'A', 4, 120.000f, 80.0000f, 40.415f, 40.121f, 40.074f},
        {'A', 6, 120.000f, 80.0000f, 39.752f, 39.810f, 39.711f},
        {'B', 4, 136.875f, 94.2549f, 122.767f, 127.393f, 126.000f},
        {'B', 6, 113.125f, 94.2549f, 15.479f, 16.838f, 17.652f},
        {'C', 4, 125.000f, 105.0000f, 133.687f, 136.668f, 142.481f},
        {'C', 6, 125.000f, 105.0000f, 130.002f, 130.081f, 129.061f},
        {'D', 4, 95.500f, 24.2126f, 90.524f, 90.428f, 90.659f},
        {'D', 6, 102.500f, 25.8441f, 97.441f, 97.879f, 97.645f},
        {'E', 4, 120.500f, 72.5758f, 184.607f, 170.983f, 174.427f},
        {'E', 6, 128.500f, 72.9423f, 242.345f, 244.974f, 238.658f},
    };
    for (const auto& g : goldens) {
        std::vector<int16_t> window;
        for (int r = 0; r < g.rows; ++r) {
            for (int c = 0; c < 8; ++c) {
                window.push_back(static_cast<int16_t>(patch_value(g.patch, r, c, g.rows)));
            }
        }
        const auto stats = window_stats(window.data(), static_cast<int>(window.size()));
        EXPECT_NEAR(stats.mean, g.mean, 1e-3) << g.patch << g.rows;
        EXPECT_NEAR(stats.sigma, g.sigma, 1e-3) << g.patch << g.rows;
        // The row count picks the network: size 4 has an 8 by 4 window and size 0 an 8 by 6 one.
        // The window above is filled row by row to match the order the weights expect.
        const int nsize = g.rows == 4 ? 4 : 0;
        const float expected[] = {g.y16, g.y64, g.y256};
        // The neuron count is 16 shifted left by nns, so 0, 2 and 4 select the networks with 16,
        // 64 and 256 neurons that the three y columns belong to.
        const int nns_list[] = {0, 2, 4};
        for (int i = 0; i < 3; ++i) {
            const auto setup = exact_setup(nsize, nns_list[i]);
            // The network is evaluated directly and returns a float before any rounding to a
            // sample, which is what makes a tolerance of 0.001 possible.
            const float y = network_value(setup.predictors.front(), window.data(), stats, false,
                                          ExpMode::Exact);
            EXPECT_NEAR(y, expected[i], 1e-3)
                << g.patch << " rows " << g.rows << " P " << (16 << nns_list[i]);
        }
    }
}

Plane golden_plane() {
    Plane p(40, 36);
    for (int y = 0; y < 36; ++y) {
        for (int x = 0; x < 40; ++x) {
            // The golden sums depend on this exact formula. The remainder of 256 wraps the growing
            // square into hard edges, and the modulo 13 term adds texture: x = 2, y = 5 gives 12 +
            // 35 + 110 = 157.
            p.at(x, y) = static_cast<uint8_t>((3 * x * x + 7 * y + 11 * ((x * y) % 13)) % 256);
        }
    }
    return p;
}

// One expected result for a whole plane. The order field matters only when field is -1; the single
// vertical passes ignore it. Their sample rows are odd for field 1 and even for field 0, because
// those rows hold the predicted lines.
struct PlaneGolden {
    const char* name;
    int nsize, nns;
    int field; // vertical pass, or -1 for rpow2 x2
    PassOrder order;
    int width, height;
    long sum;
    std::vector<std::array<int, 3>> samples; // row, column, value
};

// One rpow2 step as the reference makes it, with the plane between its two passes in bytes:
// the golden values hold that rounding, which nnedi3_rpow2 itself no longer makes.
void enlarge_x2_in_bytes(ConstPlaneView src, PlaneView dst, const FilterSetup& setup,
                         PassOrder order) {
    const int field = step_field(0);
    if (order == PassOrder::HorizontalFirst) {
        double_step(src, dst, field, setup, {});
        return;
    }
    // The vertical pass doubles the height first and stores bytes, and the horizontal pass reads
    // those rounded values. For the 40 by 36 picture this plane is 40 by 72 and the result 80 by
    // 72.
    Plane tall(src.width, 2 * src.height);
    double_plane(src, tall.view(), Direction::Vertical, field, setup, {});
    double_plane(tall.view(), dst, Direction::Horizontal, field, setup, {});
}

TEST_F(ReducedReference, WholePlanesMatchTheGoldenSumsAndSamples) {
    const PlaneGolden goldens[] = {
        {"vertical field 1, 8x4, P=16",
         4,
         0,
         1,
         PassOrder::HorizontalFirst,
         40,
         72,
         360847,
         {{1, 0, 5}, {1, 39, 218}, {35, 17, 181}, {71, 0, 252}, {71, 39, 195}}},
        {"vertical field 0, 8x4, P=16",
         4,
         0,
         0,
         PassOrder::HorizontalFirst,
         40,
         72,
         360077,
         {{0, 0, 2}, {0, 39, 217}, {36, 17, 181}, {70, 39, 197}}},
        {"vertical field 1, 8x6, P=32",
         0,
         1,
         1,
         PassOrder::HorizontalFirst,
         40,
         72,
         361243,
         {{1, 0, 2}, {1, 39, 214}, {35, 17, 168}, {71, 0, 244}, {71, 39, 210}}},
        {"vertical field 0, 8x6, P=32",
         0,
         1,
         0,
         PassOrder::HorizontalFirst,
         40,
         72,
         360627,
         {{0, 0, 2}, {0, 39, 219}, {36, 17, 168}, {70, 39, 205}}},
        {"rpow2 x2, original order, 8x4, P=16",
         4,
         0,
         -1,
         PassOrder::VerticalFirst,
         80,
         72,
         721106,
         {{0, 1, 2}, {1, 0, 5}, {1, 1, 6}, {71, 79, 114}, {40, 41, 191}}},
        {"rpow2 x2, fork order, 8x4, P=16",
         4,
         0,
         -1,
         PassOrder::HorizontalFirst,
         80,
         72,
         719616,
         {{0, 1, 2}, {1, 0, 4}, {1, 1, 6}, {71, 79, 119}, {40, 41, 197}}},
    };
    const auto picture = golden_plane();
    for (const auto& g : goldens) {
        const auto setup = exact_setup(g.nsize, g.nns);
        Plane out(g.width, g.height);
        if (g.field >= 0) {
            double_plane(picture.view(), out.view(), Direction::Vertical, g.field, setup, {});
        } else {
            enlarge_x2_in_bytes(picture.view(), out.view(), setup, g.order);
        }
        // The long zero sets the type of the running total; an accumulator of the sample type
        // would wrap after a few pixels.
        const long sum = std::accumulate(out.samples().begin(), out.samples().end(), 0L);
        // The sum may be off by 4 over thousands of samples, leaving room for a few values that
        // round the other way, while the listed samples must match exactly.
        EXPECT_NEAR(sum, g.sum, 4) << g.name;
        for (const auto& [row, column, value] : g.samples) {
            EXPECT_EQ(out.at(column, row), value)
                << g.name << " at row " << row << " column " << column;
        }
    }
}

// Preparing these weights must change next to nothing, which shows that they are stored in the
// form prepare_predictor produces. The tolerance has a relative part for rounding and a small
// absolute part for weights near zero: a weight of 0.5 may move by 7e-8.
TEST_F(ReducedReference, IsAlreadyPreprocessed) {
    for (const int nsize : {0, 4}) {
        for (int nns = 0; nns < 5; ++nns) {
            const auto raw = store_->require(WeightsKey::predictor(nsize, nns, 0, 0));
            const auto net = prepare_predictor(nsize, nns, raw);
            for (size_t i = 0; i < net.weights.size(); ++i) {
                ASSERT_NEAR(net.weights[i], raw[i], 2e-8 + 1e-7 * std::abs(raw[i]))
                    << "nsize " << nsize << " nns " << nns << " weight " << i;
            }
            for (size_t j = 0; j < net.biases.size(); ++j) {
                // In the raw data the biases come after all of the weights, so bias j is found at
                // the weight count plus j.
                const float b = raw[net.weights.size() + j];
                ASSERT_NEAR(net.biases[j], b, 2e-8 + 1e-7 * std::abs(b));
            }
        }
    }
}

TEST(ReducedReferenceFile, HasItsDocumentedSizeAndZeroPads) {
    const auto path = testing::shared_dir() / "ref" / "nnedi3-reduced-weights.bin";
    if (!std::filesystem::exists(path)) {
        GTEST_SKIP() << path << " not found";
    }
    // The size is asserted before reading so that the buffer is sure to be filled: 83328 floats of
    // 4 bytes are 333312 bytes.
    ASSERT_EQ(std::filesystem::file_size(path), 333312u);
    std::vector<float> all(83328);
    std::ifstream(path, std::ios::binary)
        .read(reinterpret_cast<char*>(all.data()), static_cast<std::streamsize>(all.size() * 4));
    size_t offset = 0;
    for (const int n : {32, 48}) {
        for (int nns = 0; nns < 5; ++nns) {
            // Each neuron pair takes 2n + 4 floats, the last two of them padding. The five
            // networks have 496 such records together, so n = 32 uses 496 * 68 = 33728 floats, n =
            // 48 uses 49600, and offset ends at 83328.
            for (int j = 0; j < (16 << nns); ++j, offset += 2 * n + 4) {
                ASSERT_EQ(all[offset + 2 * n + 2], 0.0f);
                ASSERT_EQ(all[offset + 2 * n + 3], 0.0f);
            }
        }
    }
    EXPECT_EQ(offset, all.size());
}

// A ramp is predicted as the ramp: a window anchored one column off, or a rotation the wrong
// way round, shows up as an error the size of a slope.
TEST_F(ReducedReference, RampsArePredictedAtTheNewPixelsPosition) {
    const int w = 36, h = 32;
    // The slopes and offsets keep every ramp inside the byte range, so the cast never wraps: the
    // first runs from 10 to 239, the second from 10 to 243, the third from 8 to 245.
    for (const auto& [alpha, gamma, delta] : {std::array{3, 4, 10}, {-4, 3, 150}, {5, -2, 70}}) {
        Plane ramp(w, h);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                ramp.at(x, y) = static_cast<uint8_t>(alpha * x + gamma * y + delta);
            }
        }
        for (const auto& [nsize, nns, fapprox] : {std::array{0, 4, 0}, {4, 2, 0}, {0, 1, 15}}) {
            const auto setup =
                make_filter_setup(*store_, testing::params(nsize, nns, 1, 0, fapprox));
            for (const Direction dir : {Direction::Vertical, Direction::Horizontal}) {
                const bool vertical = dir == Direction::Vertical;
                Plane out(vertical ? w : 2 * w, vertical ? 2 * h : h);
                double_plane(ramp.view(), out.view(), dir, 1, setup, {});
                double worst = 0.0;
                // Five pixels along each edge are left out, because windows there reach past the
                // picture, where the ramp does not continue.
                for (int y = 5; y < h - 5; ++y) {
                    for (int x = 5; x < w - 5; ++x) {
                        // With field 1 the new pixel lies halfway between source positions y and y
                        // + 1 and lands on output row 2y + 1. For the first ramp at x = 10, y = 10
                        // the vertical target is 30 + 42 + 10 = 82, read from row 21.
                        const double exact = vertical ? alpha * x + gamma * (y + 0.5) + delta
                                                      : alpha * (x + 0.5) + gamma * y + delta;
                        const int got = vertical ? out.at(x, 2 * y + 1) : out.at(2 * x + 1, y);
                        worst = std::max(worst, std::abs(got - exact));
                    }
                }
                // The smallest slope used is 2, so a window placed one whole pixel off misses by
                // at least 2 and exceeds this bound, while rounding to a byte accounts for no more
                // than 0.5.
                EXPECT_LE(worst, 1.5) << "slopes " << alpha << "," << gamma << " nsize " << nsize
                                      << " nns " << nns << (vertical ? " vertical" : " horizontal");
            }
        }
    }
}

} // namespace
} // namespace skalora::nnedi3
