// Every SIMD kernel of the built-in filters, on every instruction set this processor runs,
// against its plain reference, bit for bit.
#include "engine_test_support.h"
#include "filters/convert.h"
#include "filters/resample.h"
#include "filters/simd_kernels.h"
#include "filters/soften.h"

#include <gtest/gtest.h>
#include <hwy/detect_targets.h>

namespace skalora::engine {
namespace {

using testing::noise;
using testing::packedFrame;
using testing::planeBytes;

class EverySimdTarget : public ::testing::TestWithParam<SimdTarget> {
protected:
    void SetUp() override { forceSimdTarget(GetParam().id); }
    void TearDown() override { forceSimdTarget(availableSimdTargets().front().id); }
};

std::string targetName(const ::testing::TestParamInfo<SimdTarget>& info) {
    return info.param.name;
}

// YUY2 pictures of several kinds: smooth (partial windows qualify), raw noise, flats at the
// ends of the byte range (where the threshold bounds clip) and a hard step.
FramePtr softenInput(int width, int height, int kind) {
    std::vector<std::uint8_t> bytes = noise(std::size_t(width) * 2 * height, width + kind);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const int x = int(i % (std::size_t(width) * 2)) / 2;
        switch (kind) {
        case 0:
            bytes[i] = static_cast<std::uint8_t>(100 + bytes[i] / 16);
            break;
        case 1:
            break;
        case 2:
            bytes[i] =
                static_cast<std::uint8_t>(bytes[i] < 128 ? bytes[i] % 4 : 255 - bytes[i] % 4);
            break;
        default:
            bytes[i] = static_cast<std::uint8_t>((x < width / 2 ? 20 : 230) + bytes[i] % 7);
            break;
        }
    }
    return packedFrame(width, height, SKL_PIXEL_YUY2, bytes);
}

TEST_P(EverySimdTarget, SpatialSoftenAgreesWithTheReference) {
    struct Case {
        int width, height, radius, luma, chroma;
    };
    std::vector<Case> cases;
    // The processing script's calls (radius 16, noise levels 1 to 9) on an odd-sized picture.
    for (int level = 1; level <= 9; ++level)
        cases.push_back({98, 21, 16, level, level});
    // Widths around the vector length in pixels and in pairs, short pictures (edge rows
    // repeated), other radii, the extreme thresholds, both sides of 63 (the largest whose pair
    // of offsets fits a byte) and of 127 (the largest whose offset does), and a radius whose
    // window overflows 16-bit sums, and one beyond what the script allows (1000), whose means
    // are taken one at a time in 32 bits.
    for (const Case c : {Case{36, 3, 16, 3, 3}, Case{98, 1, 16, 5, 5}, Case{130, 40, 16, 0, 0},
                         Case{66, 9, 16, 255, 255}, Case{200, 6, 16, 1000, 2}, Case{8, 5, 1, 4, 4},
                         Case{22, 11, 2, 30, 12}, Case{30, 5, 3, 255, 0}, Case{144, 17, 5, 6, 9},
                         Case{600, 4, 40, 20, 20}, Case{98, 7, 16, 127, 127},
                         Case{98, 7, 16, 128, 3}, Case{98, 7, 16, 3, 128}, Case{270, 1, 130, 1, 1},
                         Case{160, 5, 16, 63, 63}, Case{162, 5, 16, 64, 2}, Case{158, 5, 16, 2, 64},
                         Case{290, 3, 15, 7, 7}, Case{2008, 1, 1001, 5, 5}})
        cases.push_back(c);
    for (const Case& c : cases)
        for (int kind = 0; kind < 4; ++kind) {
            const FramePtr in = softenInput(c.width, c.height, kind);
            FramePtr expected = newFrame(c.width, c.height, SKL_PIXEL_YUY2);
            spatialSoftenReference(*in, *expected, c.radius, c.luma, c.chroma);
            FramePtr actual = testing::FixedClip::copy(*in);
            spatialSoftenRows(*in, *actual, c.radius, c.luma, c.chroma, 0, c.height);
            ASSERT_EQ(planeBytes(*actual), planeBytes(*expected))
                << c.width << "x" << c.height << " radius " << c.radius << " thresholds " << c.luma
                << "/" << c.chroma << " picture kind " << kind;
        }
}

TEST_P(EverySimdTarget, HorizontalResamplingAgreesWithTheReference) {
    struct Case {
        const char* name;
        Kernel kernel;
        int sourceSize;
        double offset;
        double extent;
        int targetSize;
    };
    const Case cases[] = {
        // nnedi3_rpow2's final shift at the same size, and the chroma upsampling of YUY2.
        {"lanczos5 shift", Kernel::lanczos(5), 301, -0.5, 301, 301},
        {"chroma", Kernel::bicubic(1.0 / 3.0, 1.0 / 3.0), 87, 0.25, 87, 174},
        {"lanczos3 up", Kernel::lanczos(3), 45, 0, 45, 131},
        {"lanczos3 down", Kernel::lanczos(3), 400, 0, 400, 67},
        {"bicubic sharp", Kernel::bicubic(-1.0, 1.5), 50, 0.3, 49.2, 77},
        {"tiny source", Kernel::lanczos(4), 6, 0, 6, 40},
        {"point", Kernel::point(), 33, 0, 33, 65},
        // Repeating programs (one and two phases) with short and long ends, and with weights
        // beyond 16 bits.
        {"lanczos3 x2", Kernel::lanczos(3), 64, 0, 64, 128},
        {"spline36 x2 shifted", Kernel::spline36(), 90, 0.3, 90, 180},
        {"sharp shift", Kernel::bicubic(-6.0, 6.0), 120, 0.37, 120, 120},
    };
    for (const Case& c : cases)
        for (int channels : {1, 3, 4}) {
            const ResamplingProgram program =
                buildProgram(c.kernel, c.sourceSize, c.offset, c.extent, c.targetSize);
            const int rows = 5;
            // Rows packed without padding, so the last row ends where the data ends.
            const std::size_t sourceStride = std::size_t(c.sourceSize) * channels;
            const std::size_t targetStride = std::size_t(c.targetSize) * channels;
            std::vector<std::uint8_t> source = noise(sourceStride * rows, c.sourceSize);
            for (std::size_t i = 0; i < sourceStride; ++i) // a row of extremes for the clamps
                source[i] = (i / channels) % 2 ? 255 : 0;
            std::vector<std::uint8_t> fast(targetStride * rows), slow(fast.size());
            resampleRowsHorizontal(source.data(), std::ptrdiff_t(sourceStride), fast.data(),
                                   std::ptrdiff_t(targetStride), channels, program, 0, rows);
            resampleRowsHorizontalReference(source.data(), std::ptrdiff_t(sourceStride),
                                            slow.data(), std::ptrdiff_t(targetStride), channels,
                                            program, 0, rows);
            ASSERT_EQ(fast, slow) << c.name << ", " << channels << " channels";
        }
}

TEST_P(EverySimdTarget, ColourConversionsAgreeWithTheReferences) {
    // Every width up to a few vectors, so that each tail length occurs; all byte values.
    for (int width = 1; width <= 200; width += width < 70 ? 1 : 43) {
        const std::vector<std::uint8_t> y = noise(width, 1), u = noise(width, 2),
                                        v = noise(width, 3), rgb24 = noise(3 * width, 4);
        for (int channels : {3, 4}) {
            std::vector<std::uint8_t> fast(std::size_t(channels) * width, 7), slow(fast);
            yv24ToRgbRow(y.data(), u.data(), v.data(), width, fast.data(), channels);
            yv24ToRgbRowReference(y.data(), u.data(), v.data(), width, slow.data(), channels);
            ASSERT_EQ(fast, slow) << "YV24 to " << channels << " channels, width " << width;
        }
        std::vector<std::uint8_t> fast(std::size_t(4) * width, 7), slow(fast);
        rgb24ToRgb32Row(rgb24.data(), width, fast.data());
        rgb24ToRgb32RowReference(rgb24.data(), width, slow.data());
        ASSERT_EQ(fast, slow) << "RGB24 to RGB32, width " << width;
    }
}

TEST_P(EverySimdTarget, VerticalResamplingAgreesWithTheReference) {
    struct Case {
        const char* name;
        Kernel kernel;
        int sourceSize;
        double offset;
        double extent;
        int targetSize;
    };
    // Even and odd filter sizes (the last tap pairs with nothing), negative lobes, and one-tap
    // programs.
    const Case cases[] = {
        {"lanczos5 shift", Kernel::lanczos(5), 61, -0.5, 61, 61},
        {"lanczos3 up", Kernel::lanczos(3), 23, 0, 23, 70},
        {"lanczos3 down", Kernel::lanczos(3), 90, 0, 90, 17},
        {"bicubic sharp", Kernel::bicubic(-1.0, 1.5), 30, 0.3, 29.2, 41},
        {"bilinear", Kernel::bilinear(), 20, 0.25, 20, 33},
        {"point", Kernel::point(), 13, 0, 13, 29},
        {"spline64", Kernel::spline64(), 40, 0, 40, 64},
    };
    for (const Case& c : cases)
        // Row lengths around the vector sizes, so that every tail length occurs somewhere.
        for (const int rowBytes : {1, 15, 31, 32, 33, 64, 65, 127, 300}) {
            const ResamplingProgram program =
                buildProgram(c.kernel, c.sourceSize, c.offset, c.extent, c.targetSize);
            std::vector<std::uint8_t> source =
                noise(std::size_t(rowBytes) * c.sourceSize, rowBytes + c.sourceSize);
            // Rows of extremes side by side, for the clamps at both ends.
            for (int y = 0; y < c.sourceSize; y += 3)
                for (int x = 0; x < rowBytes; ++x)
                    source[std::size_t(y) * rowBytes + x] = (x + y) % 2 ? 255 : 0;
            std::vector<std::uint8_t> fast(std::size_t(rowBytes) * c.targetSize, 7), slow(fast);
            resampleRowsVertical(source.data(), rowBytes, fast.data(), rowBytes, rowBytes, program,
                                 0, c.targetSize);
            resampleRowsVerticalReference(source.data(), rowBytes, slow.data(), rowBytes, rowBytes,
                                          program, 0, c.targetSize);
            ASSERT_EQ(fast, slow) << c.name << ", " << rowBytes << " bytes a row";
        }
    // Weights beyond 16 bits (no kernel above makes them, a hand-made program can) take the
    // 32-bit path and still agree.
    ResamplingProgram steep;
    steep.sourceSize = 4;
    steep.targetSize = 3;
    steep.filterSize = 2;
    steep.start = {0, 1, 2};
    steep.coefficients = {40000, -23616, -20000, 36384, 16384, 0};
    const int rowBytes = 70;
    const std::vector<std::uint8_t> source = noise(std::size_t(rowBytes) * 4, 9);
    std::vector<std::uint8_t> fast(std::size_t(rowBytes) * 3, 7), slow(fast);
    resampleRowsVertical(source.data(), rowBytes, fast.data(), rowBytes, rowBytes, steep, 0, 3);
    resampleRowsVerticalReference(source.data(), rowBytes, slow.data(), rowBytes, rowBytes, steep,
                                  0, 3);
    ASSERT_EQ(fast, slow) << "weights beyond 16 bits";
}

TEST_P(EverySimdTarget, RgbToYuy2AgreesWithTheReference) {
    // Even widths up to a few vectors and past the kernel's 256-pixel pieces; all byte values,
    // and rows of extremes where the chroma clamps.
    for (int width = 2; width <= 700; width += width < 80 ? 2 : 62) {
        for (const int channels : {3, 4}) {
            std::vector<std::uint8_t> rgb = noise(std::size_t(channels) * width, width + channels);
            for (int kind = 0; kind < 2; ++kind) {
                if (kind == 1)
                    for (std::size_t i = 0; i < rgb.size(); ++i)
                        rgb[i] = (i / channels) % 3 == 0 ? 0 : (i % channels == 1 ? 0 : 255);
                std::vector<std::uint8_t> fast(std::size_t(2) * width, 7), slow(fast);
                rgbToYuy2Row(rgb.data(), channels, width, fast.data());
                rgbToYuy2RowReference(rgb.data(), channels, width, slow.data());
                ASSERT_EQ(fast, slow)
                    << channels << " channels, width " << width << ", kind " << kind;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, EverySimdTarget, ::testing::ValuesIn(availableSimdTargets()),
                         targetName);

// SKALORA_ISA's level caps every kernel: the best target compiled in and supported here that is
// no better than the level; names of no level, and the levels above AVX-512, change nothing.
TEST(SimdLimit, RunsTheBestTargetAtOrBelowTheNamedLevel) {
    const auto targets = availableSimdTargets(); // the best first
    const auto active = [&] {
        const std::string name = activeSimdTargetName();
        for (const auto& t : targets)
            if (t.name == name)
                return t.id;
        return std::int64_t{-1};
    };
    const auto best_from = [&](std::int64_t cap) {
        for (const auto& t : targets)
            if (t.id >= cap)
                return t.id;
        return std::int64_t{-1};
    };
    const struct {
        const char* level;
        std::int64_t cap; // the best target allowed; 0 for no limit
    } cases[] = {{"avx512bw", HWY_AVX3},
                 {"avxvnni", HWY_AVX2},
                 {"avx2", HWY_AVX2},
                 {"sse2", HWY_EMU128},
                 {"scalar", HWY_EMU128},
                 {"avx512", 0},
                 {"amx", 0},
                 {"", 0},
                 {nullptr, 0}};
    for (const auto& c : cases) {
        ASSERT_TRUE(limitSimdTargets(c.level)) << c.level;
        EXPECT_EQ(active(), best_from(c.cap)) << (c.level ? c.level : "(unset)");
        forceSimdTarget(0); // every target again
    }
    EXPECT_FALSE(limitSimdTargets("AVX2"));
    EXPECT_FALSE(limitSimdTargets("neon"));
    EXPECT_EQ(active(), targets.front().id);
}

} // namespace
} // namespace skalora::engine
