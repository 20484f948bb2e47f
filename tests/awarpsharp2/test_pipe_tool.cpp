// aWarpSharp2 inside the real toolchain: a processing script like the program's own, minus the
// upscaler, run through data/avs2pipemod with the engine and the plug-in from data/.
#include "pipe_runner.h"
#include "skalora/imageio.h"
#include "test_support.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>

namespace skalora::awarp::testing {
namespace {

namespace fs = std::filesystem;

// Runs whole scripts through the external pipe tool on a synthetic picture and checks the exit
// status, the error output and the PNG that comes back. The fixture supplies the input file and
// the script, while ExpectedPicture repeats the conversions and the filter in this process from
// the same SourcePixel formula, so both must agree in every sample. A run replaces the script and
// deletes the previous result first, so one test can make several runs in its folder.
constexpr int kW = 48;
constexpr int kH = 36;

int Clamp8(int v) {
    return std::clamp(v, 0, 255);
}

struct Rgba {
    int r, g, b, a;
};

// Cells of 7 by 5 pixels alternate between two colour formulas, which gives hard edges as well as
// gradients. At this picture size every channel stays within 0 to 255 (red runs from 40 to 220),
// so SetUp's casts to bytes lose nothing; a much larger kW or kH would break that.
Rgba SourcePixel(int x, int y) {
    const bool block = (x / 7 + y / 5) % 2 == 0;
    return {block ? 220 - 2 * x : 40 + 3 * y, (x * 11 + y * 5) % 200 + 20, block ? 60 : 180 - x,
            255};
}

class PipeToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<uint8_t> rgba;
        for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW; ++x) {
                const Rgba p = SourcePixel(x, y);
                rgba.insert(rgba.end(), {static_cast<uint8_t>(p.r), static_cast<uint8_t>(p.g),
                                         static_cast<uint8_t>(p.b), static_cast<uint8_t>(p.a)});
            }
        }
        imageio::writePng(folder_.path() / "quelle.png", kW, kH, rgba.data(), kW * 4);
    }

    // The program's script without the upscaler: colour and alpha each through the filter.
    int RunScript(const std::string& sharpen_call, std::string* errors) {
        // The filter needs YV24, and Mask needs RGB32: it writes the second clip's brightness into
        // the alpha channel of the first.
        const std::string chain = ".ConvertToYV24()." + sharpen_call + ".ConvertToRGB32";
        return RunPipeTool(folder_.path(),
                           {
                               "LoadPlugin(\"" + (DataDir() / "aWarpSharp.so").string() + "\")",
                               "bild=ImageSource(\"" + (folder_.path() / "quelle.png").string() +
                                   "\", 0, 0, 1, true, false, \"RGB32\")",
                               "rgb=bild.ResetMask().ConvertToRGB24()" + chain,
                               "alpha=bild.ShowAlpha().ConvertToRGB24()" + chain,
                               "rgb.mask(alpha)",
                               "ImageWriter(\"temp_\", 0, 1, \"png\")",
                           },
                           errors);
    }

    ScratchFolder folder_{"awarpsharp2-pipe"};
};

// The chain computed here from its parts: RGB to YV24, the filter from the core, back to RGB.
std::vector<Rgba> ExpectedPicture(int depth) {
    OwnedPicture yuv(kW, kH, 3);
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            const Rgba p = SourcePixel(x, y);
            // Fixed point with 15 fraction bits; 16384 is one half, for rounding. Pixel (0, 0) is
            // (220, 20, 60): 2373940 + 16384, shifted, gives 72, so luma is 88. Negative sums
            // round downwards: for U, -379096 >> 15 is -12, which gives 116.
            yuv.plane(0).at(x, y) =
                Clamp8(16 + ((3208 * p.b + 16519 * p.g + 8414 * p.r + 16384) >> 15));
            yuv.plane(1).at(x, y) =
                Clamp8(128 + ((14392 * p.b - 9534 * p.g - 4856 * p.r + 16384) >> 15));
            yuv.plane(2).at(x, y) =
                Clamp8(128 + ((-2340 * p.b - 12051 * p.g + 14392 * p.r + 16384) >> 15));
        }
    }
    OwnedPicture sharp(kW, kH, 3);
    WarpSharpArgs args;
    // Only depth is set, so the other defaults have to mean the same as the thresh, blur, type and
    // chroma written in the script.
    args.depth = depth;
    WarpSharp(yuv.view(), sharp.view(), ResolveWarpSharp(args, false), ScalarExec());
    std::vector<Rgba> out;
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            const int l = sharp.plane(0).at(x, y) - 16;
            const int u = sharp.plane(1).at(x, y) - 128;
            const int v = sharp.plane(2).at(x, y) - 128;
            // The way back has 13 fraction bits, with 4096 as one half.
            out.push_back({Clamp8((9539 * l + 13075 * v + 4096) >> 13),
                           Clamp8((9539 * l - 3208 * u - 6659 * v + 4096) >> 13),
                           Clamp8((9539 * l + 16525 * u + 4096) >> 13), 255});
        }
    }
    return out;
}

