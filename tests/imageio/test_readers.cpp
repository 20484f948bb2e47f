// Each reader on small pictures made by the codec libraries: pixels, orientation, alpha and
// the reduction of grey, palette and 16-bit pictures to 8-bit RGBA.
#include "reader_checks.h"
#include "skalora/imageio.h"

#include <gtest/gtest.h>
#include <jerror.h>
#include <png.h>
#include <zlib.h>

namespace skalora::imageio::test {
namespace {

// The second argument of expectSample follows the source: true here, where the samples carry
// alpha, and false for the RGB PNG and the 24-bit BMP, whose pixels have none of their own.
TEST(PngReader, RgbaKeepsPixelsAlphaAndOrientation) {
    expectSample(decodePicture(makePng(3, 2, widen(sampleRgba())), "png"), true);
}

// Adam7 interlacing spreads even this 3 x 2 picture over several passes. Pass 1 holds pixel (0,0),
// pass 4 pixel (2,0), pass 6 pixel (1,0) and pass 7 the whole second row, while passes 2, 3 and 5
// are empty. A reader that mishandles empty passes or keeps just the last one fails here.
TEST(PngReader, InterlacedRgbaKeepsPixels) {
    PngOptions options;
    options.interlaced = true;
    expectSample(decodePicture(makePng(3, 2, widen(sampleRgba()), options), "png"), true);
}

TEST(PngReader, RgbWithoutAlphaGetsOpaqueAlpha) {
    PngOptions options;
    options.colourType = PNG_COLOR_TYPE_RGB;
    expectSample(decodePicture(makePng(3, 2, widen(sampleRgb()), options), "png"), false);
}

// The file states a gamma of 1.0, yet the expected pixels are those of the file without that
// option. A reader that corrected for the stated gamma would shift the middle tones and fail.
TEST(PngReader, GammaChunkIsNotApplied) {
    PngOptions options;
    options.fileGamma = 1.0;
    expectSample(decodePicture(makePng(3, 2, widen(sampleRgba()), options), "png"), true);
}

// One colour type and depth with the pixels it must become. The number of samples depends on the
// colour type: 2 for grey, 4 for grey with alpha, 6 for RGB and 8 for RGBA, since each case is two
// pixels. Samples are 16 bits wide at every depth, so a 1-bit grey is written as 0 or 1.
struct ReducedPngCase {
    const char* name;
    int colourType;
    int bitDepth;
    std::vector<std::uint16_t> samples; // two pixels side by side
    Rgba first;
    Rgba second;
};

class PngReduction : public testing::TestWithParam<ReducedPngCase> {};

TEST_P(PngReduction, GivesEightBitRgba) {
    const ReducedPngCase& c = GetParam();
    PngOptions options;
    options.colourType = c.colourType;
    options.bitDepth = c.bitDepth;
    const Picture picture = decodePicture(makePng(2, 1, c.samples, options), "png");
    // This has to be an ASSERT: the pixel at x = 1 is read below, and a narrower picture must end
    // the test first.
    ASSERT_EQ(picture.width, 2);
    EXPECT_EQ(pixelAt(picture, 0, 0), c.first);
    EXPECT_EQ(pixelAt(picture, 1, 0), c.second);
}

// Sixteen-bit samples are cut to their high byte, not rounded: 0x12ff must give 0x12, where
// scaling by 255/65535 would round to 0x13. Alpha is cut the same way, 0x01ff to 0x01. Lower
// depths are stretched to the full range instead, so a 1-bit 1 becomes 255. Types without alpha
// get 255.
INSTANTIATE_TEST_SUITE_P(
    ColourTypes, PngReduction,
    testing::Values(
        ReducedPngCase{
            "Grey8", PNG_COLOR_TYPE_GRAY, 8, {17, 240}, {17, 17, 17, 255}, {240, 240, 240, 255}},
        ReducedPngCase{
            "Grey1", PNG_COLOR_TYPE_GRAY, 1, {0, 1}, {0, 0, 0, 255}, {255, 255, 255, 255}},
        ReducedPngCase{"Grey16TakesHighByte",
                       PNG_COLOR_TYPE_GRAY,
                       16,
                       {0x12ff, 0xff00},
                       {0x12, 0x12, 0x12, 255},
                       {0xff, 0xff, 0xff, 255}},
        ReducedPngCase{"GreyAlpha8",
                       PNG_COLOR_TYPE_GRAY_ALPHA,
                       8,
                       {50, 0, 60, 200},
                       {50, 50, 50, 0},
                       {60, 60, 60, 200}},
        ReducedPngCase{"GreyAlpha16",
                       PNG_COLOR_TYPE_GRAY_ALPHA,
                       16,
                       {0x80ff, 0x01ff, 0x7f00, 0xffff},
                       {0x80, 0x80, 0x80, 0x01},
                       {0x7f, 0x7f, 0x7f, 0xff}},
        ReducedPngCase{"Rgb16TakesHighByte",
                       PNG_COLOR_TYPE_RGB,
                       16,
                       {0x01ff, 0x02ff, 0x03ff, 0xfe01, 0x8080, 0x0000},
                       {1, 2, 3, 255},
                       {0xfe, 0x80, 0, 255}},
        ReducedPngCase{"Rgba16TakesHighByte",
                       PNG_COLOR_TYPE_RGB_ALPHA,
                       16,
                       {0x01ff, 0x02ff, 0x03ff, 0x04ff, 0xfe01, 0x8080, 0x0000, 0x7fff},
                       {1, 2, 3, 4},
                       {0xfe, 0x80, 0, 0x7f}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PngReader, PaletteWithTransparencyGivesAlpha) {
    PngOptions options;
    options.colourType = PNG_COLOR_TYPE_PALETTE;
    options.bitDepth = 4;
    options.palette = {{10, 20, 30, 0}, {40, 50, 60, 128}, {70, 80, 90, 255}};
    options.paletteAlpha = true;
    // The samples are palette indices. They are out of order on purpose of the check: index 2
    // comes first and must give the third entry, so a reader that handed out entries in sequence
    // would fail. At 4 bits two indices share a byte, so unpacking is covered as well.
    const Picture picture = decodePicture(makePng(3, 1, {2, 0, 1}, options), "png");
    EXPECT_EQ(pixelAt(picture, 0, 0), (Rgba{70, 80, 90, 255}));
    EXPECT_EQ(pixelAt(picture, 1, 0), (Rgba{10, 20, 30, 0}));
    EXPECT_EQ(pixelAt(picture, 2, 0), (Rgba{40, 50, 60, 128}));
}

TEST(PngReader, PaletteWithoutTransparencyIsOpaque) {
    PngOptions options;
    options.colourType = PNG_COLOR_TYPE_PALETTE;
    // The fourth values, 0 and 128, differ from 255 although paletteAlpha is not set. The pixels
    // must still come out opaque, so these values must not reach the picture.
    options.palette = {{10, 20, 30, 0}, {40, 50, 60, 128}};
    const Picture picture = decodePicture(makePng(2, 1, {1, 0}, options), "png");
    EXPECT_EQ(pixelAt(picture, 0, 0), (Rgba{40, 50, 60, 255}));
    EXPECT_EQ(pixelAt(picture, 1, 0), (Rgba{10, 20, 30, 255}));
}

// A header that claims a size far beyond the limit must be refused before the reader
// allocates for it; the CRC is recomputed so that only the size is wrong. The largest side a
// PNG can state once took libpng minutes and gigabytes of row buffers before the refusal.
ByteVector pngClaiming(std::uint32_t width, std::uint32_t height) {
    ByteVector png = makePng(1, 1, {1, 2, 3, 4});
    for (int i = 0; i < 4; ++i) {
        // After the 8-byte signature and the header chunk's 4-byte length and 4-byte type, the
        // width is at offset 16 and the height at 20, both with the high byte first. For 100000
        // (0x000186a0) the bytes written are 00 01 86 a0.
        png[16 + i] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
        png[20 + i] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
    }
    // A PNG checksum covers the chunk's type and data but not its length: 4 + 13 = 17 bytes from
    // offset 12, which puts the checksum itself at 29. It must be computed after the sizes are
    // patched, or the file would be refused for its checksum and the size never tested.
    const uLong crc = crc32(0, png.data() + 12, 17);
    for (int i = 0; i < 4; ++i) {
        png[29 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    }
    return png;
}

TEST(PngReader, HugeDeclaredSizeIsRefusedBeforeAllocating) {
    struct Case {
        std::uint32_t width, height;
        const char* text;
    };
    // The last case is huge in one direction only, so a limit on height alone would miss it.
    for (const Case& c : {Case{100000, 100000, "zu groß (100000 x 100000 Pixel)"},
                          Case{2147483647, 2147483647, "zu groß (2147483647 x 2147483647 Pixel)"},
                          Case{2147483647, 1, "zu groß (2147483647 x 1 Pixel)"}}) {
        // Both entry points must refuse: decodePictureSize, which returns before any pixels are
        // wanted, and the full decodePicture.
        for (const bool sizeOnly : {false, true}) {
            try {
                const ByteVector png = pngClaiming(c.width, c.height);
                // The casts to void give both branches of the conditional one type and drop the
                // results, as just the exception matters.
                sizeOnly ? (void)decodePictureSize(png, "png") : (void)decodePicture(png, "png");
                ADD_FAILURE() << "no error for " << c.text;
            } catch (const PictureError& error) {
                EXPECT_NE(std::string(error.what()).find(c.text), std::string::npos)
                    << error.what();
            }
        }
    }
}

// Sides beyond 2^31 - 1 are no PNG at all, and a side of 0 no picture.
TEST(PngReader, ImpossibleDeclaredSizeIsDamage) {
    // 0x80000000 is one above the largest side a PNG may state, so it must give the damage
    // message, whereas 2147483647 in the test above gives the one about size. The first element
    // names the pair type, which the two bare lists then take on.
    for (const auto& [width, height] :
         {std::pair<std::uint32_t, std::uint32_t>{0x80000000u, 1}, {1, 0xffffffffu}, {0, 1}}) {
        try {
            decodePicture(pngClaiming(width, height), "png");
            ADD_FAILURE() << "no error for " << width << " x " << height;
        } catch (const PictureError& error) {
            EXPECT_STREQ(error.what(), "PNG-Bild ist ungültig oder beschädigt");
        }
    }
}

// Flat 8 x 8 blocks survive JPEG almost exactly, so block colours show orientation.
ByteVector blocks(int components, const std::vector<ByteVector>& colours) {
    ByteVector samples;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            // Colours are listed left to right, then top to bottom: pixel (12, 3) takes entry 0 *
            // 2 + 1 = 1 and pixel (3, 12) entry 1 * 2 + 0 = 2. Callers must pass four colours with
            // at least `components` bytes each.
            const ByteVector& colour = colours[(y / 8) * 2 + x / 8];
            samples.insert(samples.end(), colour.begin(), colour.begin() + components);
        }
    }
    return samples;
}

// JPEG is lossy, so colours may be off by 3. Alpha is compared exactly, because it does not come
// from the compressed data.
void expectNear(const Rgba& actual, const Rgba& expected) {
    EXPECT_NEAR(actual.r, expected.r, 3) << actual << " vs " << expected;
    EXPECT_NEAR(actual.g, expected.g, 3) << actual << " vs " << expected;
    EXPECT_NEAR(actual.b, expected.b, 3) << actual << " vs " << expected;
    EXPECT_EQ(actual.a, expected.a);
}

JpegOptions progressiveIf(bool progressive) {
    JpegOptions options;
    options.progressive = progressive;
    return options;
}

// The parameter chooses the coding: false for baseline, true for progressive. Both must give the
// same pictures.
class JpegReader : public testing::TestWithParam<bool> {};

TEST_P(JpegReader, ColourBlocksStayInPlace) {
    const ByteVector jpeg =
        makeJpeg(16, 16, 3, blocks(3, {{250, 0, 0}, {0, 250, 0}, {0, 0, 250}, {250, 250, 250}}),
                 progressiveIf(GetParam()));
    const Picture picture = decodePicture(jpeg, "jpg");
    ASSERT_EQ(picture.width, 16);
    ASSERT_EQ(picture.height, 16);
    // The points at 3 and 12 lie well inside their blocks. Near the edges at 8 the colours may
    // bleed into each other, as JPEG can store colour more coarsely than brightness.
    expectNear(pixelAt(picture, 3, 3), {250, 0, 0, 255});
    expectNear(pixelAt(picture, 12, 3), {0, 250, 0, 255});
    expectNear(pixelAt(picture, 3, 12), {0, 0, 250, 255});
    expectNear(pixelAt(picture, 12, 12), {250, 250, 250, 255});
}

TEST_P(JpegReader, GreyGivesEqualChannels) {
    const ByteVector jpeg =
        makeJpeg(16, 16, 1, blocks(1, {{20}, {90}, {160}, {230}}), progressiveIf(GetParam()));
    const Picture picture = decodePicture(jpeg, "jpeg");
    // The three channels must be exactly equal in each pixel, since they come from a single
    // component; the tolerance applies just to the grey level checked below.
    for (std::size_t i = 0; i < picture.rgba.size(); i += 4) {
        ASSERT_EQ(picture.rgba[i], picture.rgba[i + 1]);
        ASSERT_EQ(picture.rgba[i], picture.rgba[i + 2]);
        ASSERT_EQ(picture.rgba[i + 3], 255);
    }
    expectNear(pixelAt(picture, 3, 3), {20, 20, 20, 255});
    expectNear(pixelAt(picture, 12, 12), {230, 230, 230, 255});
}

INSTANTIATE_TEST_SUITE_P(BaselineAndProgressive, JpegReader, testing::Bool());

// With the Adobe marker the inks are stored inverted: 255 is no ink, 0 is full ink.
TEST(JpegCmyk, IsConvertedToRgb) {
    // The four blocks are no ink, full magenta, full cyan, magenta and yellow without black, and
    // black alone. The last two must both end as RGB black. Each expected channel equals the
    // stored ink times the stored black divided by 255: for magenta, green is 0 * 255 / 255 = 0.
    const ByteVector jpeg = makeJpeg(
        16, 16, 4,
        blocks(4, {{255, 255, 255, 255}, {255, 0, 255, 255}, {0, 0, 0, 255}, {255, 255, 255, 0}}));
    const Picture picture = decodePicture(jpeg, "jpg");
    expectNear(pixelAt(picture, 3, 3), {255, 255, 255, 255});
    expectNear(pixelAt(picture, 12, 3), {255, 0, 255, 255});
    expectNear(pixelAt(picture, 3, 12), {0, 0, 0, 255});
    expectNear(pixelAt(picture, 12, 12), {0, 0, 0, 255});
}

// BMP rows normally run from the bottom up, and a top-down file stores them the other way. Both
// must decode to the same picture.
TEST(BmpReader, BottomUpAndTopDownKeepTheTopRowOnTop) {
    for (bool topDown : {false, true}) {
        expectSample(decodePicture(makeBmp24(3, 2, sampleRgb(), topDown), "bmp"), false);
    }
}

TEST_P(DamagedFile, GivesTheReadersMessage) {
    ScratchFolder folder;
    // The extension matters: the same garbage bytes appear below as .png, .jpg and .bmp, each with
    // a different message expected.
    const auto file = folder.write(GetParam().name, GetParam().bytes());
    try {
        readPicture(file);
        FAIL() << "no error";
    } catch (const PictureError& error) {
        EXPECT_EQ(error.what(), GetParam().message);
    }
}

const std::string kPngMessage = "PNG-Bild ist ungültig oder beschädigt";
const std::string kBmpMessage = "Bitmap ist ungültig";

// The JPEG message carries libjpeg's own message number. Building it from the JERR_ and JWRN_
// names keeps the tests free of literal numbers.
std::string jpegMessage(int code) {
    return "JPEG-Fehler #" + std::to_string(code);
}

// A file cut short and closed again with the end-of-image marker: the decoder meets the marker
// while it still needs data.
ByteVector cutAndClosed(ByteVector jpeg) {
    jpeg.resize(jpeg.size() / 2);
    // Without these two bytes the source would simply run dry, which is reported as JWRN_JPEG_EOF,
    // as for truncated.jpg, and not as JWRN_HIT_MARKER.
    jpeg.insert(jpeg.end(), {0xff, 0xd9});
    return jpeg;
}

// A 16 x 16 picture whose header claims 16383 x 16383 (at the start of frame `marker`): it
// once loaded as a mostly grey picture after seconds and a gigabyte of memory.
ByteVector claimingHugeSize(ByteVector jpeg, std::uint8_t marker) {
    // The bound keeps the last byte written, at i + 8, inside the data. If the marker is not
    // found, the picture comes back unchanged and would decode without the expected error.
    for (std::size_t i = 0; i + 9 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xff && jpeg[i + 1] == marker) {
            // A frame header has the marker (2 bytes), length (2) and precision (1), then height
            // at i + 5 and width at i + 7, high byte first: 0x3fff is 16383. JPEG headers have no
            // checksum, so nothing needs recomputing as it does in pngClaiming.
            for (const std::size_t at : {i + 5, i + 7}) {
                jpeg[at] = 0x3f;
                jpeg[at + 1] = 0xff;
            }
            break;
        }
    }
    return jpeg;
}

// The JWRN_ codes are mere warnings to libjpeg, which would go on and fill in the lost part; here
// they must end the read. The cut PNG and the cut-and-closed JPEG use noise, which compresses
// badly, so half the file ends within the picture data. For the latter, noisyRgba(64, 36) supplies
// 64 * 36 * 4 = 9216 bytes, just what 64 x 48 pixels of 3 bytes need.
INSTANTIATE_TEST_SUITE_P(
    PngJpegBmp, DamagedFile,
    testing::Values(
        DamagedCase{"garbage.png", garbage, kPngMessage},
        DamagedCase{"empty.png", [] { return ByteVector{}; }, kPngMessage},
        DamagedCase{"truncated.png",
                    [] { return halfOf(makePng(64, 64, widen(noisyRgba(64, 64)))); }, kPngMessage},
        DamagedCase{"signature-only.png",
                    [] {
                        // Eight bytes are exactly the PNG signature, so the file is recognised as
                        // PNG but has no header chunk.
                        return truncated(makePng(1, 1, {1, 2, 3, 4}), 8);
                    },
                    kPngMessage},
        DamagedCase{"garbage.jpg", garbage, jpegMessage(JERR_NO_SOI)},
        DamagedCase{"empty.jpg", [] { return ByteVector{}; }, jpegMessage(JERR_INPUT_EMPTY)},
        DamagedCase{"truncated.jpg",
                    [] { return halfOf(makeJpeg(64, 64, 3, ByteVector(64 * 64 * 3, 77))); },
                    jpegMessage(JWRN_JPEG_EOF)},
        DamagedCase{"cut-and-closed.jpg",
                    [] { return cutAndClosed(makeJpeg(64, 48, 3, noisyRgba(64, 36))); },
                    jpegMessage(JWRN_HIT_MARKER)},
        DamagedCase{
            "huge-size-little-data.jpg",
            [] { return claimingHugeSize(makeJpeg(16, 16, 3, ByteVector(16 * 16 * 3, 77)), 0xc0); },
            jpegMessage(JWRN_HIT_MARKER)},
        DamagedCase{"huge-size-little-data-progressive.jpg",
                    [] {
                        // Progressive files open their frame with 0xc2 instead of the baseline
                        // 0xc0, so the marker passed must match the options given to makeJpeg.
                        return claimingHugeSize(
                            makeJpeg(16, 16, 3, ByteVector(16 * 16 * 3, 77), progressiveIf(true)),
                            0xc2);
                    },
                    jpegMessage(JWRN_HIT_MARKER)},
        DamagedCase{"header-only.jpeg",
                    [] { return truncated(makeJpeg(64, 64, 3, ByteVector(64 * 64 * 3, 77)), 20); },
                    jpegMessage(JWRN_JPEG_EOF)},
        DamagedCase{"garbage.bmp", garbage, kBmpMessage},
        DamagedCase{"empty.bmp", [] { return ByteVector{}; }, kBmpMessage},
        DamagedCase{"truncated.bmp",
                    [] { return halfOf(makeBmp24(64, 64, ByteVector(64 * 64 * 3, 5))); },
                    kBmpMessage},
        DamagedCase{"header-only.bmp",
                    [] { return truncated(makeBmp24(4, 4, ByteVector(48, 5)), 30); }, kBmpMessage}),
    [](const auto& info) { return caseName(info.param.name); });

// The decoder library's own words come with the German message, for the report's details;
// the message itself stays as it was.
TEST(DecoderWords, ComeWithTheMessage) {
    struct Case {
        const char* name;
        ByteVector bytes;
        std::string message;
        std::string words;
    };
    const Case cases[] = {
        {"garbage.png", garbage(), kPngMessage, "Not a PNG file"},
        {"bad-crc.png",
         [] {
             ByteVector png = makePng(8, 8, widen(noisyRgba(8, 8)));
             // Flipping all bits of one checksum byte is sure to change it, so the check fails
             // whatever the right value was.
             png[29] ^= 0xff; // the header chunk's checksum
             return png;
         }(),
         kPngMessage, "IHDR: CRC error"},
        {"garbage.jpg", garbage(), jpegMessage(JERR_NO_SOI), "Not a JPEG file: starts with 0x0b"},
        {"truncated.jpg", halfOf(makeJpeg(64, 64, 3, ByteVector(64 * 64 * 3, 77))),
         jpegMessage(JWRN_JPEG_EOF), "Premature end of JPEG file"},
    };
    ScratchFolder folder;
    for (const Case& damaged : cases) {
        const auto file = folder.write(damaged.name, damaged.bytes);
        try {
            readPicture(file);
            ADD_FAILURE() << damaged.name << ": no error";
        } catch (const PictureError& error) {
            EXPECT_EQ(error.what(), damaged.message) << damaged.name;
            // The words are searched for as a part of the details, so the library may add to them:
            // for garbage.jpg just the first byte of the file is pinned, not what follows it.
            EXPECT_NE(error.details().find(damaged.words), std::string::npos)
                << damaged.name << ": " << error.details();
        }
    }
    // A refusal of Skalora's own has no library's words to add.
    try {
        // These are the garbage bytes used above, under an extension of no picture kind. As this
        // runs after the loop, words left over from an earlier decoder error would show up in the
        // details.
        readPicture(folder.write("notiz.xyz", garbage()));
        ADD_FAILURE() << "no error";
    } catch (const PictureError& error) {
        EXPECT_EQ(error.details(), "");
    }
}

} // namespace
} // namespace skalora::imageio::test
