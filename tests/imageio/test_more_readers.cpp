// GIF, TIFF, ICO and WebP readers.
#include "reader_checks.h"

#include <algorithm>
#include <array>
#include <bit>
#include <png.h>
#include <tiffio.h>
#include <webp/encode.h>
#include <webp/mux.h>

namespace skalora::imageio::test {
namespace {

// Palette indices 0..5 give the six sample pixels; index 6 is a spare colour.
std::vector<Rgba> samplePalette() {
    std::vector<Rgba> palette;
    for (const auto& row : kSample) {
        for (const Rgba& p : row) {
            palette.push_back({p.r, p.g, p.b, 255});
        }
    }
    palette.push_back({9, 9, 9, 255});
    return palette;
}

const ByteVector kSampleIndices{0, 1, 2, 3, 4, 5};

TEST(GifReader, FirstFrameKeepsPixelsAndOrientation) {
    GifOptions options;
    options.secondFrame = true;
    expectSample(decodePicture(makeGif(3, 2, kSampleIndices, samplePalette(), options), "gif"),
                 false);
}

TEST(GifReader, TransparentIndexGivesZeroAlpha) {
    GifOptions options;
    options.transparentIndex = 4;
    const Picture picture =
        decodePicture(makeGif(3, 2, kSampleIndices, samplePalette(), options), "gif");
    EXPECT_EQ(pixelAt(picture, 1, 1).a, 0);
    EXPECT_EQ(pixelAt(picture, 0, 0), (Rgba{255, 0, 0, 255}));
}

// A 2 x 2 GIF whose picture data starts with a smallest code size above 8, which the format's
// 12-bit codes allow and giflib refuses (Pillow's issue_2811.gif uses 11). The codes are
// written as they stand: clear, the four indices, end.
ByteVector gifWithCodeSize(int codeSize) {
    ByteVector out{'G', 'I', 'F', '8', '9', 'a', 2, 0, 2, 0, 0x81, 0, 0};
    out.insert(out.end(), {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255}); // 4 colours
    out.insert(out.end(), {0x2C, 0, 0, 0, 0, 2, 0, 2, 0, 0});                // image, no table
    out.push_back(static_cast<std::uint8_t>(codeSize));
    const unsigned clear = 1u << codeSize;
    ByteVector data;
    std::uint32_t bits = 0;
    int count = 0;
    for (const unsigned code : {clear, 0u, 1u, 2u, 3u, clear + 1}) {
        bits |= code << count;
        for (count += codeSize + 1; count >= 8; count -= 8, bits >>= 8) {
            data.push_back(static_cast<std::uint8_t>(bits));
        }
    }
    if (count > 0) {
        data.push_back(static_cast<std::uint8_t>(bits));
    }
    out.push_back(static_cast<std::uint8_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    out.insert(out.end(), {0, 0x3B});
    return out;
}

TEST(GifReader, SmallestCodeSizeAboveEightIsRead) {
    for (const int codeSize : {9, 11}) {
        const Picture picture = decodePicture(gifWithCodeSize(codeSize), "gif");
        ASSERT_EQ(picture.width, 2) << codeSize;
        ASSERT_EQ(picture.height, 2) << codeSize;
        EXPECT_EQ(pixelAt(picture, 0, 0), (Rgba{255, 0, 0, 255})) << codeSize;
        EXPECT_EQ(pixelAt(picture, 1, 0), (Rgba{0, 255, 0, 255})) << codeSize;
        EXPECT_EQ(pixelAt(picture, 0, 1), (Rgba{0, 0, 255, 255})) << codeSize;
        EXPECT_EQ(pixelAt(picture, 1, 1), (Rgba{255, 255, 255, 255})) << codeSize;
    }
}

TEST(GifReader, InterlacedRowsLandInPlace) {
    ByteVector indices;
    for (int y = 0; y < 11; ++y) {
        indices.insert(indices.end(), {static_cast<std::uint8_t>(y % 6), 6});
    }
    GifOptions options;
    options.interlaced = true;
    const Picture picture = decodePicture(makeGif(2, 11, indices, samplePalette(), options), "gif");
    ASSERT_EQ(picture.height, 11);
    for (int y = 0; y < 11; ++y) {
        Rgba expected = kSample[(y % 6) / 3][(y % 6) % 3];
        expected.a = 255;
        EXPECT_EQ(pixelAt(picture, 0, y), expected) << "row " << y;
    }
}

TEST(GifReader, FrameSmallerThanTheScreenLeavesTheRestTransparent) {
    GifOptions options;
    options.screenWidth = 5;
    options.screenHeight = 4;
    options.left = 2;
    options.top = 1;
    const Picture picture =
        decodePicture(makeGif(3, 2, kSampleIndices, samplePalette(), options), "gif");
    ASSERT_EQ(picture.width, 5);
    ASSERT_EQ(picture.height, 4);
    EXPECT_EQ(pixelAt(picture, 0, 0), (Rgba{0, 0, 0, 0}));
    EXPECT_EQ(pixelAt(picture, 2, 1), (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(pixelAt(picture, 4, 2), (Rgba{1, 2, 3, 255}));
}

std::vector<std::uint16_t> sampleSamples(bool withAlpha) {
    std::vector<std::uint16_t> samples;
    for (const auto& row : kSample) {
        for (const Rgba& p : row) {
            samples.insert(samples.end(), {p.r, p.g, p.b});
            if (withAlpha) {
                samples.push_back(p.a);
            }
        }
    }
    return samples;
}

// Where the first frame's descriptor starts: after the screen descriptor, its colour table
// and any extension blocks.
std::size_t frameDescriptor(const ByteVector& gif) {
    std::size_t at = 13;
    if (gif[10] & 0x80) {
        at += 3u << ((gif[10] & 7) + 1);
    }
    while (gif[at] == 0x21) {
        at += 2;
        while (gif[at] != 0) {
            at += gif[at] + 1u;
        }
        ++at;
    }
    return at;
}

ByteVector withoutColourTables(ByteVector gif) {
    const std::size_t frame = frameDescriptor(gif);
    if (gif[frame + 9] & 0x80) {
        const std::size_t size = 3u << ((gif[frame + 9] & 7) + 1);
        gif.erase(gif.begin() + frame + 10, gif.begin() + frame + 10 + size);
        gif[frame + 9] &= 0x78;
    }
    if (gif[10] & 0x80) {
        gif.erase(gif.begin() + 13, gif.begin() + 13 + (3u << ((gif[10] & 7) + 1)));
        gif[10] &= 0x78;
    }
    return gif;
}

// Other readers show the indices of a file without any colour table as grey levels.
TEST(GifReader, WithoutColourTableGivesGreyLevels) {
    const Picture picture =
        decodePicture(withoutColourTables(makeGif(3, 2, kSampleIndices, samplePalette())), "gif");
    ASSERT_EQ(picture.width, 3);
    ASSERT_EQ(picture.height, 2);
    for (int i = 0; i < 6; ++i) {
        const auto level = static_cast<std::uint8_t>(i);
        EXPECT_EQ(pixelAt(picture, i % 3, i / 3), (Rgba{level, level, level, 255}));
    }
}

// A frame whose picture data ends a row early (giflib: "image EOF detected before image
// complete") is shown as far as it goes, as other readers show it; the rest is transparent.
TEST(GifReader, FrameWhoseDataEndsEarlyIsShownAsFarAsItGoes) {
    ByteVector gif = makeGif(3, 2, kSampleIndices, samplePalette());
    const std::size_t frame = frameDescriptor(gif);
    gif[8] = gif[frame + 7] = 3; // screen and frame claim a third row
    const Picture picture = decodePicture(gif, "gif");
    ASSERT_EQ(picture.width, 3);
    ASSERT_EQ(picture.height, 3);
    for (int x = 0; x < 3; ++x) {
        EXPECT_EQ(pixelAt(picture, x, 0),
                  (Rgba{kSample[0][x].r, kSample[0][x].g, kSample[0][x].b, 255}));
        EXPECT_EQ(pixelAt(picture, x, 2), (Rgba{0, 0, 0, 0}));
    }
}

TEST(TiffReader, StraightAlphaIsKeptExactly) {
    expectSample(decodePicture(makeTiff(3, 2, sampleSamples(true)), "tif"), true);
}

TEST(TiffReader, TiledAndCompressedGiveTheSamePixels) {
    TiffOptions options;
    options.tiled = true;
    options.compression = COMPRESSION_ADOBE_DEFLATE;
    expectSample(decodePicture(makeTiff(3, 2, sampleSamples(true), options), "tiff"), true);
}

TEST(TiffReader, RgbWithoutAlphaIsOpaque) {
    TiffOptions options;
    options.samplesPerPixel = 3;
    options.extraSample = -1;
    expectSample(decodePicture(makeTiff(3, 2, sampleSamples(false), options), "tif"), false);
}

TEST(TiffReader, PremultipliedAlphaIsDividedOut) {
    TiffOptions options;
    options.extraSample = EXTRASAMPLE_ASSOCALPHA;
    const std::vector<std::uint16_t> samples{100, 50, 0, 128, 40, 40, 40, 255};
    const Picture picture = decodePicture(makeTiff(2, 1, samples, options), "tif");
    EXPECT_EQ(pixelAt(picture, 0, 0), (Rgba{199, 100, 0, 128}));
    EXPECT_EQ(pixelAt(picture, 1, 0), (Rgba{40, 40, 40, 255}));
}

TEST(TiffReader, BottomUpOrientationComesOutUpright) {
    TiffOptions options;
    options.orientation = ORIENTATION_BOTLEFT;
    std::vector<std::uint16_t> stored = sampleSamples(true);
    std::rotate(stored.begin(), stored.begin() + 12, stored.end());
    expectSample(decodePicture(makeTiff(3, 2, stored, options), "tif"), true);
}

TEST(TiffReader, GreyGivesEqualChannelsAndSixteenBitsKeepTheHighByte) {
    TiffOptions grey;
    grey.samplesPerPixel = 1;
    grey.extraSample = -1;
    Picture picture = decodePicture(makeTiff(2, 1, {17, 240}, grey), "tif");
    EXPECT_EQ(pixelAt(picture, 0, 0), (Rgba{17, 17, 17, 255}));
    EXPECT_EQ(pixelAt(picture, 1, 0), (Rgba{240, 240, 240, 255}));
    grey.bitsPerSample = 16;
    picture = decodePicture(makeTiff(2, 1, {0x12ff, 0x80ff}, grey), "tif");
    EXPECT_EQ(pixelAt(picture, 0, 0), (Rgba{0x12, 0x12, 0x12, 255}));
    EXPECT_EQ(pixelAt(picture, 1, 0), (Rgba{0x80, 0x80, 0x80, 255}));
    TiffOptions rgb16;
    rgb16.samplesPerPixel = 3;
    rgb16.extraSample = -1;
    rgb16.bitsPerSample = 16;
    picture = decodePicture(makeTiff(1, 1, {0x01ff, 0xfe80, 0x7fff}, rgb16), "tif");
    EXPECT_EQ(pixelAt(picture, 0, 0), (Rgba{0x01, 0xfe, 0x7f, 255}));
}

// libtiff's RGBA reader refuses these depths; other readers show them.
TEST(TiffReader, TwelveBitGreyKeepsTheHighBits) {
    TiffOptions options;
    options.samplesPerPixel = 1;
    options.bitsPerSample = 12;
    options.extraSample = -1;
    const Picture picture =
        decodePicture(makeTiff(3, 2, {0, 4095, 2048, 0x123, 0xabc, 17}, options), "tif");
    ASSERT_EQ(picture.width, 3);
    const std::uint8_t expected[] = {0, 255, 128, 0x12, 0xab, 1};
    for (int i = 0; i < 6; ++i) {
        const std::uint8_t g = expected[i];
        EXPECT_EQ(pixelAt(picture, i % 3, i / 3), (Rgba{g, g, g, 255})) << i;
    }
}

TEST(TiffReader, SixteenBitCmykIsConvertedToRgb) {
    TiffOptions options;
    options.samplesPerPixel = 4;
    options.bitsPerSample = 16;
    options.extraSample = -1;
    options.photometric = PHOTOMETRIC_SEPARATED;
    const std::vector<std::uint16_t> inks{0, 0,     0, 0, 0, 0, 0,      65535,  65535, 0, 0,     0,
                                          0, 65535, 0, 0, 0, 0, 0x8000, 0x8000, 0,     0, 65535, 0};
    const Picture picture = decodePicture(makeTiff(3, 2, inks, options), "tif");
    ASSERT_EQ(picture.width, 3);
    EXPECT_EQ(pixelAt(picture, 0, 0), (Rgba{255, 255, 255, 255}));
    EXPECT_EQ(pixelAt(picture, 1, 0), (Rgba{0, 0, 0, 255}));
    EXPECT_EQ(pixelAt(picture, 2, 0), (Rgba{0, 255, 255, 255}));
    EXPECT_EQ(pixelAt(picture, 0, 1), (Rgba{255, 0, 255, 255}));
    EXPECT_EQ(pixelAt(picture, 1, 1), (Rgba{127, 127, 63, 255}));
    EXPECT_EQ(pixelAt(picture, 2, 1), (Rgba{255, 255, 0, 255}));
}

// Expected values: Lab (D50 unless the file names another white) adapted to D65 (Bradford)
// and encoded as sRGB, worked out in double precision apart from the reader; within one level.
struct LabCase {
    int lightness; // stored 0..255 for L* 0..100
    int a;
    int b;
    Rgba expected;
};

const LabCase kLabCases[] = {
    {255, 0, 0, {255, 255, 255, 255}}, {128, 0, 0, {119, 119, 119, 255}},
    {0, 0, 0, {0, 0, 0, 255}},         {153, -40, 30, {74, 162, 88, 255}},
    {77, 20, -50, {58, 63, 150, 255}},
};

void expectWithinOneLevel(Rgba actual, Rgba expected, const std::string& where) {
    const auto near = [](int x, int y) { return std::abs(x - y) <= 1; };
    EXPECT_TRUE(near(actual.r, expected.r) && near(actual.g, expected.g) &&
                near(actual.b, expected.b) && actual.a == expected.a)
        << where << ": " << actual << " instead of " << expected;
}

// libtiff's own conversion left these about 12 levels off (white came out 255, 252, 222 and
// L* 50 grey 133, 123, 107); it refused ICCLab.
TEST(TiffReader, LabIsConvertedAsColourManagedReadersDo) {
    for (const int photometric : {PHOTOMETRIC_CIELAB, PHOTOMETRIC_ICCLAB}) {
        std::vector<std::uint16_t> samples;
        for (const LabCase& c : kLabCases) {
            const int offset = photometric == PHOTOMETRIC_ICCLAB ? 128 : 0;
            samples.insert(samples.end(), {static_cast<std::uint16_t>(c.lightness),
                                           static_cast<std::uint16_t>((c.a + offset) & 255),
                                           static_cast<std::uint16_t>((c.b + offset) & 255)});
        }
        TiffOptions options;
        options.samplesPerPixel = 3;
        options.extraSample = -1;
        options.photometric = photometric;
        const int count = static_cast<int>(std::size(kLabCases));
        const Picture picture = decodePicture(makeTiff(count, 1, samples, options), "tif");
        ASSERT_EQ(picture.width, count);
        for (int x = 0; x < count; ++x) {
            expectWithinOneLevel(pixelAt(picture, x, 0), kLabCases[x].expected,
                                 "photometric " + std::to_string(photometric) + " pixel " +
                                     std::to_string(x));
        }
    }
}

// Whatever white the file names, its white is the picture's white; and L* alone is grey.
TEST(TiffReader, LabWhitePointAndLightnessOnly) {
    TiffOptions options;
    options.samplesPerPixel = 3;
    options.extraSample = -1;
    options.photometric = PHOTOMETRIC_CIELAB;
    options.whitePoint = {0.3127f, 0.3290f};
    Picture picture = decodePicture(makeTiff(1, 1, {255, 0, 0}, options), "tif");
    expectWithinOneLevel(pixelAt(picture, 0, 0), {255, 255, 255, 255}, "D65 white");
    options.samplesPerPixel = 1;
    picture = decodePicture(makeTiff(2, 1, {128, 255}, options), "tif");
    expectWithinOneLevel(pixelAt(picture, 0, 0), {119, 119, 119, 255}, "L* 50");
    expectWithinOneLevel(pixelAt(picture, 1, 0), {255, 255, 255, 255}, "L* 100");
}

TEST(TiffReader, PaletteIsExpanded) {
    TiffOptions options;
    options.samplesPerPixel = 1;
    options.extraSample = -1;
    options.palette = true;
    const Picture picture = decodePicture(makeTiff(2, 1, {0, 200}, options), "tif");
    EXPECT_EQ(pixelAt(picture, 0, 0), (Rgba{0, 255, 0, 255}));
    EXPECT_EQ(pixelAt(picture, 1, 0), (Rgba{200, 55, (200 * 7) & 255, 255}));
}

// Qt's icon reader hands out premultiplied pixels, so the colour of a half-transparent pixel
// comes back within the rounding of that step (none for a fully transparent one).
TEST(IcoReader, BitmapIconKeepsAlphaAndOrientation) {
    const Picture picture = decodePicture(makeIcoWithQt(3, 2, sampleRgba()), "ico");
    ASSERT_EQ(picture.width, 3);
    ASSERT_EQ(picture.height, 2);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            const Rgba expected = kSample[y][x];
            const Rgba actual = pixelAt(picture, x, y);
            EXPECT_EQ(actual.a, expected.a) << "at " << x << "," << y;
            if (expected.a > 0) {
                const int tolerance = 255 / expected.a + 1;
                EXPECT_NEAR(actual.r, expected.r, tolerance) << "at " << x << "," << y;
                EXPECT_NEAR(actual.g, expected.g, tolerance) << "at " << x << "," << y;
                EXPECT_NEAR(actual.b, expected.b, tolerance) << "at " << x << "," << y;
            }
        }
    }
}

TEST(IcoReader, LargestPictureOfTheIconIsChosen) {
    const ByteVector small = makePng(1, 1, {1, 2, 3, 4});
    const ByteVector large = makePng(3, 2, widen(sampleRgba()));
    const ByteVector ico = makeIcoOfPngs({{1, small}, {3, large}, {1, small}});
    expectSample(decodePicture(ico, "ico"), true);
}

// Icons hold each size at several depths; of the largest, the deepest is the one to enlarge,
// wherever it stands in the directory.
TEST(IcoReader, DeepestOfTheLargestPicturesIsChosen) {
    PngOptions sixteenColours;
    sixteenColours.colourType = PNG_COLOR_TYPE_PALETTE;
    sixteenColours.bitDepth = 4;
    sixteenColours.palette = {{9, 9, 9, 255}};
    const ByteVector shallow = makePng(3, 2, {0, 0, 0, 0, 0, 0}, sixteenColours);
    const ByteVector deep = makePng(3, 2, widen(sampleRgba()));
    const ByteVector small = makePng(1, 1, {1, 2, 3, 4});
    for (const ByteVector& ico : {makeIcoOfPngs({{3, shallow}, {3, deep}, {1, small}}),
                                  makeIcoOfPngs({{1, small}, {3, deep}, {3, shallow}})}) {
        expectSample(decodePicture(ico, "ico"), true);
        const PictureSize size = decodePictureSize(ico, "ico");
        EXPECT_EQ(size.width, 3);
        EXPECT_EQ(size.height, 2);
    }
}

// libpng's and Qt's complaints about a damaged PNG inside an icon were printed on the error
// output before the icon's own message; they belong in that message or nowhere.
TEST(IcoReader, DamagedPngPictureGivesTheIconMessageAlone) {
    ByteVector damaged = makePng(16, 16, widen(noisyRgba(16, 16)));
    damaged[damaged.size() - 20] ^= 0xff; // inside the picture data: its check fails
    const ByteVector ico = makeIcoOfPngs({{16, damaged}});
    testing::internal::CaptureStderr();
    try {
        decodePicture(ico, "ico");
        ADD_FAILURE() << "no error";
    } catch (const PictureError& error) {
        EXPECT_STREQ(error.what(), "Ungültiges Symbol");
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(WebPReader, LosslessKeepsPixelsAndAlpha) {
    expectSample(decodePicture(makeWebPLossless(3, 2, sampleRgba()), "webp"), true);
}

TEST(WebPReader, AnimationGivesItsFirstFrame) {
    const Picture picture =
        decodePicture(makeAnimatedWebP(4, 3, {10, 200, 30, 255}, {250, 0, 0, 255}), "webp");
    ASSERT_EQ(picture.width, 4);
    ASSERT_EQ(picture.height, 3);
    EXPECT_EQ(pixelAt(picture, 3, 2), (Rgba{10, 200, 30, 255}));
}

// A small lossy picture whose header is made to claim the largest size WebP can state:
// libwebp finds the missing data only while decoding, which must not begin with allocating
// a gigabyte for the picture.
ByteVector lossyWebPClaimingMaximumSize() {
    const ByteVector rgb(16 * 16 * 3, 120);
    std::uint8_t* encoded = nullptr;
    const std::size_t size = WebPEncodeRGB(rgb.data(), 16, 16, 16 * 3, 50, &encoded);
    ByteVector webp(encoded, encoded + size);
    WebPFree(encoded);
    // The "VP8 " chunk's frame header: 3 bytes of frame tag, 3 of start code, then the sides.
    EXPECT_EQ(std::string(webp.begin() + 12, webp.begin() + 16), "VP8 ");
    for (const std::size_t at : {26u, 28u}) {
        webp[at] = 0xff;
        webp[at + 1] = 0x3f;
    }
    return webp;
}

TEST(WebPReader, HugeDeclaredSizeWithoutItsDataIsRefused) {
    try {
        decodePicture(lossyWebPClaimingMaximumSize(), "webp");
        FAIL() << "no error";
    } catch (const PictureError& error) {
        EXPECT_STREQ(error.what(), "WebP-Bild ist ungültig oder beschädigt");
    }
    EXPECT_EQ(decodePictureSize(lossyWebPClaimingMaximumSize(), "webp").width, 16383);
}

// A lossy animation whose canvas, first frame and frame header claim 16383 x 16383: the
// animation decoder cleared a canvas of a gigabyte before it found the frame's data missing.
ByteVector lossyAnimationClaimingMaximumSize() {
    WebPAnimEncoderOptions options;
    WebPAnimEncoderOptionsInit(&options);
    WebPAnimEncoder* encoder = WebPAnimEncoderNew(16, 16, &options);
    WebPConfig config;
    WebPConfigInit(&config);
    int timestamp = 0;
    for (const std::uint8_t level : {40, 200}) {
        WebPPicture picture;
        WebPPictureInit(&picture);
        picture.width = 16;
        picture.height = 16;
        const ByteVector rgb(16 * 16 * 3, level);
        WebPPictureImportRGB(&picture, rgb.data(), 16 * 3);
        WebPAnimEncoderAdd(encoder, &picture, timestamp, &config);
        WebPPictureFree(&picture);
        timestamp += 100;
    }
    WebPAnimEncoderAdd(encoder, nullptr, timestamp, nullptr);
    WebPData data;
    WebPDataInit(&data);
    WebPAnimEncoderAssemble(encoder, &data);
    ByteVector webp(data.bytes, data.bytes + data.size);
    WebPDataClear(&data);
    WebPAnimEncoderDelete(encoder);
    const auto put24 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 3; ++i) {
            webp[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
        }
    };
    const auto find = [&](const char* tag) {
        return static_cast<std::size_t>(std::search(webp.begin(), webp.end(), tag, tag + 4) -
                                        webp.begin());
    };
    put24(24, 16382); // canvas width - 1, height - 1
    put24(27, 16382);
    const std::size_t frame = find("ANMF");
    const std::size_t bitstream = find("VP8 ");
    EXPECT_LT(bitstream, webp.size());
    put24(frame + 14, 16382); // the frame's width - 1, height - 1
    put24(frame + 17, 16382);
    for (const std::size_t at : {bitstream + 14, bitstream + 16}) {
        webp[at] = 0xff;
        webp[at + 1] = 0x3f;
    }
    return webp;
}

TEST(WebPReader, AnimationWhoseFirstFrameLacksItsDataIsRefused) {
    try {
        decodePicture(lossyAnimationClaimingMaximumSize(), "webp");
        FAIL() << "no error";
    } catch (const PictureError& error) {
        EXPECT_STREQ(error.what(), "WebP-Bild ist ungültig oder beschädigt");
    }
}

const std::string kGifMessage = "GIF-Bild ist ungültig oder beschädigt";
const std::string kTiffMessage = "Ungültiges Bild";
const std::string kIconMessage = "Ungültiges Symbol";
const std::string kWebPMessage = "WebP-Bild ist ungültig oder beschädigt";

ByteVector noisyGif() {
    ByteVector indices(64 * 64);
    for (std::size_t i = 0; i < indices.size(); ++i) {
        indices[i] = static_cast<std::uint8_t>((i * 7919) % 7);
    }
    return makeGif(64, 64, indices, samplePalette());
}

ByteVector noisyTiff() {
    const ByteVector rgba = noisyRgba(64, 64);
    return makeTiff(64, 64, widen(rgba));
}

INSTANTIATE_TEST_SUITE_P(
    GifTiffIcoWebP, DamagedFile,
    testing::Values(
        DamagedCase{"garbage.gif", garbage, kGifMessage},
        DamagedCase{"empty.gif", [] { return ByteVector{}; }, kGifMessage},
        DamagedCase{"truncated.gif", [] { return halfOf(noisyGif()); }, kGifMessage},
        DamagedCase{"header-only.gif", [] { return truncated(noisyGif(), 13); }, kGifMessage},
        DamagedCase{"garbage.tif", garbage, kTiffMessage},
        DamagedCase{"empty.tiff", [] { return ByteVector{}; }, kTiffMessage},
        DamagedCase{"truncated.tif", [] { return halfOf(noisyTiff()); }, kTiffMessage},
        DamagedCase{"truncated-12-bit.tif",
                    [] {
                        TiffOptions options;
                        options.samplesPerPixel = 1;
                        options.bitsPerSample = 12;
                        options.extraSample = -1;
                        return halfOf(makeTiff(64, 64, widen(noisyRgba(32, 32)), options));
                    },
                    kTiffMessage},
        DamagedCase{"garbage.ico", garbage, kIconMessage},
        DamagedCase{"empty.ico", [] { return ByteVector{}; }, kIconMessage},
        DamagedCase{"truncated.ico",
                    [] { return halfOf(makeIcoWithQt(64, 64, noisyRgba(64, 64))); }, kIconMessage},
        DamagedCase{"garbage.webp", garbage, kWebPMessage},
        DamagedCase{"empty.webp", [] { return ByteVector{}; }, kWebPMessage},
        DamagedCase{"truncated.webp",
                    [] { return halfOf(makeWebPLossless(64, 64, noisyRgba(64, 64))); },
                    kWebPMessage}),
    [](const auto& info) { return caseName(info.param.name); });

} // namespace
} // namespace skalora::imageio::test

namespace skalora::imageio::test {
namespace {

struct MetafileCase {
    const char* name;
    ByteVector (*make)();
    const char* extension;
};

class MetafileReader : public testing::TestWithParam<MetafileCase> {};

TEST_P(MetafileReader, DrawsAtScreenResolutionOnWhite) {
    const Picture picture = decodePicture(GetParam().make(), GetParam().extension);
    ASSERT_EQ(picture.width, 40);
    ASSERT_EQ(picture.height, 20);
    EXPECT_EQ(pixelAt(picture, 5, 3), (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(pixelAt(picture, 30, 3), (Rgba{255, 255, 255, 255}));
    EXPECT_EQ(pixelAt(picture, 5, 16), (Rgba{255, 255, 255, 255}));
}

void putField(ByteVector& bytes, std::size_t at, std::int32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) >> (8 * i));
    }
}

// The picture is the header's frame at 96 dpi, blank margins included, with the drawing
// where the frame puts it; libemf2svg alone sized it by the drawing's bounds.
TEST(EmfReader, PictureIsTheFrameWithTheDrawingInPlace) {
    ByteVector wide = makeEmfQuarter();
    putField(wide, 32, 2116); // frame right: 80 pixels
    Picture picture = decodePicture(wide, "emf");
    ASSERT_EQ(picture.width, 80);
    ASSERT_EQ(picture.height, 20);
    EXPECT_EQ(pixelAt(picture, 5, 3), (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(pixelAt(picture, 25, 3), (Rgba{255, 255, 255, 255}));
    EXPECT_EQ(pixelAt(picture, 60, 3), (Rgba{255, 255, 255, 255}));

    ByteVector shifted = makeEmfQuarter();
    putField(shifted, 24, -635); // frame left: 24 pixels before the drawing
    picture = decodePicture(shifted, "emf");
    ASSERT_EQ(picture.width, 64);
    EXPECT_EQ(pixelAt(picture, 5, 3), (Rgba{255, 255, 255, 255}));
    EXPECT_EQ(pixelAt(picture, 30, 3), (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(pixelAt(picture, 50, 3), (Rgba{255, 255, 255, 255}));
    EXPECT_EQ(decodePictureSize(shifted, "emf").width, 64);
}

// A description inside a header record of the newer, longer kind was refused: the reader
// took the description's offset for its length and the palette size for its offset.
TEST(EmfReader, DescriptionInTheHeaderRecordIsAccepted) {
    ByteVector emf = makeEmfQuarter();
    ByteVector extension(20, 0); // pixel format and OpenGL fields, size in micrometres
    extension.insert(extension.end(), {'A', 0, 0, 0, 'B', 0, 0, 0, 0, 0, 0, 0});
    emf.insert(emf.begin() + 88, extension.begin(), extension.end());
    putField(emf, 4, 88 + static_cast<std::int32_t>(extension.size()));
    putField(emf, 48, static_cast<std::int32_t>(emf.size()));
    putField(emf, 60, 4);
    putField(emf, 64, 108);
    const Picture picture = decodePicture(emf, "emf");
    EXPECT_EQ(picture.width, 40);
    EXPECT_EQ(pixelAt(picture, 5, 3), (Rgba{255, 0, 0, 255}));

    putField(emf, 60, 7); // now it reaches beyond the header record
    EXPECT_THROW(decodePicture(emf, "emf"), PictureError);
}

// Many writers put the description right after the 88 bytes and count it in the header's
// size; its text then stands where a longer header keeps its pixel format fields, which were
// taken for an offset outside the header (a fifth of libemf2svg's own test files).
TEST(EmfReader, DescriptionRightAfterTheShortHeaderIsAccepted) {
    ByteVector emf = makeEmfQuarter();
    ByteVector description;
    for (const char c : std::string("Skalora test picture")) {
        description.insert(description.end(), {static_cast<std::uint8_t>(c), 0});
    }
    description.insert(description.end(), 4, 0); // two terminating zeros
    emf.insert(emf.begin() + 88, description.begin(), description.end());
    putField(emf, 4, 88 + static_cast<std::int32_t>(description.size()));
    putField(emf, 48, static_cast<std::int32_t>(emf.size()));
    putField(emf, 60, static_cast<std::int32_t>(description.size() / 2));
    putField(emf, 64, 88);
    const Picture picture = decodePicture(emf, "emf");
    EXPECT_EQ(picture.width, 40);
    EXPECT_EQ(pixelAt(picture, 5, 3), (Rgba{255, 0, 0, 255}));
}

// A clip path came out as <svg:clipPath>...</clipPath>, which the SVG renderer refused.
TEST(EmfReader, ClipPathLimitsTheDrawing) {
    const ByteVector emf = makeEmf({
        {59, {}},                  // BEGINPATH
        {27, {0, 0}},              // MOVETOEX
        {54, {10, 0}},             // LINETO
        {54, {10, 20}},            // LINETO
        {54, {0, 20}},             // LINETO
        {61, {}},                  // CLOSEFIGURE
        {60, {}},                  // ENDPATH
        {67, {5}},                 // SELECTCLIPPATH, replacing the clip region
        {37, {0x80000008}},        // SELECTOBJECT stock null pen
        {39, {1, 0, 0x0000ff, 0}}, // CREATEBRUSHINDIRECT 1: solid red
        {37, {1}},                 // SELECTOBJECT
        {43, {0, 0, 40, 20}},      // RECTANGLE over everything
    });
    const Picture picture = decodePicture(emf, "emf");
    ASSERT_EQ(picture.width, 40);
    EXPECT_EQ(pixelAt(picture, 5, 10), (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(pixelAt(picture, 30, 10), (Rgba{255, 255, 255, 255}));
}

// A clip path selected before the world transform changes stays where it was selected, as on
// a Windows device; libemf2svg's SVG read it in the later transform's coordinates, so a
// drawing scaled by 1/16 (as GDI+ writes them) was clipped to a sixteenth of the clip
// (LibreOffice's TestDrawPolyLine16WithClip.emf came out blank).
TEST(EmfReader, ClipPathStaysWhereItWasSelected) {
    const auto bits = [](float v) { return std::bit_cast<std::uint32_t>(v); };
    const ByteVector emf = makeEmf({
        {59, {}},                  // BEGINPATH
        {27, {0, 0}},              // MOVETOEX
        {54, {10, 0}},             // LINETO
        {54, {10, 20}},            // LINETO
        {54, {0, 20}},             // LINETO
        {61, {}},                  // CLOSEFIGURE
        {60, {}},                  // ENDPATH
        {67, {5}},                 // SELECTCLIPPATH, replacing the clip region
        {37, {0x80000008}},        // SELECTOBJECT stock null pen
        {39, {1, 0, 0x0000ff, 0}}, // CREATEBRUSHINDIRECT 1: solid red
        {37, {1}},                 // SELECTOBJECT
        {35, {bits(0.0625f), 0, 0, bits(0.0625f), 0, 0}}, // SETWORLDTRANSFORM: 1/16
        {43, {0, 0, 640, 320}}, // RECTANGLE over everything, in sixteenths
    });
    const Picture picture = decodePicture(emf, "emf");
    ASSERT_EQ(picture.width, 40);
    EXPECT_EQ(pixelAt(picture, 5, 10), (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(pixelAt(picture, 8, 17), (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(pixelAt(picture, 30, 10), (Rgba{255, 255, 255, 255}));
}

// The placeable header's frame of 609 x 304 units at 1440 units per inch is 40.6 x 20.3
// pixels at 96 dpi: 41 x 20, not 40 x 20.
// A bitmap stretched onto the page, 2 x 2 pixels to 32 x 32. libwmf's SVG device, which would
// fill ellipses that its raster device leaves empty, misplaces such bitmaps; this keeps them.
TEST(WmfReader, EmbeddedBitmapIsDrawn) {
    ByteVector dib;
    for (const std::uint32_t v : {40u, 2u, 2u}) {
        for (int i = 0; i < 4; ++i) {
            dib.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        }
    }
    dib.insert(dib.end(), {1, 0, 24, 0});
    dib.resize(40, 0);
    // Rows bottom-up in B, G, R order, each padded to 4 bytes: blue, green / red, white.
    dib.insert(dib.end(), {255, 0, 0, 0, 255, 0, 0, 0, 0, 0, 255, 255, 255, 255, 0, 0});
    std::vector<int> words{0x0020, 0x00CC, 0, 2, 2, 0, 0, 32, 32, 16, 16}; // SRCCOPY, DIB colours
    for (std::size_t i = 0; i < dib.size(); i += 2) {
        words.push_back(dib[i] | dib[i + 1] << 8);
    }
    const Picture picture = decodePicture(makeWmf({{0x0F43, words}}, 64, 64), "wmf");
    ASSERT_EQ(picture.width, 64);
    // libwmf smooths the enlarged bitmap, so each quarter's middle is near its pixel's colour.
    const auto near = [](Rgba actual, Rgba expected) {
        return std::abs(actual.r - expected.r) < 80 && std::abs(actual.g - expected.g) < 80 &&
               std::abs(actual.b - expected.b) < 80;
    };
    EXPECT_PRED2(near, pixelAt(picture, 20, 20), (Rgba{255, 0, 0, 255}));
    EXPECT_PRED2(near, pixelAt(picture, 43, 20), (Rgba{255, 255, 255, 255}));
    EXPECT_PRED2(near, pixelAt(picture, 20, 43), (Rgba{0, 0, 255, 255}));
    EXPECT_PRED2(near, pixelAt(picture, 43, 43), (Rgba{0, 255, 0, 255}));
    EXPECT_EQ(pixelAt(picture, 4, 4), (Rgba{255, 255, 255, 255}));
}

// Bitmaps in the old BITBLT and STRETCHBLT records carry device-dependent bitmaps (rows
// top-down, padded to 2 bytes), which libwmf leaves out: a page made of them came out blank and
// was refused. A 2 x 2 bitmap of 32 bits stretched to 32 x 32, and a 16 x 4 bitmap of 1 bit
// copied as it is (0 black, 1 white).
TEST(WmfReader, DeviceDependentBitmapsAreDrawn) {
    // Top row red, white; bottom row blue, green; B, G, R and a padding byte each.
    const ByteVector colours{0, 0, 255, 0, 255, 255, 255, 0, 255, 0, 0, 0, 0, 255, 0, 0};
    std::vector<int> stretch{0x0020, 0x00CC, 2, 2, 0,          0, 32, 32, 4, 4, // SRCCOPY, from, to
                             0,      2,      2, 8, 1 | 32 << 8}; // type, size, row, depth
    for (std::size_t i = 0; i < colours.size(); i += 2) {
        stretch.push_back(colours[i] | colours[i + 1] << 8);
    }
    // Rows FF 00, FF 00, 00 FF, 00 FF from the top.
    const std::vector<int> copy{0x0020, 0x00CC, 0,      0,     4,          16, 44, 4, // 16 x 4
                                0,      16,     4,      2,     1 | 1 << 8,            // bitmap
                                0x00FF, 0x00FF, 0xFF00, 0xFF00};
    const Picture picture =
        decodePicture(makeWmf({{0x0B23, stretch}, {0x0922, copy}}, 48, 48), "wmf");
    ASSERT_EQ(picture.width, 48);
    const auto near = [](Rgba actual, Rgba expected) {
        return std::abs(actual.r - expected.r) < 80 && std::abs(actual.g - expected.g) < 80 &&
               std::abs(actual.b - expected.b) < 80;
    };
    EXPECT_PRED2(near, pixelAt(picture, 10, 10), (Rgba{255, 0, 0, 255}));
    EXPECT_PRED2(near, pixelAt(picture, 30, 10), (Rgba{255, 255, 255, 255}));
    EXPECT_PRED2(near, pixelAt(picture, 10, 30), (Rgba{0, 0, 255, 255}));
    EXPECT_PRED2(near, pixelAt(picture, 30, 30), (Rgba{0, 255, 0, 255}));
    const Rgba black{0, 0, 0, 255};
    const Rgba white{255, 255, 255, 255};
    // libwmf smooths the bitmap, so the rows where the two patterns meet are grey.
    EXPECT_EQ(pixelAt(picture, 6, 44), white);
    EXPECT_EQ(pixelAt(picture, 14, 44), black);
    EXPECT_EQ(pixelAt(picture, 6, 47), black);
    EXPECT_EQ(pixelAt(picture, 14, 47), white);
}

// A STRETCHDIB record drawing a 2 x 2 DIB (rows bottom-up: blue, green / red, white) at
// `x`, `y` in `size` x `size` units.
WmfRecord stretchedQuarters(int x, int y, int size) {
    ByteVector dib;
    for (const std::uint32_t v : {40u, 2u, 2u}) {
        for (int i = 0; i < 4; ++i) {
            dib.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        }
    }
    dib.insert(dib.end(), {1, 0, 24, 0});
    dib.resize(40, 0);
    dib.insert(dib.end(), {255, 0, 0, 0, 255, 0, 0, 0, 0, 0, 255, 255, 255, 255, 0, 0});
    std::vector<int> words{0x0020, 0x00CC, 0, 2, 2, 0, 0, size, size, y, x};
    for (std::size_t i = 0; i < dib.size(); i += 2) {
        words.push_back(dib[i] | dib[i + 1] << 8);
    }
    return {0x0F43, words};
}

// libwmf's device walks every pixel of a bitmap's destination, on the page or not: fuzzed
// files stretching a bitmap to tens of thousands of pixels took 40 to 100 s. Only the part on
// the page is drawn now. Here the page lies inside the top-left pixel of a 2 x 2 bitmap
// stretched to 20000 x 20000, and in the middle of one stretched to 30000 x 30000.
TEST(WmfReader, BitmapStretchedFarPastThePageIsCutToIt) {
    const Picture inside =
        decodePicture(makeWmf({stretchedQuarters(-1000, -1000, 20000)}, 64, 64), "wmf");
    for (const auto& [x, y] : {std::pair{0, 0}, std::pair{63, 0}, std::pair{0, 63},
                               std::pair{63, 63}, std::pair{32, 32}}) {
        EXPECT_EQ(pixelAt(inside, x, y), (Rgba{255, 0, 0, 255})) << x << "," << y;
    }
    const Picture middle =
        decodePicture(makeWmf({stretchedQuarters(-15000, -15000, 30000)}, 64, 64), "wmf");
    EXPECT_EQ(middle.width, 64);
}

// A bitmap record whose header promises more than its data holds is left out, and the rest of
// the page is drawn: libwmf's reader trusts the header, and fuzzed records of a few dozen bytes
// kept it reading for minutes. Each row's bitmap follows a DIBSTRETCHBLT's parameters.
struct LyingBitmapCase {
    const char* name;
    ByteVector dib;
};

class LyingBitmap : public testing::TestWithParam<LyingBitmapCase> {};

TEST_P(LyingBitmap, IsLeftOutAndThePageDrawn) {
    const ByteVector& dib = GetParam().dib;
    std::vector<int> words{0x0020, 0x00CC, 2, 2, 0, 0, 32, 32, 4, 4};
    for (std::size_t i = 0; i + 1 < dib.size(); i += 2) {
        words.push_back(dib[i] | dib[i + 1] << 8);
    }
    const Picture picture =
        decodePicture(makeWmf({{0x0B41, words}, stretchedQuarters(40, 40, 16)}, 64, 64), "wmf");
    ASSERT_EQ(picture.width, 64);
    // The good bitmap's top-left quarter is red, smoothed by libwmf; nothing else is drawn.
    const Rgba red = pixelAt(picture, 43, 43);
    EXPECT_GT(red.r, 175);
    EXPECT_LT(red.g, 80);
    EXPECT_EQ(pixelAt(picture, 20, 20), (Rgba{255, 255, 255, 255}));
}

ByteVector infoHeader(std::uint32_t width, std::uint32_t height, std::uint16_t bits,
                      std::uint32_t coloursUsed, std::size_t dataBytes) {
    ByteVector dib;
    for (const std::uint32_t v : {40u, width, height}) {
        for (int i = 0; i < 4; ++i) {
            dib.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        }
    }
    dib.insert(dib.end(),
               {1, 0, static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8)});
    dib.resize(32, 0);
    for (int i = 0; i < 4; ++i) {
        dib.push_back(static_cast<std::uint8_t>(coloursUsed >> (8 * i)));
    }
    dib.resize(40 + dataBytes, 0x55);
    return dib;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LyingBitmap,
    testing::Values(
        // The fuzzer's record: no header size, then what libwmf took for a huge bitmap.
        LyingBitmapCase{"NoHeaderSize", {0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x08, 0xff, 0xff,
                                         0x3f, 0x01, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0x00,
                                         0xff, 0x00, 0x00, 0x00, 0x00, 0xff, 0x00, 0x00}},
        LyingBitmapCase{"PixelsPastTheRecord", infoHeader(30000, 30000, 24, 0, 16)},
        LyingBitmapCase{"PalettePastTheRecord", infoHeader(4, 4, 8, 0, 16)},
        LyingBitmapCase{"HugePaletteOfATrueColourBitmap", infoHeader(2, 2, 24, 0x7fffffff, 16)}),
    [](const auto& info) { return std::string(info.param.name); });

// A bitmap partly off the page shows on it what it shows when wholly on a larger page: an
// 8 x 8 bitmap (red growing across, green down, in steps of 32) stretched to 128 x 128, of which
// a 48 x 48 page shows a part off the middle. libwmf maps a bitmap's ends onto its pixels' centres,
// so a cut bitmap's pixels land up to a few page pixels away from the uncut ones' (a tenth of a
// source pixel here).
TEST(WmfReader, BitmapPartlyOffThePageKeepsItsPixels) {
    ByteVector dib;
    for (const std::uint32_t v : {40u, 8u, 8u}) {
        for (int i = 0; i < 4; ++i) {
            dib.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        }
    }
    dib.insert(dib.end(), {1, 0, 24, 0});
    dib.resize(40, 0);
    for (int row = 7; row >= 0; --row) { // bottom-up
        for (int column = 0; column < 8; ++column) {
            dib.insert(dib.end(), {128, static_cast<std::uint8_t>(row * 32),
                                   static_cast<std::uint8_t>(column * 32)});
        }
    }
    const auto stretched = [&](int x, int y) {
        std::vector<int> words{0x0020, 0x00CC, 0, 8, 8, 0, 0, 128, 128, y, x};
        for (std::size_t i = 0; i < dib.size(); i += 2) {
            words.push_back(dib[i] | dib[i + 1] << 8);
        }
        return WmfRecord{0x0F43, words};
    };
    const Picture whole = decodePicture(makeWmf({stretched(0, 0)}, 128, 128), "wmf");
    const Picture cut = decodePicture(makeWmf({stretched(-24, -56)}, 48, 48), "wmf");
    const auto close = [](Rgba actual, Rgba expected) {
        return std::abs(actual.r - expected.r) <= 24 && std::abs(actual.g - expected.g) <= 24 &&
               std::abs(actual.b - expected.b) <= 24;
    };
    for (const auto& [x, y] : {std::pair{8, 8}, std::pair{24, 24}, std::pair{40, 40},
                               std::pair{8, 40}, std::pair{40, 8}}) {
        EXPECT_PRED2(close, pixelAt(cut, x, y), pixelAt(whole, x + 24, y + 56)) << x << "," << y;
    }
}

// A pen 30000 units wide on a 40 x 20 picture: libwmf would stamp an image that wide along
// every line, taking gigabytes and minutes. It still covers the whole picture.
TEST(WmfReader, OverwidePenCoversThePictureQuickly) {
    const std::vector<WmfRecord> drawing{
        {0x02FA, {0, 30000, 0, 0x00FF, 0}}, // CREATEPENINDIRECT solid, width, red
        {0x012D, {0}},                      // SELECTOBJECT
        {0x041B, {15, 30, 5, 10}},          // RECTANGLE bottom, right, top, left
    };
    const Picture picture = decodePicture(makeWmf(drawing, 40, 20), "wmf");
    ASSERT_EQ(picture.width, 40);
    for (const auto& [x, y] : {std::pair{0, 0}, std::pair{39, 19}, std::pair{20, 10}}) {
        EXPECT_EQ(pixelAt(picture, x, y), (Rgba{255, 0, 0, 255})) << x << ", " << y;
    }
}

// libwmf's raster device walks every pixel of a shape, on the picture or not, and stamps a
// pen's image at every pixel of a line: each of these took seconds to minutes. They are cut to
// the 40 x 20 picture (one unit a pixel) and must look as they would uncut.
struct WmfDrawingCase {
    const char* name;
    std::vector<WmfRecord> records;
    std::vector<std::pair<std::pair<int, int>, Rgba>> pixels;
    friend void PrintTo(const WmfDrawingCase& drawing, std::ostream* out) { *out << drawing.name; }
};

constexpr Rgba kWhite{255, 255, 255, 255};
constexpr Rgba kRed{255, 0, 0, 255};
constexpr Rgba kBlack{0, 0, 0, 255};

class WmfDrawing : public testing::TestWithParam<WmfDrawingCase> {};

TEST_P(WmfDrawing, LooksAsUncut) {
    const Picture picture = decodePicture(makeWmf(GetParam().records, 40, 20), "wmf");
    ASSERT_EQ(picture.width, 40);
    for (const auto& [at, colour] : GetParam().pixels) {
        EXPECT_EQ(pixelAt(picture, at.first, at.second), colour) << at.first << ", " << at.second;
    }
}

const WmfRecord kNullPen{0x02FA, {5, 0, 0, 0, 0}};            // CREATEPENINDIRECT null
const WmfRecord kRedBrush{0x02FC, {0, 0x00FF, 0x0000, 0}};    // CREATEBRUSHINDIRECT solid red
const WmfRecord kNoBrush{0x02FC, {1, 0, 0, 0}};               // CREATEBRUSHINDIRECT hollow
const WmfRecord kSelect0{0x012D, {0}}, kSelect1{0x012D, {1}}; // SELECTOBJECT

INSTANTIATE_TEST_SUITE_P(
    Metafile, WmfDrawing,
    testing::Values(
        WmfDrawingCase{"WidePenLineFromFarAway",
                       {{0x02FA, {0, 9, 0, 0x00FF, 0}}, // CREATEPENINDIRECT solid, 9 wide, red
                        kSelect0,
                        kNoBrush,
                        kSelect1,
                        {0x0214, {10, -30000}}, // MOVETO y, x
                        {0x0213, {10, 30000}}}, // LINETO y, x
                       {{{0, 10}, kRed},
                        {{39, 10}, kRed},
                        {{20, 7}, kRed},
                        {{20, 13}, kRed},
                        {{20, 3}, kWhite},
                        {{20, 17}, kWhite}}},
        WmfDrawingCase{"ThinLineFromFarAway",
                       {{0x02FA, {0, 1, 0, 0, 0}}, // CREATEPENINDIRECT solid, 1 wide, black
                        kSelect0,
                        {0x0214, {-30000, -30000}},
                        {0x0213, {30000, 30000}}},
                       {{{10, 10}, kBlack}, {{15, 5}, kWhite}, {{5, 15}, kWhite}}},
        WmfDrawingCase{"FillReachingFarOutside",
                       {kNullPen,
                        kSelect0,
                        kRedBrush,
                        kSelect1,
                        {0x041B, {30000, 30000, -30000, -30000}}}, // RECTANGLE b, r, t, l
                       {{{0, 0}, kRed}, {{39, 19}, kRed}, {{20, 10}, kRed}}},
        WmfDrawingCase{"PolygonReachingFarOutside",
                       {kNullPen,
                        kSelect0,
                        kRedBrush,
                        kSelect1,
                        {0x0324, {3, -30000, -30000, 30040, -30000, -30000, 30040}}}, // POLYGON
                       {{{0, 0}, kRed}, {{30, 5}, kRed}, {{39, 19}, kWhite}}},
        // A pen wider than the device stamps keeps a round rectangle's corners round.
        WmfDrawingCase{"WidePenRoundRectangle",
                       {{0x02FA, {0, 5, 0, 0x00FF, 0}}, // CREATEPENINDIRECT solid, 5 wide, red
                        kSelect0,
                        kNoBrush,
                        kSelect1,
                        {0x061C, {16, 24, 18, 38, 2, 2}}}, // ROUNDRECT h, w, b, r, t, l
                       {{{20, 2}, kRed}, {{2, 10}, kRed}, {{1, 1}, kWhite}, {{20, 10}, kWhite}}},
        // libwmf's raster device draws round rectangles square.
        WmfDrawingCase{"RoundRectangleIsRound",
                       {{0x02FA, {0, 1, 0, 0, 0}},
                        kSelect0,
                        kRedBrush,
                        kSelect1,
                        {0x061C, {16, 24, 18, 38, 2, 2}}},
                       {{{2, 2}, kWhite}, {{20, 10}, kRed}, {{20, 2}, kBlack}}},
        // libwmf's raster device leaves ellipses unfilled.
        WmfDrawingCase{"EllipseIsFilled",
                       {kNullPen, kSelect0, kRedBrush, kSelect1, {0x0418, {18, 36, 2, 4}}},
                       {{{20, 10}, kRed}, {{6, 10}, kRed}, {{5, 3}, kWhite}, {{38, 10}, kWhite}}},
        WmfDrawingCase{"EllipseFarLargerThanThePicture",
                       {{0x02FA, {0, 1, 0, 0, 0}},
                        kSelect0,
                        kRedBrush,
                        kSelect1,
                        {0x0418, {30010, 30020, -29990, -29980}}},
                       {{{0, 0}, kRed}, {{39, 19}, kRed}}}),
    [](const testing::TestParamInfo<WmfDrawingCase>& info) { return info.param.name; });

// A dashed pen's pattern runs on from one segment of a polyline or polygon to the next, as the
// device draws it: begun anew at every short segment, the dashes would join into a solid line.
TEST(WmfReader, DashesRunOnAcrossShortSegments) {
    const WmfRecord dashedPen{0x02FA, {1, 1, 0, 0, 0}}; // CREATEPENINDIRECT dash, 1 wide, black
    std::vector<int> polyline{13}, polygon{15};
    for (int x = 2; x <= 38; x += 3) { // segments 3 pixels long along row 10
        polyline.insert(polyline.end(), {x, 10});
        polygon.insert(polygon.end(), {x, 10});
    }
    polygon.insert(polygon.end(), {38, 18, 2, 18});
    for (const auto& [name, shape] : {std::pair{"polyline", WmfRecord{0x0325, polyline}},
                                      std::pair{"polygon", WmfRecord{0x0324, polygon}}}) {
        const Picture picture =
            decodePicture(makeWmf({dashedPen, kSelect0, kNoBrush, kSelect1, shape}, 40, 20), "wmf");
        int inked = 0;
        for (int x = 4; x <= 36; ++x) {
            inked += pixelAt(picture, x, 10) == kBlack;
        }
        EXPECT_GT(inked, 8) << name;
        EXPECT_LT(inked, 29) << name << ": the dashes joined";
    }
}

TEST(WmfReader, FrameSizeIsRoundedToWholePixels) {
    const ByteVector wmf = makeWmfQuarter(0, 0, 609, 304, 1440);
    const Picture picture = decodePicture(wmf, "wmf");
    EXPECT_EQ(picture.width, 41);
    EXPECT_EQ(picture.height, 20);
    EXPECT_EQ(decodePictureSize(wmf, "wmf").width, 41);
    EXPECT_EQ(pixelAt(picture, 5, 3), (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(pixelAt(picture, 30, 3), (Rgba{255, 255, 255, 255}));
}

// A placeable file's window under a scalable mapping mode is what its frame shows, whatever
// the units: libwmf maps it to its own device units, which the frame once was taken to be in
// points, so that the drawing fell outside and the file was refused as blank. Each case draws
// a red rectangle over the middle half across and down.
struct WmfFrameCase {
    const char* name;
    std::vector<WmfRecord> mapping;
    int left, top, right, bottom, unitsPerInch;
    std::array<int, 4> rectangle; // left, top, right, bottom in logical units
    int width, height;            // pixels
    friend void PrintTo(const WmfFrameCase& frame, std::ostream* out) { *out << frame.name; }
};

class WmfFrame : public testing::TestWithParam<WmfFrameCase> {};

TEST_P(WmfFrame, ShowsTheWindowOnTheFrame) {
    const WmfFrameCase& c = GetParam();
    std::vector<WmfRecord> records = c.mapping;
    const auto [left, top, right, bottom] = c.rectangle;
    records.insert(records.end(), {{0x02FA, {5, 0, 0, 0, 0}},        // CREATEPENINDIRECT null
                                   {0x012D, {0}},                    // SELECTOBJECT
                                   {0x02FC, {0, 0x00ff, 0x0000, 0}}, // CREATEBRUSHINDIRECT red
                                   {0x012D, {1}},
                                   {0x041B, {bottom, right, top, left}}}); // RECTANGLE
    const ByteVector wmf =
        makePlaceableWmf(records, c.left, c.top, c.right, c.bottom, c.unitsPerInch);
    const Picture picture = decodePicture(wmf, "wmf");
    ASSERT_EQ(picture.width, c.width);
    ASSERT_EQ(picture.height, c.height);
    EXPECT_EQ(decodePictureSize(wmf, "wmf").width, c.width);
    const Rgba red{255, 0, 0, 255};
    const Rgba white{255, 255, 255, 255};
    const int w = c.width, h = c.height;
    EXPECT_EQ(pixelAt(picture, w / 2, h / 2), red);
    EXPECT_EQ(pixelAt(picture, w / 4 + 2, h / 4 + 2), red);
    EXPECT_EQ(pixelAt(picture, 3 * w / 4 - 3, 3 * h / 4 - 3), red);
    for (const auto& [x, y] : {std::pair{w / 4 - 3, h / 2}, std::pair{3 * w / 4 + 2, h / 2},
                               std::pair{w / 2, h / 4 - 3}, std::pair{w / 2, 3 * h / 4 + 2}}) {
        EXPECT_EQ(pixelAt(picture, x, y), white) << "at " << x << "," << y;
    }
}

const WmfRecord kAnisotropic{0x0103, {8}}; // SETMAPMODE

INSTANTIATE_TEST_SUITE_P(
    Metafile, WmfFrame,
    testing::Values(
        // The window in the frame's own units, set before the mapping mode.
        WmfFrameCase{"WindowInTheFramesUnits",
                     {{0x020C, {1000, 1000}}, {0x020B, {0, 0}}, kAnisotropic},
                     0,
                     0,
                     1000,
                     1000,
                     1000,
                     {250, 250, 750, 750},
                     96,
                     96},
        WmfFrameCase{"WindowAwayFromTheOrigin",
                     {kAnisotropic, {0x020B, {5000, 2000}}, {0x020C, {200, 400}}},
                     2000,
                     5000,
                     2400,
                     5200,
                     400,
                     {2100, 5050, 2300, 5150},
                     96,
                     48},
        // A window of 96 x 48 units on a frame of 2540 x 1270 at 2540 units per inch.
        WmfFrameCase{"WindowInOtherUnitsThanTheFrame",
                     {kAnisotropic, {0x020B, {0, 0}}, {0x020C, {48, 96}}},
                     0,
                     0,
                     2540,
                     1270,
                     2540,
                     {24, 12, 72, 36},
                     96,
                     48},
        // 124 units at 1200 per inch would be a tenth of an inch; the window's larger side is
        // taken as an inch, as LibreOffice takes it (its TypeDetectionExample.wmf).
        WmfFrameCase{"UnitsPerInchBeyondTheWindow",
                     {{0x020C, {124, 124}}, {0x020B, {0, 0}}, kAnisotropic},
                     0,
                     0,
                     124,
                     124,
                     1200,
                     {31, 31, 93, 93},
                     96,
                     96}),
    [](const testing::TestParamInfo<WmfFrameCase>& info) { return info.param.name; });

// A metafile that leaves the paper blank (it draws nothing, or only what its library cannot
// draw) is refused rather than enlarged as an empty picture.
TEST(MetafileReaders, BlankDrawingIsRefused) {
    const std::pair<ByteVector, const char*> files[] = {
        {makeEmf({}), "emf"},
        {makeEmf({{37, {0x80000008}}, {39, {1, 0, 0xffffff, 0}}, {37, {1}}, {43, {0, 0, 40, 20}}}),
         "emf"},
    };
    for (const auto& [bytes, extension] : files) {
        try {
            decodePicture(bytes, extension);
            ADD_FAILURE() << "no error";
        } catch (const PictureError& error) {
            EXPECT_STREQ(error.what(), "Metadatei ist ungültig");
        }
    }
}

const std::string kMetafileMessage = "Metadatei ist ungültig";

INSTANTIATE_TEST_SUITE_P(
    Metafiles, DamagedFile,
    testing::Values(
        DamagedCase{"garbage.wmf", garbage, kMetafileMessage},
        DamagedCase{"empty.wmf", [] { return ByteVector{}; }, kMetafileMessage},
        DamagedCase{"truncated.wmf", [] { return halfOf(makeWmfQuarter()); }, kMetafileMessage},
        DamagedCase{"huge-record.wmf",
                    [] {
                        // The header's largest record claims 8 GiB.
                        ByteVector wmf = makeWmfQuarter();
                        wmf[34] = wmf[35] = wmf[36] = wmf[37] = 0xff;
                        return wmf;
                    },
                    kMetafileMessage},
        DamagedCase{"garbage.emf", garbage, kMetafileMessage},
        DamagedCase{"empty.emf", [] { return ByteVector{}; }, kMetafileMessage},
        DamagedCase{"truncated.emf", [] { return halfOf(makeEmfQuarter()); }, kMetafileMessage},
        DamagedCase{"description-beyond-header.emf",
                    [] {
                        // The header's description starts at 65280, far beyond the header record.
                        ByteVector emf = makeEmfQuarter();
                        emf[65] = 0xff;
                        return emf;
                    },
                    kMetafileMessage},
        DamagedCase{"record-beyond-end.emf",
                    [] {
                        ByteVector emf = makeEmfQuarter();
                        emf[88 + 4] = 0xf0; // the first record's size
                        return emf;
                    },
                    kMetafileMessage},
        DamagedCase{"last-record-lost.emf",
                    [] {
                        const ByteVector emf = makeEmfQuarter();
                        return truncated(emf, emf.size() - 20);
                    },
                    kMetafileMessage}),
    [](const auto& info) { return caseName(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Formats, MetafileReader,
    testing::Values(MetafileCase{"Wmf", [] { return makeWmfQuarter(); }, "wmf"},
                    MetafileCase{"WmfAwayFromTheOrigin", [] { return makeWmfQuarter(300, -70); },
                                 "Wmf"},
                    MetafileCase{"Emf", makeEmfQuarter, "EMF"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace skalora::imageio::test

namespace skalora::imageio::test {
namespace {

TEST(ReadPictureSize, MatchesTheDecodedPictureInEveryFormat) {
    ScratchFolder folder;
    const std::vector<std::pair<std::string, ByteVector>> files{
        {"a.gif", makeGif(3, 2, kSampleIndices, samplePalette())},
        {"a.tif", makeTiff(3, 2, sampleSamples(true))},
        {"a.ico", makeIcoWithQt(3, 2, sampleRgba())},
        {"a.webp", makeWebPLossless(3, 2, sampleRgba())},
        {"a.wmf", makeWmfQuarter()},
        {"a.emf", makeEmfQuarter()}};
    for (const auto& [name, bytes] : files) {
        const auto file = folder.write(name, bytes);
        const Picture picture = readPicture(file);
        const PictureSize size = readPictureSize(file);
        EXPECT_EQ(size.width, picture.width) << name;
        EXPECT_EQ(size.height, picture.height) << name;
    }
}

} // namespace
} // namespace skalora::imageio::test
