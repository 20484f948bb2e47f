// Colour conversions, SpatialSoften and the alpha helpers against values worked out by hand from
// the conversion formulas.
#include "engine_test_support.h"
#include "filters/alpha.h"
#include "filters/convert.h"
#include "filters/soften.h"
#include "script_error.h"
#include "thread_pool.h"

#include <array>
#include <cstring>
#include <gtest/gtest.h>

namespace skalora::engine {
namespace {

using testing::FixedClip;
using testing::noise;
using testing::packedFrame;
using testing::planeBytes;

// The colour bytes are in memory order, blue first. back is what the round trip returns, which may
// differ from bgr by one, because Y, U and V are rounded to whole numbers: red comes back as 254
// and green with a blue of 1.
struct Anchor {
    const char* name;
    std::array<std::uint8_t, 3> bgr;
    std::array<std::uint8_t, 3> yuv;
    std::array<std::uint8_t, 3> back;
};

// Adds nothing to the fixture; it lets both TEST_P bodies below run once for each anchor colour.
class ConversionAnchors : public ::testing::TestWithParam<Anchor> {};

TEST_P(ConversionAnchors, RgbToYv24AndBack) {
    const Anchor& anchor = GetParam();
    std::uint8_t y, u, v;
    // The 3 is the step in bytes from pixel to pixel and the 1 is the number of pixels; rows with
    // an alpha byte are passed with a step of 4.
    rgbToYv24Row(anchor.bgr.data(), 3, 1, &y, &u, &v);
    EXPECT_EQ((std::array<std::uint8_t, 3>{y, u, v}), anchor.yuv);
    std::array<std::uint8_t, 4> bgra{};
    yv24ToRgbRow(&y, &u, &v, 1, bgra.data(), 4);
    EXPECT_EQ((std::array<std::uint8_t, 3>{bgra[0], bgra[1], bgra[2]}), anchor.back);
    // YV24 carries no alpha, so the conversion has to write 255 itself; the array started out as
    // zeros.
    EXPECT_EQ(bgra[3], 255);
}

TEST_P(ConversionAnchors, RgbToYuy2LumaOnFlatPictures) {
    const Anchor& anchor = GetParam();
    // Two equal pixels, the smallest YUY2 unit, four bytes apart with the fourth byte left at
    // zero.
    std::array<std::uint8_t, 8> rgb{};
    for (int x = 0; x < 2; ++x)
        std::copy(anchor.bgr.begin(), anchor.bgr.end(), rgb.begin() + 4 * x);
    // A pair is stored as luma, U, luma, V, so both lumas are at the even offsets and the shared
    // chroma at 1 and 3.
    std::array<std::uint8_t, 4> yuy2{};
    rgbToYuy2Row(rgb.data(), 4, 2, yuy2.data());
    EXPECT_EQ(yuy2[0], anchor.yuv[0]);
    EXPECT_EQ(yuy2[2], anchor.yuv[0]);
    // The 1-2-1 chroma recipe may land one off the per-pixel one.
    EXPECT_NEAR(yuy2[1], anchor.yuv[1], 1);
    EXPECT_NEAR(yuy2[3], anchor.yuv[2], 1);
}

// The last argument names each test instance after its colour, so a failure shows the colour
// instead of an index.
INSTANTIATE_TEST_SUITE_P(
    Anchors, ConversionAnchors,
    ::testing::Values(Anchor{"white", {255, 255, 255}, {235, 128, 128}, {255, 255, 255}},
                      Anchor{"black", {0, 0, 0}, {16, 128, 128}, {0, 0, 0}},
                      Anchor{"grey", {128, 128, 128}, {126, 128, 128}, {128, 128, 128}},
                      Anchor{"red", {0, 0, 255}, {81, 90, 240}, {0, 0, 254}},
                      Anchor{"green", {0, 255, 0}, {145, 54, 34}, {1, 255, 0}},
                      Anchor{"blue", {255, 0, 0}, {41, 240, 110}, {255, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Yuy2, FirstPairRepeatsTheLeftPixel) {
    // Blue, then three black pixels.
    const std::array<std::uint8_t, 12> rgb{255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    std::array<std::uint8_t, 8> yuy2{};
    // Chroma is weighted 1-2-1 around the even pixel. With the blue pixel repeated on its left,
    // three quarters are blue: U = 128 + 0.75 * (240 - 128) = 212 and V = 128 - 0.75 * (128 - 110)
    // = 114.5, stored as 114. Black on the left would give a U of only 184. The second pair is
    // centred on pixel 2 and sees black alone.
    rgbToYuy2Row(rgb.data(), 3, 4, yuy2.data());
    EXPECT_EQ(yuy2, (std::array<std::uint8_t, 8>{41, 212, 16, 114, 16, 128, 16, 128}));
}

TEST(Yuy2, OddPixelsAverageChromaAndTheLastPairRepeatsItsOwn) {
    // The lumas are all 81, so only chroma makes a difference. Pixel 0 uses its own pair (90,
    // 240), pixel 1 the mean of both pairs, (109, 184). Pixel 3 has no pair to its right and uses
    // its own neutral one, so it is the same grey as pixel 2.
    const std::array<std::uint8_t, 8> yuy2{81, 90, 81, 240, 81, 128, 81, 128};
    std::array<std::uint8_t, 12> rgb{};
    yuy2ToRgbRow(yuy2.data(), 4, rgb.data(), 3);
    EXPECT_EQ(rgb, (std::array<std::uint8_t, 12>{0, 0, 254, 37, 38, 165, 76, 76, 76, 76, 76, 76}));
}

TEST(Yuy2ToYv24, ChromaUpsamplingKeepsEvenSitesNearAndFlatChromaFlat) {
    std::vector<std::uint8_t> yuy2;
    // Luma tells the pixels apart, 20 + k for the even and 40 + k for the odd pixel of pair k,
    // while chroma is constant. Pixel 5 is the odd one of pair 2 and must come out as 42.
    for (int k = 0; k < 8; ++k)
        yuy2.insert(yuy2.end(), {std::uint8_t(20 + k), 77, std::uint8_t(40 + k), 201});
    // Flat chroma must come back exactly, at both ends of the row too, so the weights used for
    // each pixel have to add up to one even where the filter reaches past the row.
    const ResamplingProgram program = chromaUpsamplingProgram(16);
    std::array<std::uint8_t, 16> y{}, u{}, v{}, scratch{};
    yuy2ToYv24Row(yuy2.data(), 16, program, y.data(), u.data(), v.data(), scratch.data());
    for (int x = 0; x < 16; ++x) {
        EXPECT_EQ(u[x], 77);
        EXPECT_EQ(v[x], 201);
        EXPECT_EQ(y[x], x % 2 == 0 ? 20 + x / 2 : 40 + x / 2);
    }
}

TEST(Mask, WeightsOfTheGreyOfTheMaskClip) {
    // The arguments are blue, green, red. With the Rec. 601 weights 0.114 * 10 + 0.587 * 200 +
    // 0.299 * 30 = 127.51, which rounds to 128; taking red first would give 124.
    EXPECT_EQ(maskWeight(10, 200, 30), 128);
    // A grey has to give its own value without any rounding loss, because an alpha shown as grey
    // and put back with mask must not change.
    for (int v = 0; v < 256; ++v)
        ASSERT_EQ(maskWeight(v, v, v), v);
}

// A YUY2 frame from luma and per-pair chroma functions.
template <typename Luma, typename Chroma>
FramePtr yuy2Frame(int width, int height, Luma luma, Chroma chroma) {
    // The width has to be even: the chroma of a pair is written together with its even pixel, and
    // V lies in the bytes of the odd one.
    FramePtr frame = newFrame(width, height, SKL_PIXEL_YUY2);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* r = row(*frame, 0, y);
        for (int x = 0; x < width; ++x) {
            r[2 * x] = static_cast<std::uint8_t>(luma(x, y));
            if (x % 2 == 0) {
                // chroma gets the index of the pair and not the pixel's x, so pixels 16 and 17
                // share chroma(8, y).
                const auto [u, v] = chroma(x / 2, y);
                r[2 * x + 1] = static_cast<std::uint8_t>(u);
                r[2 * x + 3] = static_cast<std::uint8_t>(v);
            }
        }
    }
    return frame;
}

// Goes through script text instead of calling the filter directly, so the parsing of arguments and
// their checks are tested along with it. The captured frame is only borrowed, which is enough
// because the script is evaluated and its frame fetched before this returns.
FramePtr soften(const SklFrame& in, int radius, int lumaThreshold, int chromaThreshold) {
    Environment env;
    env.functions().add("Source", "", [&](const BoundArguments&, Environment&) {
        return Value::ofClip(makeClip<FixedClip>(in));
    });
    const Value value = env.evaluateText("Source().SpatialSoften(" + std::to_string(radius) + "," +
                                             std::to_string(lumaThreshold) + "," +
                                             std::to_string(chromaThreshold) + ")",
                                         "s.avs", "/tmp");
    return value.clip->frame(0);
}

// 128 is the neutral value of U and V, so these pictures are grey and only their luma matters.
const auto kNeutral = [](int, int) { return std::pair{128, 128}; };

TEST(SpatialSoften, LeavesTheBorderAndEqualSamplesAlone) {
    const std::vector<std::uint8_t> bytes = noise(40 * 2 * 12, 3);
    const FramePtr in = packedFrame(40, 12, SKL_PIXEL_YUY2, bytes);
    // Threshold 0 only averages identical samples: nothing changes.
    EXPECT_EQ(planeBytes(*soften(*in, 16, 0, 0)), bytes);
    // A threshold of 255 lets every sample into the average, so whatever stays unchanged was left
    // alone because of its place.
    const FramePtr out = soften(*in, 16, 255, 255);
    bool insideChanged = false;
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 40; ++x) {
            // Radius 16 needs 16 pixels on both sides, which in a row of 40 leaves only x = 16 to
            // 23.
            const bool border = x < 16 || x >= 24;
            if (border)
                ASSERT_EQ(row(*out, 0, y)[2 * x], row(*in, 0, y)[2 * x]) << x << "," << y;
            else
                insideChanged |= row(*out, 0, y)[2 * x] != row(*in, 0, y)[2 * x];
        }
    // Without this check a filter that did nothing at all would pass the test.
    EXPECT_TRUE(insideChanged);
    // Too narrow a picture for the border changes nothing at all.
    const FramePtr narrow = packedFrame(32, 2, SKL_PIXEL_YUY2, noise(32 * 2 * 2, 4));
    // 32 pixels are twice the radius, so no pixel has a full window.
    EXPECT_EQ(planeBytes(*soften(*narrow, 16, 255, 255)), planeBytes(*narrow));
}

TEST(SpatialSoften, AStepIsAveragedOnlyWithinTheThreshold) {
    // A single sample that is 3 brighter than the rest. Its window holds 33 * 33 = 1089 samples,
    // so when all are averaged it falls to 100.003, that is 100.
    const auto luma = [](int x, int y) { return x == 20 && y == 10 ? 103 : 100; };
    const FramePtr in = yuy2Frame(40, 21, luma, kNeutral);
    // Offset 40 is the luma of pixel 20. A difference equal to the threshold still counts, so 3
    // averages the spot away, while with 2 only the sample itself is left.
    EXPECT_EQ(row(*soften(*in, 16, 3, 3), 0, 10)[40], 100);
    EXPECT_EQ(row(*soften(*in, 16, 2, 2), 0, 10)[40], 103);
}

TEST(SpatialSoften, EdgeRowsCountAsOftenAsTheWindowReachesPastThem) {
    const auto luma = [](int, int y) { return y == 0 ? 100 : 110; };
    // The average is 104.85. If row 0 were counted just once, 17 rows would give (100 + 16 * 110)
    // / 17 = 109.4 instead.
    const FramePtr out = soften(*yuy2Frame(40, 40, luma, kNeutral), 16, 255, 255);
    // 17 copies of row 0 and 16 rows of 110 in every window column: 114180 / 1089.
    EXPECT_EQ(row(*out, 0, 0)[40], 105);
}

TEST(SpatialSoften, PairChromaComesFromTheEvenPixelsWindow) {
    const auto chroma = [](int pair, int) { return std::pair{4 * pair, 128}; };
    const FramePtr out = soften(*yuy2Frame(
                                    40, 3, [](int, int) { return 50; }, chroma),
                                16, 255, 255);
    // Pair 8 starts at pixel 16, whose window covers pixels 0 to 32: pairs 0 to 15 twice and pair
    // 16 once. That makes 4 * 256 / 33 = 31.03. For pixel 17 it would be 4 * 272 / 33 = 32.97.
    EXPECT_EQ(row(*out, 0, 1)[4 * 8 + 1], 31); // the odd pixel's window would give 33
}

TEST(SpatialSoften, FastKernelAgreesWithTheReference) {
    struct Case {
        int width, height, radius, luma, chroma;
    };
    // Several cases have fewer rows than the window is high, so the repeated edge rows are tested
    // as well. Luma and chroma thresholds differ in some of them, which would show the two being
    // swapped.
    for (const Case c : {Case{40, 12, 16, 9, 9}, Case{64, 40, 16, 3, 5}, Case{20, 7, 2, 30, 12},
                         Case{30, 5, 3, 255, 0}, Case{600, 4, 1, 40, 40}}) {
        // The width serves as the seed too, so a failing case can be repeated with the same bytes.
        const FramePtr in = packedFrame(c.width, c.height, SKL_PIXEL_YUY2,
                                        noise(std::size_t(c.width) * 2 * c.height, c.width));
        // Smooth the noise a little so that the thresholds select partial windows.
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width * 2; ++x)
                row(*in, 0, y)[x] = static_cast<std::uint8_t>(100 + row(*in, 0, y)[x] / 8);
        FramePtr expected = newFrame(c.width, c.height, SKL_PIXEL_YUY2);
        // The reference writes straight into a frame of its own, without the script, and the
        // result is compared byte for byte with no tolerance.
        spatialSoftenReference(*in, *expected, c.radius, c.luma, c.chroma);
        EXPECT_EQ(planeBytes(*soften(*in, c.radius, c.luma, c.chroma)), planeBytes(*expected))
            << c.width << "x" << c.height << " r" << c.radius;
    }
}

// The expected frame comes from the reference kernel, so a row skipped wrongly shows up as a
// difference.
TEST(SpatialSoften, RowsOfOneColourAgreeWithTheReference) {
    // Bands of one colour that the kernel skips, next to rows it must not skip: two colours
    // meeting within the radius, a noisy row, a row whose pairs repeat but whose two lumas
    // differ, and a row of one colour but for its last pixel.
    const int width = 48, height = 40, radius = 3;
    const std::vector<std::uint8_t> grain = noise(std::size_t(width) * 2 * height, 17);
    FramePtr in = newFrame(width, height, SKL_PIXEL_YUY2);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* r = row(*in, 0, y);
        for (int x = 0; x < width; x += 2) {
            // Luma jumps from 60 to 200 at row 12 while chroma stays the same. With radius 3 the
            // rows 9 to 14 see both bands and must not be skipped, although each of them has only
            // one colour.
            const std::uint8_t colour[4] = {static_cast<std::uint8_t>(y < 12 ? 60 : 200), 90,
                                            static_cast<std::uint8_t>(y < 12 ? 60 : 200), 170};
            std::memcpy(r + 2 * x, colour, 4);
        }
        if (y == 22)
            std::memcpy(r, &grain[std::size_t(y) * width * 2], std::size_t(width) * 2);
        // Every pair now reads 200, 201, so comparing pairs with one another finds no difference;
        // only comparing the two lumas within a pair does.
        if (y == 30)
            for (int x = 1; x < width; x += 2)
                r[2 * x] = 201;
        // Only the very last luma differs, which a comparison that stops before the end of the row
        // would miss.
        if (y == 36)
            r[2 * (width - 1)] = 7;
    }
    // 0 averages equal samples only, 4 lets 200 and 201 mix but not 60 and 200, and 255 lets
    // everything mix.
    for (const int threshold : {0, 4, 255}) {
        FramePtr expected = newFrame(width, height, SKL_PIXEL_YUY2);
        spatialSoftenReference(*in, *expected, radius, threshold, threshold);
        EXPECT_EQ(planeBytes(*soften(*in, radius, threshold, threshold)), planeBytes(*expected))
            << "threshold " << threshold;
    }
    // A frame of one colour comes back unchanged.
    const FramePtr flat = yuy2Frame(
        40, 20, [](int, int) { return 235; }, kNeutral);
    EXPECT_EQ(planeBytes(*soften(*flat, 16, 255, 255)), planeBytes(*flat));
}

TEST(SpatialSoften, RefusesWrongInputAndNegativeThresholds) {
    const FramePtr rgb = packedFrame(2, 1, SKL_PIXEL_RGB24, {1, 2, 3, 4, 5, 6});
    EXPECT_THROW(soften(*rgb, 16, 3, 3), ScriptError);
    // The format is right this time, so the negative threshold is the only thing to refuse.
    const FramePtr yuy2 = packedFrame(2, 1, SKL_PIXEL_YUY2, {1, 2, 3, 4});
    EXPECT_THROW(soften(*yuy2, 16, -1, 3), ScriptError);
}

// Runs a chain of filters on one clip given as RGB32 pixels.
FramePtr runChain(const SklFrame& in, const std::string& chain) {
    // Works like soften, but with any chain of calls. The frame keeps its pixel type, and later
    // tests pass RGB24 and YV24 as well. The chain is appended as text, and its last call may go
    // without parentheses.
    Environment env;
    env.functions().add("Source", "", [&](const BoundArguments&, Environment&) {
        return Value::ofClip(makeClip<FixedClip>(in));
    });
    return env.evaluateText("Source()" + chain, "s.avs", "/tmp").clip->frame(0);
}

TEST(AlphaChains, AnOpaquePictureStaysOpaqueThroughEveryChain) {
    const int w = 40, h = 24;
    std::vector<std::uint8_t> bytes = noise(std::size_t(w) * h * 4, 9);
    // Every fourth byte is the alpha; the colours remain noise, so any colour that leaks into the
    // shown alpha makes the result differ from white.
    for (std::size_t i = 3; i < bytes.size(); i += 4)
        bytes[i] = 255;
    const FramePtr in = packedFrame(w, h, SKL_PIXEL_RGB32, bytes);
    // These chains resize or soften the alpha as a picture of its own. White has to come through
    // the trip to YUV and back exactly, and the resizing and softening must keep a constant
    // picture constant.
    for (const char* chain :
         {".ShowAlpha().ConvertToRGB24().LanczosResize(64,40,src_left=-0.5,src_top=-0.5,taps=5)"
          ".ConvertToRGB32",
          ".ShowAlpha().ConvertToRGB24().ConvertToYUY2().SpatialSoften(16,9,9).ConvertToRGB32",
          ".ShowAlpha().ConvertToRGB24().ConvertToYUY2().SpatialSoften(16,9,9).ConvertToYV24()"
          ".ConvertToRGB32",
          ".ShowAlpha().ConvertToRGB24().ConvertToYV24().ConvertToRGB32"}) {
        const FramePtr out = runChain(*in, chain);
        // The limits come from the output, because the first chain enlarges the picture to 64 x
        // 40.
        for (int y = 0; y < out->height; ++y)
            for (int x = 0; x < out->row_bytes[0]; ++x)
                ASSERT_EQ(row(*out, 0, y)[x], 255) << chain;
    }
}

TEST(AlphaChains, MaskPutsTheProcessedAlphaBackAndKeepsTheInputUnchanged) {
    const FramePtr in = packedFrame(2, 1, SKL_PIXEL_RGB32, {10, 20, 30, 0, 40, 50, 60, 200});
    Environment env;
    env.functions().add("Source", "", [&](const BoundArguments&, Environment&) {
        return Value::ofClip(makeClip<FixedClip>(*in));
    });
    // Both branches read the same clip. If ResetMask wrote into its input, ShowAlpha could see the
    // reset alpha instead of 0 and 200.
    const Value out = env.evaluateText(
        "bild = Source()\nrgb = bild.ResetMask()\nalpha = bild.ShowAlpha()\nrgb.mask(alpha)",
        "s.avs", "/tmp");
    // The colour under an alpha of 0 has to survive too: mask sets the alpha and leaves the other
    // three bytes alone.
    EXPECT_EQ(planeBytes(*out.clip->frame(0)),
              (std::vector<std::uint8_t>{10, 20, 30, 0, 40, 50, 60, 200}));
    // RGB24 has no alpha byte, so there is nothing to reset or to show.
    EXPECT_THROW(runChain(*in, ".ConvertToRGB24().ResetMask()"), ScriptError);
    EXPECT_THROW(runChain(*in, ".ConvertToRGB24().ShowAlpha()"), ScriptError);
}

TEST(Conversions, RefuseOddYuy2WidthsAndOptionsTheyDoNotHave) {
    // YUY2 stores pixels in pairs, so a width of 3 cannot be represented.
    const FramePtr odd = packedFrame(3, 1, SKL_PIXEL_RGB24, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    EXPECT_THROW(runChain(*odd, ".ConvertToYUY2()"), ScriptError);
    EXPECT_THROW(runChain(*odd, ".ConvertToYV24(matrix=\"Rec709\")"), ScriptError);
    // The matrix name is accepted in lower case, and adding an alpha and dropping it again gives
    // back the same bytes.
    EXPECT_EQ(planeBytes(*runChain(*odd, ".ConvertToRGB32(matrix=\"rec601\").ConvertToRGB24")),
              planeBytes(*odd));
}

// A frame of one row: row y of `frame`.
FramePtr rowFrame(const SklFrame& frame, int y) {
    // Copies row_bytes per plane, the pixels without the padding, because the two frames may be
    // laid out differently.
    FramePtr one = newFrame(frame.width, 1, frame.pixel_type);
    for (int p = 0; p < frame.plane_count; ++p)
        std::memcpy(row(*one, p, 0), row(frame, p, y), frame.row_bytes[p]);
    return one;
}

// A frame of one row has no row above it to copy from, so converting each row alone gives the
// expected result. This works only for chains that do not mix rows; a filter such as SpatialSoften
// would differ by design.
void expectRowsConvertAsAlone(const SklFrame& in, const std::string& chain) {
    const FramePtr whole = runChain(in, chain);
    for (int y = 0; y < in.height; ++y) {
        const FramePtr alone = runChain(*rowFrame(in, y), chain);
        for (int p = 0; p < whole->plane_count; ++p)
            ASSERT_EQ(0, std::memcmp(row(*whole, p, y), row(*alone, p, 0), whole->row_bytes[p]))
                << chain << ", row " << y << ", plane " << p;
    }
}

// Conversions copy the output of a row equal to the one above. Runs of equal rows, and rows
// that differ from the one above in one byte (at either end, or in one plane only), convert
// as they do alone.
TEST(Conversions, RowsEqualToTheRowAboveConvertAsTheyDoAlone) {
    // One thread takes all rows at once; with more, rows this few go one to a share.
    struct OneThread {
        // The thread count is shared by the whole engine. The destructor sets it back to 0 even
        // when a failed ASSERT leaves the test early, so later tests do not run with this setting.
        OneThread() { setEngineThreadCount(1); }
        ~OneThread() { setEngineThreadCount(0); }
    } oneThread;
    const int width = 38;
    std::vector<std::uint8_t> rgb32 = noise(std::size_t(width) * 4 * 9, 5);
    const std::size_t rowBytes = std::size_t(width) * 4;
    auto copyRow = [&](int from, int to) {
        std::memcpy(rgb32.data() + to * rowBytes, rgb32.data() + from * rowBytes, rowBytes);
    };
    // In the end rows 0 to 2 are equal, 3 and 4 are equal but one bit away from them, 5 and 6 are
    // equal, and 7 and 8 are equal but one bit away from those.
    copyRow(0, 1);
    copyRow(0, 2);
    copyRow(0, 3);
    rgb32[4 * rowBytes - 2] ^= 1; // red of the last pixel of row 3
    // Has to come after the flipped bit, so that row 4 repeats the changed row 3 and not row 2;
    // the same goes for the copy of row 7.
    copyRow(3, 4);
    copyRow(5, 6);
    copyRow(5, 7);
    rgb32[7 * rowBytes] ^= 1; // blue of the first pixel of row 7
    copyRow(7, 8);
    const FramePtr in = packedFrame(width, 9, SKL_PIXEL_RGB32, rgb32);
    for (const char* chain :
         {".ConvertToRGB24()", ".ConvertToRGB24().ConvertToRGB32()", ".ConvertToYUY2()",
          ".ConvertToYV24()", ".ConvertToYUY2().ConvertToYV24()",
          ".ConvertToYUY2().ConvertToRGB32()", ".ConvertToYV24().ConvertToRGB24()"})
        expectRowsConvertAsAlone(*in, chain);

    // Every row differs from the one above in V only.
    FramePtr yv24 = newFrame(width, 9, SKL_PIXEL_YV24);
    // The planes are flat at 100, 120 and 140, so at first all rows are equal.
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < 9; ++y)
            std::memset(row(*yv24, p, y), 100 + 20 * p, std::size_t(width));
    // Changes one V sample in every other row. Y and U stay equal throughout, so a comparison that
    // left out the third plane would repeat the wrong row.
    for (int y = 1; y < 9; y += 2)
        row(*yv24, 2, y)[width / 2] = 200;
    expectRowsConvertAsAlone(*yv24, ".ConvertToRGB32()");
}

TEST(ThreadPool, CoversEveryIndexOnceAndPassesFailuresOn) {
    ThreadPool pool(3);
    std::vector<int> hits(1000, 0);
    // The shares must not overlap, which is why the counters need no lock; an index handed out
    // twice or left out would lower the count of ones below.
    pool.parallelFor(1000, [&](std::int64_t begin, std::int64_t end) {
        for (auto i = begin; i < end; ++i)
            ++hits[i];
        // A nested call runs inline instead of waiting on the busy pool.
        pool.parallelFor(2, [](std::int64_t, std::int64_t) {});
    });
    EXPECT_EQ(std::count(hits.begin(), hits.end(), 1), 1000);
    EXPECT_THROW(pool.parallelFor(100,
                                  [](std::int64_t begin, std::int64_t) {
                                      // Just one share starts at index 0, so a single failing
                                      // share has to be enough for parallelFor to throw in the
                                      // calling thread.
                                      if (begin == 0)
                                          throw ScriptError("boom");
                                  }),
                 ScriptError);
}

TEST(Frames, AbsurdSizesAreRefusedBeforeAllocation) {
    EXPECT_THROW(newFrame(0, 10, SKL_PIXEL_RGB32), ScriptError);
    // At four bytes per pixel this is 1.6e19 bytes, more than a signed 64-bit number holds, so the
    // size check must not rely on such a product.
    EXPECT_THROW(newFrame(2000000000, 2000000000, SKL_PIXEL_RGB32), ScriptError);
    const FramePtr in = packedFrame(2, 1, SKL_PIXEL_RGB32, {1, 2, 3, 4, 5, 6, 7, 8});
    try {
        runChain(*in, ".LanczosResize(2000000000, 2000000000)");
        FAIL();
    } catch (const ScriptError& error) {
        // The message is checked as well, so that a ScriptError raised for some other reason does
        // not pass.
        EXPECT_NE(std::string(error.what()).find("more memory than this computer has"),
                  std::string::npos)
            << error.what();
    }
}

} // namespace
} // namespace skalora::engine
