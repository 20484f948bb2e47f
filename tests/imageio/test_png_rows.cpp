// Reading a PNG row by row and coming back to marked rows: every row filter, both colour
// types the pipe tool can write, pictures split over many data chunks, marks visited in any
// order, the kinds left to readPicture, and damaged files.
#include "fixtures.h"
#include "skalora/imageio.h"
#include "skalora/png_rows.h"

#include <cstring>
#include <gtest/gtest.h>
#include <png.h>
#include <random>

namespace skalora::imageio::test {
namespace {

// Noise over gradients, so that every filter and both byte halves matter.
std::vector<std::uint16_t> samplesFor(int width, int height, int channels) {
    std::mt19937 random(7);
    std::vector<std::uint16_t> samples;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c)
                samples.push_back(
                    std::uint16_t((x * 3 + y * 5 + c * 40 + int(random() % 24)) & 0xff));
    return samples;
}

std::shared_ptr<const PositionedFile> written(const ScratchFolder& folder, const ByteVector& png) {
    return std::make_shared<const PositionedFile>(folder.write("ergebnis.png", png));
}

struct RowsCase {
    const char* name;
    int width;
    int height;
    int colourType;
    int filters;
};

void PrintTo(const RowsCase& c, std::ostream* out) {
    *out << c.name;
}

class PngRows : public testing::TestWithParam<RowsCase> {};

TEST_P(PngRows, RowsEqualTheWholeReadAndMarksLeadBackToTheirRows) {
    const RowsCase& c = GetParam();
    const int channels = c.colourType == PNG_COLOR_TYPE_RGB ? 3 : 4;
    ScratchFolder folder;
    PngOptions options;
    options.colourType = c.colourType;
    options.rowFilters = c.filters;
    const auto file = written(
        folder, makePng(c.width, c.height, samplesFor(c.width, c.height, channels), options));
    const Picture whole = readPicture(file->path());

    auto reader = PngRowReader::open(file);
    ASSERT_TRUE(reader.has_value());
    ASSERT_EQ(reader->width(), c.width);
    ASSERT_EQ(reader->height(), c.height);
    const std::size_t rowBytes = std::size_t(c.width) * 4;
    std::vector<std::shared_ptr<const PngRowReader::Mark>> marks;
    std::vector<std::uint8_t> row(rowBytes);
    for (int y = 0; y < c.height; ++y) {
        if (y % 7 == 0)
            marks.push_back(reader->mark());
        reader->readRow(row.data());
        ASSERT_EQ(0, std::memcmp(row.data(), whole.rgba.data() + y * rowBytes, rowBytes))
            << "row " << y;
    }

    // Back to the marks from the last to the first, with a fresh reader too, as the tile
    // thread does.
    auto other = PngRowReader::open(file);
    for (auto it = marks.rbegin(); it != marks.rend(); ++it) {
        for (PngRowReader* going : {&*reader, &*other}) {
            going->seek(**it);
            const int first = going->nextRow();
            for (int y = first; y < std::min(first + 9, c.height); ++y) {
                going->readRow(row.data());
                ASSERT_EQ(0, std::memcmp(row.data(), whole.rgba.data() + y * rowBytes, rowBytes))
                    << "row " << y << " after the mark of row " << first;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    FiltersAndColours, PngRows,
    testing::Values(RowsCase{"RgbaNone", 37, 30, PNG_COLOR_TYPE_RGB_ALPHA, PNG_FILTER_NONE},
                    RowsCase{"RgbaSub", 37, 30, PNG_COLOR_TYPE_RGB_ALPHA, PNG_FILTER_SUB},
                    RowsCase{"RgbaUp", 37, 30, PNG_COLOR_TYPE_RGB_ALPHA, PNG_FILTER_UP},
                    RowsCase{"RgbaAverage", 37, 30, PNG_COLOR_TYPE_RGB_ALPHA, PNG_FILTER_AVG},
                    RowsCase{"RgbaPaeth", 37, 30, PNG_COLOR_TYPE_RGB_ALPHA, PNG_FILTER_PAETH},
                    RowsCase{"RgbMixed", 41, 33, PNG_COLOR_TYPE_RGB, PNG_ALL_FILTERS},
                    RowsCase{"RgbPaeth", 41, 33, PNG_COLOR_TYPE_RGB, PNG_FILTER_PAETH},
                    // Many data chunks: the marks fall inside chunks and between them.
                    RowsCase{"RgbaManyChunks", 300, 120, PNG_COLOR_TYPE_RGB_ALPHA, PNG_ALL_FILTERS},
                    RowsCase{"OnePixelWide", 1, 20, PNG_COLOR_TYPE_RGB_ALPHA, PNG_ALL_FILTERS},
                    RowsCase{"OneRow", 50, 1, PNG_COLOR_TYPE_RGB, PNG_ALL_FILTERS}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PngRowsKinds, OtherKindsAreLeftToTheWholeRead) {
    ScratchFolder folder;
    PngOptions greyOptions;
    greyOptions.colourType = PNG_COLOR_TYPE_GRAY;
    const auto grey = makePng(4, 3, std::vector<std::uint16_t>(12, 9), greyOptions);
    PngOptions deep;
    deep.bitDepth = 16;
    const auto sixteen = makePng(4, 3, std::vector<std::uint16_t>(48, 999), deep);
    PngOptions interlaced;
    interlaced.interlaced = true;
    const auto adam7 = makePng(4, 3, std::vector<std::uint16_t>(48, 9), interlaced);
    for (const ByteVector* png : {&grey, &sixteen, &adam7})
        EXPECT_FALSE(PngRowReader::open(written(folder, *png)).has_value());
}

TEST(PngRowsKinds, DamagedFilesAreRefusedWithThePngMessage) {
    ScratchFolder folder;
    const ByteVector good = makePng(64, 64, samplesFor(64, 64, 4));
    EXPECT_THROW(PngRowReader::open(written(folder, ByteVector{'n', 'o', 'p', 'e'})), PictureError);

    // Picture data that end early fail on the row they end in, not before.
    auto reader = PngRowReader::open(written(folder, truncated(good, good.size() / 2)));
    ASSERT_TRUE(reader.has_value());
    std::vector<std::uint8_t> row(64 * 4);
    try {
        for (int y = 0; y < 64; ++y)
            reader->readRow(row.data());
        FAIL() << "a picture cut in half read to its end";
    } catch (const PictureError& error) {
        EXPECT_STREQ(error.what(), "PNG-Bild ist ungültig oder beschädigt");
        EXPECT_GT(reader->nextRow(), 0);
    }
}

} // namespace
} // namespace skalora::imageio::test
