// The program's full seven-line script, upscaler included, at every sharpening level. Waits
// for data/nnedi3.so and its trained weights: until both are there the test is skipped.
#include "pipe_runner.h"
#include "skalora/imageio.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

namespace skalora::awarp::testing {
namespace {

// Builds a small chequered PNG, runs the script on it once for each level from 0 to 9 and reads
// the written picture back. SevenLines turns a level into script text, and the pipe tool runs that
// text in a scratch folder. Each result must have the target size and full opacity, and must
// differ from the level before. Every run writes the same file name, so a picture has to be read
// before the next run starts.
constexpr int kSourceW = 30;
constexpr int kSourceH = 22;
// Doubling the source gives 60 by 44, so the width needs one more pixel than the doubling
// supplies, while the height fits exactly.
constexpr int kTargetW = 61;
constexpr int kTargetH = 44;

std::vector<std::string> SevenLines(const std::filesystem::path& source, int sharpen_level) {
    const std::string data = DataDir().string();
    const std::string upscale =
        "nnedi3_rpow2(rfactor=2,nsize=0,nns=4,qual=2,etype=0,pscrn=2,cshift=\"LanczosResize\","
        "fwidth=" +
        std::to_string(kTargetW) + ",fheight=" + std::to_string(kTargetH) + ",ep0=5)";
    // Level 0 leaves the filter out altogether; level 3 gives depth=6 and level 9 gives depth=18.
    const std::string sharpen =
        sharpen_level > 0 ? ".ConvertToYV24().aWarpSharp2(thresh=128, blur=2, type=0, depth=" +
                                std::to_string(2 * sharpen_level) + ", chroma=4)"
                          : "";
    // Colour and alpha share this chain, so both reach mask() at the same size.
    const std::string chain = upscale + sharpen;
    return {
        "LoadPlugin(\"" + data + "/nnedi3.so\")",
        "LoadPlugin(\"" + data + "/aWarpSharp.so\")",
        "bild=ImageSource(\"" + source.string() + "\", 0, 0, 1, true, false, \"RGB32\")",
        "rgb=bild.ResetMask().ConvertToRGB24()." + chain + ".ConvertToRGB32",
        "alpha=bild.ShowAlpha().ConvertToRGB24()." + chain + ".ConvertToRGB32",
        "rgb.mask(alpha)",
        "ImageWriter(\"temp_\", 0, 1, \"png\")",
    };
}

TEST(FullScriptTest, EverySharpeningLevelRunsThroughThePipeTool) {
    if (!std::filesystem::exists(DataDir() / "nnedi3.so")) {
        GTEST_SKIP() << "data/nnedi3.so is not built yet";
    }
    // Any one of the three is enough to go on. The variable is only tested for being set, not for
    // naming a readable file.
    if (!std::filesystem::exists(DataDir() / "skalora-nnedi3.weights") &&
        !std::filesystem::exists(DataDir() / "nnedi3_weights.bin") &&
        std::getenv("SKALORA_NNEDI3_WEIGHTS") == nullptr) {
        GTEST_SKIP() << "the nnedi3 weights are not in data/ yet";
    }
    const ScratchFolder folder("awarpsharp2-full");
    std::vector<uint8_t> rgba;
    for (int y = 0; y < kSourceH; ++y) {
        for (int x = 0; x < kSourceW; ++x) {
            const bool block = (x / 6 + y / 5) % 2 == 0;
            rgba.insert(rgba.end(),
                        {static_cast<uint8_t>(block ? 230 : 30), static_cast<uint8_t>(x * 8),
                         static_cast<uint8_t>(y * 10), 255});
        }
    }
    imageio::writePng(folder.path() / "quelle.png", kSourceW, kSourceH, rgba.data(), kSourceW * 4);

    std::vector<std::vector<uint8_t>> results;
    for (int level = 0; level <= 9; ++level) {
        std::string errors;
        ASSERT_EQ(
            RunPipeTool(folder.path(), SevenLines(folder.path() / "quelle.png", level), &errors), 0)
            << "level " << level << ": " << errors;
        const imageio::Picture result = imageio::readPicture(folder.path() / "temp_000000.png");
        ASSERT_EQ(result.width, kTargetW);
        ASSERT_EQ(result.height, kTargetH);
        // Alpha is the fourth byte of each pixel, hence the start at 3 and the step of 4.
        for (size_t i = 3; i < result.rgba.size(); i += 4) {
            ASSERT_EQ(result.rgba[i], 255) << "an opaque picture stays opaque, level " << level;
        }
        results.push_back(result.rgba);
    }
    // Each level sharpens: no two results are alike.
    for (int level = 1; level <= 9; ++level) {
        // The index equals the level because a failed ASSERT above ends the test before a gap can
        // arise. Level 1 is compared with the unsharpened run.
        EXPECT_NE(results[level], results[level - 1]) << "level " << level;
    }
}

} // namespace
} // namespace skalora::awarp::testing
