// The camera's orientation tag in JPEG (Exif), TIFF and WebP (Exif chunk): every reader gives
// the picture upright, and the size query agrees with the picture.
#include "reader_checks.h"
#include "skalora/imageio.h"

#include <gtest/gtest.h>
#include <tiffio.h>
#include <webp/mux.h>

namespace skalora::imageio::test {
namespace {

// Where each pixel of the upright picture lies in the 3 x 2 sample as stored, row by row,
// as "row column" digit pairs.
struct Expected {
    // Tag value from 1 to 8, handed unchanged to the TIFF options or the Exif block.
    int orientation;
    // Width of the upright picture: 3 for tags 1 to 4, but 2 for tags 5 to 8, which swap the
    // sides. The height is the number of rows.
    int width;
    std::vector<const char*> rows;
};

// The first entry must stay tag 1, because the damaged-tag test uses kExpected[0] as the picture
// as stored. In tag 6, "10 00" puts the stored lower left pixel at the upper left, a quarter turn
// clockwise.
const Expected kExpected[] = {
    {1, 3, {"00 01 02", "10 11 12"}},    {2, 3, {"02 01 00", "12 11 10"}},
    {3, 3, {"12 11 10", "02 01 00"}},    {4, 3, {"10 11 12", "00 01 02"}},
    {5, 2, {"00 10", "01 11", "02 12"}}, {6, 2, {"10 00", "11 01", "12 02"}},
    {7, 2, {"12 02", "11 01", "10 00"}}, {8, 2, {"02 12", "01 11", "00 10"}},
};

// Calls `check(x, y, storedRow, storedColumn)` for every pixel of the upright picture.
template <typename Check> void forEachPixel(const Expected& expected, Check check) {
    for (int y = 0; y < static_cast<int>(expected.rows.size()); ++y) {
        const std::string row = expected.rows[y];
        for (int x = 0; x < expected.width; ++x) {
            // A digit pair and its space take three characters. For tag 6, x = 1 and y = 1 read
            // characters 3 and 4 of "11 01", so the pixel comes from stored row 0, column 1.
            check(x, y, row[x * 3] - '0', row[x * 3 + 1] - '0');
        }
    }
}

// `scale` is the number of picture pixels per sample pixel on each side. With the JPEG's 8, tag 6
// must give 16 x 24 from a stored 24 x 16.
void expectSize(const ByteVector& bytes, const char* extension, const Expected& expected,
                int scale = 1) {
    const Picture picture = decodePicture(bytes, extension);
    const PictureSize size = decodePictureSize(bytes, extension);
    EXPECT_EQ(picture.width, expected.width * scale);
    EXPECT_EQ(picture.height, static_cast<int>(expected.rows.size()) * scale);
    EXPECT_EQ(size.width, picture.width);
    EXPECT_EQ(size.height, picture.height);
}

// Compares without tolerance, so it only suits formats that store the sample losslessly; JPEG goes
// through expectSize and its own colour check.
void expectExact(const ByteVector& bytes, const char* extension, const Expected& expected) {
    expectSize(bytes, extension, expected);
    const Picture picture = decodePicture(bytes, extension);
    forEachPixel(expected, [&](int x, int y, int row, int column) {
        EXPECT_EQ(pixelAt(picture, x, y), kSample[row][column]) << "at " << x << "," << y;
    });
}

// An Exif block holding only the orientation, in either byte order.
ByteVector exifBlock(int orientation, bool bigEndian) {
    const auto v = static_cast<std::uint8_t>(orientation);
    if (bigEndian) {
        // The 26 bytes are an 8-byte header, an entry count, one 12-byte entry and a zero offset
        // for no further directory. The 16-bit value sits at the front of its 4-byte field, so
        // here `v` is byte 19.
        return {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0,
                3,   0,   0, 0,  1, 0, v, 0, 0, 0, 0,    0,    0};
    }
    // Every multi-byte number is turned round, which moves `v` to byte 18 and the low byte of the
    // directory offset to byte 4.
    return {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3,
            0,   1,   0,  0, 0, v, 0, 0, 0, 0, 0,    0,    0};
}

// The Exif block as an APP1 segment right after the start-of-image marker.
ByteVector withExif(ByteVector jpeg, const ByteVector& exif) {
    ByteVector segment{0xff, 0xe1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
    segment.insert(segment.end(), exif.begin(), exif.end());
    // The length is big-endian and counts its own two bytes but not the marker. A 26-byte Exif
    // block makes a segment of 36 bytes, so 34 is stored.
    segment[2] = static_cast<std::uint8_t>((segment.size() - 2) >> 8);
    segment[3] = static_cast<std::uint8_t>(segment.size() - 2);
    jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
    return jpeg;
}

// 8 x 8 blocks in the sample's colours, which JPEG keeps nearly exact.
ByteVector sampleBlocksJpeg() {
    ByteVector rgb;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 24; ++x) {
            // Dividing by 8 makes each sample pixel a flat block on JPEG's own 8 x 8 grid; blocks
            // off that grid would blur into each other.
            const Rgba& p = kSample[y / 8][x / 8];
            rgb.insert(rgb.end(), {p.r, p.g, p.b});
        }
    }
    return makeJpeg(24, 16, 3, rgb);
}

ByteVector webPWithExif(const ByteVector& webp, const ByteVector& exif) {
    WebPMux* mux = WebPMuxNew();
    const WebPData image{webp.data(), webp.size()};
    const WebPData chunk{exif.data(), exif.size()};
    // The 1 makes the mux copy the data, so it does not depend on the caller's buffers.
    WebPMuxSetImage(mux, &image, 1);
    WebPMuxSetChunk(mux, "EXIF", &chunk, 1);
    WebPData assembled;
    WebPDataInit(&assembled);
    WebPMuxAssemble(mux, &assembled);
    // Copied out before WebPDataClear frees the assembled bytes, which belong to this function and
    // not to the mux.
    ByteVector out(assembled.bytes, assembled.bytes + assembled.size);
    WebPDataClear(&assembled);
    WebPMuxDelete(mux);
    return out;
}

// GoogleTest finds this by argument lookup and prints the tag for a failing case instead of the
// raw bytes of the struct.
void PrintTo(const Expected& expected, std::ostream* out) {
    *out << "orientation " << expected.orientation;
}

class UprightPicture : public testing::TestWithParam<Expected> {};

TEST_P(UprightPicture, TiffComesOutUpright) {
    TiffOptions options;
    options.orientation = GetParam().orientation;
    std::vector<std::uint16_t> samples;
    for (const auto& row : kSample) {
        for (const Rgba& p : row) {
            samples.insert(samples.end(), {p.r, p.g, p.b, p.a});
        }
    }
    expectExact(makeTiff(3, 2, samples, options), "tif", GetParam());
}

TEST_P(UprightPicture, WebPComesOutUpright) {
    const ByteVector webp = makeWebPLossless(3, 2, sampleRgba());
    expectExact(webPWithExif(webp, exifBlock(GetParam().orientation, false)), "webp", GetParam());
}

TEST_P(UprightPicture, JpegComesOutUprightInBothByteOrders) {
    for (const bool bigEndian : {false, true}) {
        const ByteVector jpeg =
            withExif(sampleBlocksJpeg(), exifBlock(GetParam().orientation, bigEndian));
        expectSize(jpeg, "jpg", GetParam(), 8);
        const Picture picture = decodePicture(jpeg, "jpg");
        forEachPixel(GetParam(), [&](int x, int y, int row, int column) {
            // Samples the middle of each block, such as pixel 12 for block 1, away from the edges
            // where neighbouring colours could bleed in.
            const Rgba actual = pixelAt(picture, x * 8 + 4, y * 8 + 4);
            const Rgba& expected = kSample[row][column];
            EXPECT_NEAR(actual.r, expected.r, 3) << "block " << x << "," << y;
            EXPECT_NEAR(actual.g, expected.g, 3) << "block " << x << "," << y;
            EXPECT_NEAR(actual.b, expected.b, 3) << "block " << x << "," << y;
        });
    }
}

INSTANTIATE_TEST_SUITE_P(AllEight, UprightPicture, testing::ValuesIn(kExpected),
                         [](const auto& info) {
                             return "tag" + std::to_string(info.param.orientation);
                         });

// A damaged or absent tag leaves the picture as stored rather than failing it.
TEST(OrientationTag, DamagedExifLeavesThePictureAsStored) {
    ByteVector outOfRange = exifBlock(9, false);
    ByteVector cutOff = exifBlock(6, true);
    // Sixteen bytes end inside the only entry, after its type and half its count, so the
    // orientation value itself is gone.
    cutOff.resize(16);
    ByteVector directoryBeyondTheEnd = exifBlock(6, false);
    // Byte 4 is the low byte of the little-endian directory offset; 200 points far past the 26
    // bytes of the block.
    directoryBeyondTheEnd[4] = 200;
    for (const ByteVector& exif : {outOfRange, cutOff, directoryBeyondTheEnd, ByteVector{}}) {
        const ByteVector webp = webPWithExif(makeWebPLossless(3, 2, sampleRgba()), exif);
        expectExact(webp, "webp", kExpected[0]);
    }
}

} // namespace
} // namespace skalora::imageio::test