TEST_F(PipeToolTest, EverySharpeningLevelGivesTheFiltersPicture) {
    for (int level = 1; level <= 9; ++level) {
        std::string errors;
        const std::string call =
            "aWarpSharp2(thresh=128, blur=2, type=0, depth=" + std::to_string(2 * level) +
            ", chroma=4)";
        ASSERT_EQ(RunScript(call, &errors), 0) << errors;
        const imageio::Picture result = imageio::readPicture(folder_.path() / "temp_000000.png");
        // The size comes first because the loop below indexes the result by the expected size.
        ASSERT_EQ(result.width, kW);
        ASSERT_EQ(result.height, kH);
        const std::vector<Rgba> want = ExpectedPicture(2 * level);
        for (int i = 0; i < kW * kH; ++i) {
            const uint8_t* got = &result.rgba[4 * i];
            ASSERT_EQ(got[0], want[i].r) << "level " << level << " pixel " << i;
            ASSERT_EQ(got[1], want[i].g) << "level " << level << " pixel " << i;
            ASSERT_EQ(got[2], want[i].b) << "level " << level << " pixel " << i;
            // Opaque alpha survives its own trip through the chain: 255 becomes luma 235, and
            // (9539 * 219 + 4096) >> 13 is 255 again.
            ASSERT_EQ(got[3], 255) << "level " << level << " pixel " << i;
        }
    }
}

TEST_F(PipeToolTest, ParameterErrorStopsTheRunWithItsMessage) {
    std::string errors;
    EXPECT_NE(RunScript("aWarpSharp2(thresh=300, blur=2, type=0, depth=4, chroma=4)", &errors), 0);
    EXPECT_NE(errors.find("aWarpSharp2: thresh must be between 0 and 255 (got 300)"),
              std::string::npos)
        << errors;
    EXPECT_FALSE(fs::exists(folder_.path() / "temp_000000.png"));
}

// aWarpSharp2's frames take the most stack of any filter, and a frame request passes down the
// whole chain on it: a chain at the engine's limit still runs, in the sanitizer build too, and
// one filter more is refused with its line.
TEST_F(PipeToolTest, AChainOfFiltersAtTheEnginesLimitRunsAndOneMoreIsRefused) {
    constexpr int kLongestChain = 1000; // the engine's limit, ImageSource included
    std::vector<std::string> lines = {
        "LoadPlugin(\"" + (DataDir() / "aWarpSharp.so").string() + "\")",
        "a=ImageSource(\"" + (folder_.path() / "quelle.png").string() +
            "\", 0, 0, 1, true, false, \"RGB32\").ConvertToRGB24().ConvertToYV24()"};
    // Starts at 3 because ImageSource and the two conversions are already in the chain; 997 more
    // calls make 1000.
    for (int filters = 3; filters < kLongestChain; ++filters) {
        lines.push_back("a=a.aWarpSharp2(depth=1)");
    }
    lines.push_back("a");
    std::string errors;
    EXPECT_EQ(RunPipeTool(folder_.path(), lines, &errors), 0) << errors;

    lines.insert(lines.end() - 1, "a=a.aWarpSharp2(depth=1)");
    EXPECT_NE(RunPipeTool(folder_.path(), lines, &errors), 0);
    EXPECT_NE(errors.find("Filterkette zu tief verschachtelt"), std::string::npos) << errors;
    EXPECT_NE(errors.find("line " + std::to_string(lines.size() - 1) + ")"), std::string::npos)
        << errors;
}

} // namespace
} // namespace skalora::awarp::testing
