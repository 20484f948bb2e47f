// Saving in the format the name asks for: which bytes each extension gets, that they decode to
// the same picture, the formats' limits, alpha where the format has none, the metadata step,
// and failures that leave nothing behind.
#include "fixtures.h"
#include "skalora/imageio.h"
#include "skalora/save_formats.h"

#include <gtest/gtest.h>

namespace skalora::imageio::test {
namespace {

// A picture made row by row on the fly, counting the rows it has handed out.
class PatternRows : public RowSource {
public:
    PatternRows(int width, int height, bool alpha)
        : width_(width), height_(height), alpha_(alpha) {}
    int width() const override { return width_; }
    int height() const override { return height_; }
    bool hasAlpha() const override { return alpha_; }
    void readRow(std::uint8_t* rgba) override {
        for (int x = 0; x < width_; ++x) {
            rgba[x * 4 + 0] = static_cast<std::uint8_t>(x * 7 + rowsRead_);
            rgba[x * 4 + 1] = static_cast<std::uint8_t>(rowsRead_ * 5);
            rgba[x * 4 + 2] = static_cast<std::uint8_t>(128 + x - rowsRead_);
            // The left half fully transparent, the right half opaque.
            rgba[x * 4 + 3] = alpha_ && x < width_ / 2 ? 0 : 255;
        }
        ++rowsRead_;
    }
    int rowsRead() const { return rowsRead_; }

private:
    int width_;
    int height_;
    bool alpha_;
    int rowsRead_ = 0;
};

Picture pattern(int width, int height, bool alpha) {
    PatternRows rows(width, height, alpha);
    Picture picture{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
    for (int y = 0; y < height; ++y) {
        rows.readRow(&picture.rgba[std::size_t(y) * width * 4]);
    }
    return picture;
}

// The tool's PNG of the pattern, as RGBA (the tool's kind today) or RGB.
std::filesystem::path toolPng(const ScratchFolder& folder, int width, int height, bool alpha) {
    const Picture picture = pattern(width, height, alpha);
    std::vector<std::uint16_t> samples;
    for (std::size_t i = 0; i < picture.rgba.size(); ++i) {
        if (alpha || i % 4 != 3) {
            samples.push_back(picture.rgba[i]);
        }
    }
    PngOptions options;
    options.colourType = alpha ? 6 : 2;
    return folder.write("temp_000000.png", makePng(width, height, samples, options));
}

// The mean sample difference: lossy formats blur the pattern's sharp steps, so single samples
// may be far off while the picture is right.
double meanDifference(const Picture& a, const Picture& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.rgba.size(); ++i) {
        sum += std::abs(int(a.rgba[i]) - int(b.rgba[i]));
    }
    return sum / double(a.rgba.size());
}

struct ExtensionCase {
    const char* file;
    bool losslessWebp;
    SaveFormat format;
    std::vector<std::uint8_t> magic; // the file's first bytes
    std::size_t magicAt;             // where they stand
    double tolerance;                // the mean sample difference after decoding
};

void PrintTo(const ExtensionCase& c, std::ostream* out) {
    *out << c.file << (c.losslessWebp ? " lossless" : "");
}

const std::vector<std::uint8_t> pngMagic{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
const std::vector<std::uint8_t> jpegMagic{0xff, 0xd8, 0xff};
const std::vector<std::uint8_t> webpMagic{'W', 'E', 'B', 'P', 'V', 'P', '8'};
const std::vector<std::uint8_t> tiffMagic{'I', 'I', 42, 0};

class SaveByExtension : public testing::TestWithParam<ExtensionCase> {};

TEST_P(SaveByExtension, WritesTheFormatAndDecodesToTheSamePicture) {
    const ExtensionCase& c = GetParam();
    ScratchFolder folder;
    const auto source = toolPng(folder, 37, 23, false);
    const auto format = saveFormatForExtension(
        std::filesystem::path(c.file).extension().string().substr(1), c.losslessWebp);
    ASSERT_EQ(format, c.format);
    const auto target = folder.path() / c.file;
    saveResult(source, target, {*format, defaultSaveQuality});

    const ByteVector bytes = readBytes(target);
    ASSERT_GE(bytes.size(), c.magicAt + c.magic.size());
    EXPECT_TRUE(std::equal(c.magic.begin(), c.magic.end(), bytes.begin() + long(c.magicAt)));
    // Read through the lower-case name, since the readers pick by extension as given.
    const auto lower = folder.write("check." + std::string(saveExtension(c.format)), bytes);
    const Picture written = readPicture(lower);
    EXPECT_EQ(written.width, 37);
    EXPECT_EQ(written.height, 23);
    EXPECT_LE(meanDifference(written, pattern(37, 23, false)), c.tolerance);
}

INSTANTIATE_TEST_SUITE_P(
    Extensions, SaveByExtension,
    testing::Values(ExtensionCase{"a.png", false, SaveFormat::Png, pngMagic, 0, 0},
                    ExtensionCase{"a.PNG", false, SaveFormat::Png, pngMagic, 0, 0},
                    ExtensionCase{"a.jpg", false, SaveFormat::Jpeg, jpegMagic, 0, 3},
                    ExtensionCase{"a.JPEG", false, SaveFormat::Jpeg, jpegMagic, 0, 3},
                    ExtensionCase{"a.webp", false, SaveFormat::WebpLossy, webpMagic, 8, 8},
                    ExtensionCase{"a.webp",
                                  true,
                                  SaveFormat::WebpLossless,
                                  {'W', 'E', 'B', 'P', 'V', 'P', '8', 'L'},
                                  8,
                                  0},
                    ExtensionCase{"a.tif", false, SaveFormat::Tiff, tiffMagic, 0, 0},
                    ExtensionCase{"a.tiff", false, SaveFormat::Tiff, tiffMagic, 0, 0}));

TEST(SaveFormats, NoOtherExtensionIsWritten) {
    for (const char* extension : {"", "gif", "bmp", "ico", "jpg2", "png.", "wmf", "heic"}) {
        EXPECT_FALSE(saveFormatForExtension(extension).has_value()) << extension;
    }
    EXPECT_EQ(unwritableExtensionMessage("gif"),
              "Skalora speichert keine „.gif“-Dateien; möglich sind .png, .jpg, .jpeg, .webp, "
              ".tif und .tiff.");
}

struct LimitCase {
    SaveFormat format;
    int width;
    int height;
    const char* message; // empty: within the limit
};

TEST(SaveFormats, EachFormatsLimitIsNamedBeforeAnyRowIsRead) {
    const LimitCase cases[] = {
        {SaveFormat::WebpLossy, 16383, 16383, ""},
        {SaveFormat::WebpLossy, 16384, 2,
         "WebP speichert höchstens 16383 x 16383 Pixel; das Ergebnis hat 16384 x 2 Pixel."},
        {SaveFormat::WebpLossless, 3, 16384,
         "WebP speichert höchstens 16383 x 16383 Pixel; das Ergebnis hat 3 x 16384 Pixel."},
        {SaveFormat::Jpeg, 65500, 1, ""},
        {SaveFormat::Jpeg, 65501, 1,
         "JPEG speichert höchstens 65500 x 65500 Pixel; das Ergebnis hat 65501 x 1 Pixel."},
        {SaveFormat::Png, 100000, 1, ""},
        {SaveFormat::Tiff, 100000, 1, ""},
    };
    for (const LimitCase& c : cases) {
        const auto problem = saveSizeProblem(c.format, c.width, c.height);
        EXPECT_EQ(problem.value_or(""), c.message);
        if (!problem) {
            continue;
        }
        ScratchFolder folder;
        PatternRows rows(c.width, c.height, false);
        try {
            saveRows(rows, folder.path() / "gross", {c.format});
            ADD_FAILURE() << "no refusal";
        } catch (const PictureError& error) {
            EXPECT_EQ(error.what(), std::string(c.message));
        }
        EXPECT_EQ(rows.rowsRead(), 0);
        EXPECT_TRUE(folder.names().empty());
    }
}

// WebP's encoder holds the whole picture, so a save that would not fit into the free memory
// is refused before it starts rather than swapping the machine or meeting the kernel's
// out-of-memory killer; the row-by-row writers need no such check.
TEST(SaveFormats, AWebpSaveThatWouldNotFitIntoMemoryIsRefused) {
    const std::uint64_t gib = std::uint64_t{1} << 30;
    EXPECT_EQ(saveMemoryProblem(SaveFormat::WebpLossless, 16383, 16383, 4 * gib).value_or(""),
              "Für verlustfreies WebP reicht der Arbeitsspeicher nicht: das Ergebnis braucht "
              "etwa 5,0 GiB, frei sind 4,0 GiB.");
    EXPECT_FALSE(saveMemoryProblem(SaveFormat::WebpLossless, 16383, 16383, 6 * gib));
    EXPECT_EQ(saveMemoryProblem(SaveFormat::WebpLossy, 16383, 16383, gib).value_or(""),
              "Für WebP reicht der Arbeitsspeicher nicht: das Ergebnis braucht etwa 1,7 GiB, "
              "frei sind 1,0 GiB.");
    EXPECT_FALSE(saveMemoryProblem(SaveFormat::WebpLossy, 8000, 6000, gib));
    for (const SaveFormat format : {SaveFormat::Png, SaveFormat::Jpeg, SaveFormat::Tiff}) {
        EXPECT_FALSE(saveMemoryProblem(format, 60000, 60000, 1));
    }
    // Unknown free memory refuses nothing.
    EXPECT_FALSE(saveMemoryProblem(SaveFormat::WebpLossless, 16383, 16383, 0));
}

// TIFF and WebP keep alpha exactly; JPEG, which has none, lays the picture on white.
TEST(SaveFormats, AlphaIsKeptOrLaidOnWhite) {
    ScratchFolder folder;
    const auto source = toolPng(folder, 16, 8, true);
    const Picture expected = pattern(16, 8, true);
    for (const SaveFormat format : {SaveFormat::Tiff, SaveFormat::WebpLossless, SaveFormat::Png}) {
        const auto target = folder.path() / ("alpha." + std::string(saveExtension(format)));
        saveResult(source, target, {format});
        EXPECT_EQ(readPicture(target).rgba, expected.rgba) << saveFormatName(format);
    }
    const auto jpeg = folder.path() / "alpha.jpg";
    saveResult(source, jpeg, {SaveFormat::Jpeg, 100});
    const Picture onWhite = readPicture(jpeg);
    for (int y = 0; y < 8; ++y) {
        const std::uint8_t* transparent = &onWhite.rgba[std::size_t(y) * 16 * 4];
        EXPECT_GE(transparent[0], 250);
        EXPECT_GE(transparent[1], 250);
        EXPECT_GE(transparent[2], 250);
    }
}

// An opaque picture gives a TIFF and a PNG of three channels, not four.
TEST(SaveFormats, OpaqueRowsGiveNoAlphaChannel) {
    ScratchFolder folder;
    PatternRows tiffRows(8, 4, false);
    saveRows(tiffRows, folder.path() / "rgb.tif", {SaveFormat::Tiff});
    const ByteVector tiff = readBytes(folder.path() / "rgb.tif");
    PatternRows pngRows(8, 4, false);
    saveRows(pngRows, folder.path() / "rgb.png", {SaveFormat::Png});
    const ByteVector png = readBytes(folder.path() / "rgb.png");
    EXPECT_EQ(png[25], 2) << "PNG colour type";
    EXPECT_EQ(readPicture(folder.path() / "rgb.tif").rgba, pattern(8, 4, false).rgba);
    EXPECT_EQ(readPicture(folder.path() / "rgb.png").rgba, pattern(8, 4, false).rgba);
    EXPECT_FALSE(tiff.empty());
}

// The metadata step edits the finished file under its temporary name, before the target
// exists; when it fails, nothing is left.
TEST(SaveFormats, EmbedStepRunsOnTheFinishedFileBeforeItGetsItsName) {
    for (const SaveFormat format :
         {SaveFormat::Png, SaveFormat::Jpeg, SaveFormat::WebpLossy, SaveFormat::Tiff}) {
        ScratchFolder folder;
        const auto source = toolPng(folder, 9, 5, false);
        const auto target = folder.path() / ("ergebnis." + std::string(saveExtension(format)));
        bool called = false;
        saveResult(source, target, {format},
                   [&](const std::filesystem::path& written, SaveFormat f) {
                       called = true;
                       EXPECT_EQ(f, format);
                       EXPECT_EQ(written.parent_path(), folder.path());
                       EXPECT_NE(written, target);
                       EXPECT_FALSE(std::filesystem::exists(target));
                       EXPECT_GT(std::filesystem::file_size(written), 0u);
                   });
        EXPECT_TRUE(called);
        EXPECT_EQ(readPicture(target).width, 9);

        const auto failing = folder.path() / ("failing." + std::string(saveExtension(format)));
        EXPECT_THROW(saveResult(source, failing, {format},
                                [](const std::filesystem::path&, SaveFormat) {
                                    throw PictureError("eingebettet nicht");
                                }),
                     PictureError);
        EXPECT_FALSE(std::filesystem::exists(failing));
        EXPECT_EQ(folder.names().size(), 2u) << "the source and the first result only";
    }
}

TEST(SaveFormats, DamagedToolFileLeavesNothing) {
    ScratchFolder folder;
    ByteVector png = readBytes(toolPng(folder, 64, 64, false));
    const auto cut = folder.write("cut.png", truncated(png, png.size() / 2));
    for (const SaveFormat format : {SaveFormat::Jpeg, SaveFormat::WebpLossy, SaveFormat::Tiff}) {
        const auto target = folder.path() / ("out." + std::string(saveExtension(format)));
        EXPECT_THROW(saveResult(cut, target, {format}), PictureError) << saveFormatName(format);
        EXPECT_FALSE(std::filesystem::exists(target));
    }
    EXPECT_EQ(folder.names().size(), 2u);
}

} // namespace
} // namespace skalora::imageio::test
