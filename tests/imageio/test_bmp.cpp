// The BMP reader on bitmaps built byte by byte: the header kinds, colour fields of unusual
// widths, short palettes and run-length coding, complete and damaged. The expected pixels are
// what other readers (Pillow, browsers) show.
#include "reader_checks.h"
#include "skalora/imageio.h"

#include <gtest/gtest.h>

namespace skalora::imageio::test {
namespace {

void put16(ByteVector& out, unsigned v) {
    out.insert(out.end(), {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)});
}
void put32(ByteVector& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
}

ByteVector windowsHeader(int width, int height, int bits, std::uint32_t compression,
                         std::uint32_t coloursUsed = 0) {
    ByteVector out;
    put32(out, 40);
    put32(out, static_cast<std::uint32_t>(width));
    put32(out, static_cast<std::uint32_t>(height));
    put16(out, 1);
    put16(out, static_cast<unsigned>(bits));
    put32(out, compression);
    put32(out, 0);
    put32(out, 2835);
    put32(out, 2835);
    put32(out, coloursUsed);
    put32(out, 0);
    return out;
}

// A file of the info header, what follows it (masks, palette) and the pixel data, with the
// pixel offset pointing right behind the palette.
ByteVector bitmapFile(const ByteVector& header, const ByteVector& tables,
                      const ByteVector& pixels) {
    const std::uint32_t offset = static_cast<std::uint32_t>(14 + header.size() + tables.size());
    ByteVector out{'B', 'M'};
    put32(out, static_cast<std::uint32_t>(offset + pixels.size()));
    put32(out, 0);
    put32(out, offset);
    out.insert(out.end(), header.begin(), header.end());
    out.insert(out.end(), tables.begin(), tables.end());
    out.insert(out.end(), pixels.begin(), pixels.end());
    return out;
}

ByteVector words(std::initializer_list<std::uint32_t> values, int bytesEach) {
    ByteVector out;
    for (const std::uint32_t v : values) {
        bytesEach == 2 ? put16(out, v) : put32(out, v);
    }
    return out;
}

// Palette entries are stored B, G, R and a fourth byte (three bytes in OS/2's core header).
const Rgba kRed{255, 0, 0, 255};
const Rgba kGreen{0, 255, 0, 255};
const Rgba kBlue{0, 0, 255, 255};
const Rgba kClear{0, 0, 0, 0};
const ByteVector kPalette{0, 0, 0, 0, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0};

struct BitmapCase {
    const char* name;
    std::function<ByteVector()> bytes;
    int width;
    std::vector<Rgba> pixels; // top row first
};

void PrintTo(const BitmapCase& c, std::ostream* out) {
    *out << c.name;
}

class BitmapPixels : public testing::TestWithParam<BitmapCase> {};

TEST_P(BitmapPixels, MatchOtherReaders) {
    const BitmapCase& c = GetParam();
    const ByteVector bytes = c.bytes();
    const Picture picture = decodePicture(bytes, "bmp");
    const PictureSize size = decodePictureSize(bytes, "bmp");
    const int height = static_cast<int>(c.pixels.size()) / c.width;
    ASSERT_EQ(picture.width, c.width);
    ASSERT_EQ(picture.height, height);
    EXPECT_EQ(size.width, c.width);
    EXPECT_EQ(size.height, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < c.width; ++x) {
            EXPECT_EQ(pixelAt(picture, x, y), c.pixels[y * c.width + x]) << "at " << x << "," << y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Bmp, BitmapPixels,
    testing::Values(
        // Fields are scaled by their maximum: 5-bit 31 is 255, 16 is 132; 4-bit 8 is 136.
        BitmapCase{"rgb555",
                   [] {
                       return bitmapFile(windowsHeader(2, 1, 16, 0), {},
                                         words({0x7fff, 16 << 10 | 8 << 5 | 1}, 2));
                   },
                   2,
                   {{255, 255, 255, 255}, {132, 66, 8, 255}}},
        BitmapCase{"rgb565",
                   [] {
                       return bitmapFile(windowsHeader(2, 1, 16, 3),
                                         words({0xf800, 0x07e0, 0x1f}, 4),
                                         words({0xffff, 16 << 11 | 32 << 5 | 1}, 2));
                   },
                   2,
                   {{255, 255, 255, 255}, {132, 130, 8, 255}}},
        BitmapCase{"argb4444",
                   [] {
                       return bitmapFile(windowsHeader(2, 1, 16, 6),
                                         words({0x0f00, 0x00f0, 0x000f, 0xf000}, 4),
                                         words({0xffff, 0x8421}, 2));
                   },
                   2,
                   {{255, 255, 255, 255}, {68, 34, 17, 136}}},
        // Fields wider than 8 bits.
        BitmapCase{"rgb11_11_10",
                   [] {
                       return bitmapFile(windowsHeader(2, 1, 32, 3),
                                         words({0xffe00000, 0x001ffc00, 0x000003ff}, 4),
                                         words({0xffffffff, 1024u << 21 | 1023}, 4));
                   },
                   2,
                   {{255, 255, 255, 255}, {128, 0, 255, 255}}},
        // OS/2's core header with two palette entries where 8 bits allow 256: the pixels
        // begin right after the two.
        BitmapCase{"os2_short_palette",
                   [] {
                       ByteVector header;
                       put32(header, 12);
                       put16(header, 3);
                       put16(header, 2);
                       put16(header, 1);
                       put16(header, 8);
                       return bitmapFile(header, {0, 0, 255, 0, 255, 0}, {0, 1, 0, 0, 1, 0, 1, 0});
                   },
                   3,
                   {kGreen, kRed, kGreen, kRed, kGreen, kRed}},
        // OS/2's second header in its shortest form of 16 bytes.
        BitmapCase{"os2_header_of_16_bytes",
                   [] {
                       ByteVector header;
                       put32(header, 16);
                       put32(header, 2);
                       put32(header, 2);
                       put16(header, 1);
                       put16(header, 24);
                       return bitmapFile(
                           header, {},
                           {255, 0, 0, 0, 255, 0, 0, 0, 0, 0, 255, 255, 255, 255, 0, 0});
                   },
                   2,
                   {kRed, {255, 255, 255, 255}, kBlue, kGreen}},
        // A literal run of 3 pixels, padded to an even number of bytes.
        BitmapCase{"rle8",
                   [] {
                       return bitmapFile(windowsHeader(4, 2, 8, 1, 4), kPalette,
                                         {4, 1, 0, 0, 1, 2, 0, 3, 3, 1, 2, 0, 0, 1});
                   },
                   4,
                   {kGreen, kBlue, kRed, kGreen, kRed, kRed, kRed, kRed}},
        BitmapCase{"rle4",
                   [] {
                       return bitmapFile(windowsHeader(4, 2, 4, 2, 4), kPalette,
                                         {4, 0x12, 0, 0, 0, 3, 0x32, 0x10, 1, 0x22, 0, 1});
                   },
                   4,
                   {kBlue, kGreen, kRed, kGreen, kRed, kGreen, kRed, kGreen}},
        // Jumps and early ends leave transparent black, as browsers show it.
        BitmapCase{"rle8_jump_and_early_end",
                   [] {
                       return bitmapFile(windowsHeader(4, 2, 8, 1, 4), kPalette,
                                         {2, 1, 0, 2, 1, 1, 1, 2, 0, 1});
                   },
                   4,
                   {kClear, kClear, kClear, kGreen, kRed, kRed, kClear, kClear}},
        // Run-length data that ends before the bitmap does once gave whatever the memory held:
        // what it never reaches is transparent black, the same on every run.
        BitmapCase{
            "rle8_cut_off",
            [] {
                return bitmapFile(windowsHeader(4, 2, 8, 1, 4), kPalette, {4, 1, 0, 0, 2, 2});
            },
            4,
            {kGreen, kGreen, kClear, kClear, kRed, kRed, kRed, kRed}},
        BitmapCase{"rle4_cut_off",
                   [] {
                       return bitmapFile(windowsHeader(4, 2, 4, 2, 4), kPalette, {4, 0x12, 0, 0});
                   },
                   4,
                   {kClear, kClear, kClear, kClear, kRed, kGreen, kRed, kGreen}},
        BitmapCase{"rle4_literal_cut_off",
                   [] {
                       return bitmapFile(windowsHeader(4, 2, 4, 2, 4), kPalette, {0, 8, 0x12});
                   },
                   4, std::vector<Rgba>(8, kClear)},
        BitmapCase{"rle8_without_data",
                   [] { return bitmapFile(windowsHeader(4, 2, 8, 1, 4), kPalette, {}); }, 4,
                   std::vector<Rgba>(8, kClear)},
        // A jump past the bitmap's end stops the drawing there.
        BitmapCase{"rle8_jump_past_the_end",
                   [] {
                       return bitmapFile(windowsHeader(2, 2, 8, 1, 4), kPalette,
                                         {2, 1, 0, 2, 200, 200, 2, 2, 0, 1});
                   },
                   2,
                   {kClear, kClear, kRed, kRed}},
        // Indices past the palette's end are black, as the palette were padded with zeros.
        BitmapCase{"index_past_the_palette",
                   [] {
                       return bitmapFile(windowsHeader(4, 1, 8, 0, 2), {0, 0, 255, 0, 0, 255, 0, 0},
                                         {0, 1, 3, 200});
                   },
                   4,
                   {kRed, kGreen, {0, 0, 0, 255}, {0, 0, 0, 255}}},
        // A Windows header that declares no palette size, with fewer entries before the pixels
        // than the depth allows.
        BitmapCase{"windows_short_palette",
                   [] {
                       return bitmapFile(windowsHeader(3, 2, 8, 0), {0, 0, 255, 0, 0, 255, 0, 0},
                                         {0, 1, 0, 0, 1, 0, 1, 0});
                   },
                   3,
                   {kGreen, kRed, kGreen, kRed, kGreen, kRed}},
        // A palette size beyond what the depth allows counts only the entries the depth uses.
        BitmapCase{"palette_size_beyond_the_depth",
                   [] {
                       ByteVector palette{0, 0, 255, 0, 0, 255, 0, 0};
                       palette.resize(4 * 300, 0);
                       return bitmapFile(windowsHeader(2, 1, 1, 0, 300), palette, {0x40, 0, 0, 0});
                   },
                   2,
                   {kRed, kGreen}},
        // The alpha field of a 16-bit bitmap in a header of 56 bytes.
        BitmapCase{"argb4444_in_a_56_byte_header",
                   [] {
                       ByteVector header = windowsHeader(2, 1, 16, 3);
                       header[0] = 56;
                       const ByteVector masks = words({0x0f00, 0x00f0, 0x000f, 0xf000}, 4);
                       header.insert(header.end(), masks.begin(), masks.end());
                       return bitmapFile(header, {}, words({0xffff, 0x8421}, 2));
                   },
                   2,
                   {{255, 255, 255, 255}, {68, 34, 17, 136}}},
        // Pixels that do not follow the palette right away: a gap between the two (the
        // reader took the gap for pixels and showed black), a 16-bit bitmap carrying a palette
        // for display on fewer colours (shown shifted, the palette as its first rows), and a
        // pixel offset that counts the headers only (once refused).
        BitmapCase{"gap_between_palette_and_pixels",
                   [] {
                       ByteVector tables = kPalette;
                       tables.resize(tables.size() + 100, 0xff);
                       return bitmapFile(windowsHeader(4, 1, 8, 0, 4), tables, {1, 2, 3, 0});
                   },
                   4,
                   {kRed, kGreen, kBlue, {0, 0, 0, 255}}},
        BitmapCase{"rgb565_with_a_palette",
                   [] {
                       ByteVector tables = words({0xf800, 0x07e0, 0x1f}, 4);
                       tables.insert(tables.end(), kPalette.begin(), kPalette.end());
                       return bitmapFile(windowsHeader(2, 1, 16, 3, 4), tables,
                                         words({0xf800, 0x001f}, 2));
                   },
                   2,
                   {kRed, kBlue}},
        BitmapCase{
            "pixel_offset_counting_the_headers_only",
            [] {
                ByteVector bytes = bitmapFile(windowsHeader(4, 1, 8, 0, 4), kPalette, {1, 2, 3, 0});
                bytes[10] = 14 + 40;
                return bytes;
            },
            4,
            {kRed, kGreen, kBlue, {0, 0, 0, 255}}},
        // A file that ends with the last pixel, without the last row's padding (Pillow's
        // mmap_error.bmp); once refused as cut off.
        BitmapCase{"last_row_without_its_padding",
                   [] {
                       ByteVector bytes = bitmapFile(windowsHeader(3, 2, 8, 0, 4), kPalette,
                                                     {1, 2, 3, 0, 3, 2, 1, 0});
                       bytes.pop_back();
                       return bytes;
                   },
                   3,
                   {kBlue, kGreen, kRed, kRed, kGreen, kBlue}},
        // 32-bit pixels with an alpha field, and without masks (alpha is then unused).
        BitmapCase{"argb8888",
                   [] {
                       return bitmapFile(windowsHeader(2, 1, 32, 6),
                                         words({0xff0000, 0xff00, 0xff, 0xff000000}, 4),
                                         words({0x80ffffff, 0x10804020}, 4));
                   },
                   2,
                   {{255, 255, 255, 128}, {128, 64, 32, 16}}},
        BitmapCase{"rgb32_without_masks",
                   [] {
                       return bitmapFile(windowsHeader(2, 1, 32, 0), {},
                                         words({0x80ffffff, 0x10804020}, 4));
                   },
                   2,
                   {{255, 255, 255, 255}, {128, 64, 32, 255}}}),
    [](const auto& info) { return std::string(info.param.name); });

const std::string kBmpMessage = "Bitmap ist ungültig";

INSTANTIATE_TEST_SUITE_P(
    Bmp, DamagedFile,
    testing::Values(
        // The bits of a colour field must lie side by side.
        DamagedCase{"split-field.bmp",
                    [] {
                        return bitmapFile(windowsHeader(1, 1, 16, 3),
                                          words({0xf00f, 0x0f0, 0xf00}, 4), words({0, 0}, 2));
                    },
                    kBmpMessage},
        DamagedCase{"rle8-at-24-bits.bmp",
                    [] {
                        return bitmapFile(windowsHeader(1, 1, 24, 1), {}, {1, 0, 0, 1});
                    },
                    kBmpMessage},
        // A header or run-length data far too short for the size claimed: the reader would
        // allocate the header's size or the whole picture before it found out.
        DamagedCase{"header-larger-than-the-file.bmp",
                    [] {
                        ByteVector bytes = bitmapFile(windowsHeader(1, 1, 24, 0), {}, {0, 0, 0, 0});
                        bytes[14 + 3] = 0xa0;
                        return bytes;
                    },
                    kBmpMessage},
        DamagedCase{"rle8-claiming-more-than-its-runs-paint.bmp",
                    [] {
                        return bitmapFile(windowsHeader(4000, 4000, 8, 1, 4), kPalette,
                                          {255, 1, 255, 2, 0, 1});
                    },
                    kBmpMessage},
        DamagedCase{"rle4-claiming-more-than-its-runs-paint.bmp",
                    [] {
                        return bitmapFile(windowsHeader(300, 300, 4, 2, 4), kPalette,
                                          ByteVector(300 * 300 / 128 - 2, 0x11));
                    },
                    kBmpMessage},
        DamagedCase{
            "pixels-before-palette.bmp",
            [] {
                ByteVector bytes = bitmapFile(windowsHeader(1, 1, 8, 0, 4), kPalette, {0, 0, 0, 0});
                bytes[10] = 20;
                return bytes;
            },
            kBmpMessage}),
    [](const auto& info) { return caseName(info.param.name); });

} // namespace
} // namespace skalora::imageio::test
