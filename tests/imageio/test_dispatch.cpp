// Which reader a file gets, and what the user reads when there is none or no file.
#include "fixtures.h"
#include "skalora/imageio.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

namespace skalora::imageio::test {
namespace {

// Pins down how a file name's extension selects the reader, which German error texts the user
// sees, and how the byte limit on decoded pictures is applied. Most tests write generated bytes
// into a ScratchFolder or pass them straight to decodePicture, then compare sizes or the text that
// messageOf takes from a PictureError. Other exception types pass through messageOf and fail the
// test. The limit is state shared by the whole process, so tests that change it run in the
// PictureByteLimit fixture, which puts the earlier figure back.
std::string messageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const PictureError& error) {
        return error.what();
    }
    // A reader that wrongly succeeds yields this text, so the comparison fails and shows why
    // instead of passing unnoticed.
    return "(no error)";
}

ByteVector samplePng() {
    const ByteVector rgba = sampleRgba();
    // makePng takes 16-bit samples, so each of the 3 x 2 x 4 = 24 bytes is widened without
    // changing its value.
    return makePng(3, 2, std::vector<std::uint16_t>(rgba.begin(), rgba.end()));
}

struct UnknownExtensionCase {
    const char* fileName;
    const char* message;
};

class UnknownExtension : public testing::TestWithParam<UnknownExtensionCase> {};

TEST_P(UnknownExtension, IsNamedAsTheUserWroteIt) {
    ScratchFolder folder;
    // The picture inside is a good PNG: the extension alone decides.
    const auto file = folder.write(GetParam().fileName, samplePng());
    EXPECT_EQ(messageOf([&] { readPicture(file); }), GetParam().message);
    // Reading only the size must apply the same rule and give the same words as full decoding.
    EXPECT_EQ(messageOf([&] { readPictureSize(file); }), GetParam().message);
}

// Only the part after the last dot counts: "Bild.png.Bak" is reported as .Bak. A name without a
// dot and one ending in a dot both give "(.)". "pngx" and "jpe" show that resembling a known
// extension is not enough.
INSTANTIATE_TEST_SUITE_P(
    Names, UnknownExtension,
    testing::Values(UnknownExtensionCase{"Bild.XyZ", "Unbekannte Bilddateierweiterung (.XyZ)"},
                    UnknownExtensionCase{"Bild.png.Bak", "Unbekannte Bilddateierweiterung (.Bak)"},
                    UnknownExtensionCase{"Bild", "Unbekannte Bilddateierweiterung (.)"},
                    UnknownExtensionCase{"Bild.", "Unbekannte Bilddateierweiterung (.)"},
                    UnknownExtensionCase{"Bild.pngx", "Unbekannte Bilddateierweiterung (.pngx)"},
                    UnknownExtensionCase{"Bild.jpe", "Unbekannte Bilddateierweiterung (.jpe)"}));

TEST(ExtensionRule, UnknownExtensionIsReportedBeforeTheFileIsOpened) {
    // The folder does not exist, so opening the file first would produce a different message.
    EXPECT_EQ(messageOf([] { readPicture("/nonexistent/folder/Bild.RAW"); }),
              "Unbekannte Bilddateierweiterung (.RAW)");
}

TEST(ExtensionRule, ExtensionCaseDoesNotMatter) {
    ScratchFolder folder;
    // The bare name ".png" is the edge case: std::filesystem's extension() returns nothing for it,
    // yet it has to reach the PNG reader.
    for (const char* name : {"a.PNG", "b.Png", ".png"}) {
        const Picture picture = readPicture(folder.write(name, samplePng()));
        EXPECT_EQ(picture.width, 3) << name;
        EXPECT_EQ(picture.height, 2) << name;
    }
}

TEST(ExtensionRule, ContentOfAnotherFormatIsRefusedByTheExtensionsReader) {
    ScratchFolder folder;
    const ByteVector png = samplePng();
    // The bytes are a valid PNG, so this fails if a reader is ever chosen by looking at the
    // content.
    EXPECT_EQ(messageOf([&] { readPicture(folder.write("png-inside.bmp", png)); }),
              "Bitmap ist ungültig");
    const ByteVector bmp = makeBmp24(1, 1, {1, 2, 3});
    EXPECT_EQ(messageOf([&] { readPicture(folder.write("bmp-inside.png", bmp)); }),
              "PNG-Bild ist ungültig oder beschädigt");
}

TEST(ExtensionRule, InMemoryDecodingUsesTheSameRule) {
    const ByteVector png = samplePng();
    // Here the extension is passed without its dot; the error message adds the dot and keeps the
    // caller's spelling.
    EXPECT_EQ(decodePicture(png, "PNG").width, 3);
    EXPECT_EQ(messageOf([&] { decodePicture(png, "Tga"); }),
              "Unbekannte Bilddateierweiterung (.Tga)");
}

TEST(MissingFile, MessageNamesTheFileAndTheReason) {
    ScratchFolder folder;
    const auto file = folder.path() / "fehlt.png";
    const std::string message = messageOf([&] { readPicture(file); });
    EXPECT_NE(message.find(file.string()), std::string::npos) << message;
    EXPECT_NE(message.find("nicht gefunden"), std::string::npos) << message;
    // The full text is compared here, so both entry points must report a missing file identically.
    EXPECT_EQ(messageOf([&] { readPictureSize(file); }), message);
}

TEST(MissingFile, FolderInsteadOfAFileIsRefused) {
    ScratchFolder folder;
    // The folder's name ends in a known extension, so the refusal has to come from the check of
    // the file itself, not from the extension rule.
    std::filesystem::create_directory(folder.path() / "ordner.png");
    const std::string message = messageOf([&] { readPicture(folder.path() / "ordner.png"); });
    EXPECT_NE(message.find("ordner.png"), std::string::npos) << message;
    EXPECT_NE(message.find("Verzeichnis"), std::string::npos) << message;
}

TEST(ReadPictureSize, MatchesTheDecodedPicture) {
    ScratchFolder folder;
    // Unequal sides, 5 x 7, make swapped width and height show up; the same 105 bytes serve the
    // JPEG and the BMP.
    const ByteVector rgb(5 * 7 * 3, 90);
    for (const auto& [name, bytes] :
         std::vector<std::pair<std::string, ByteVector>>{{"a.png", samplePng()},
                                                         {"a.jpg", makeJpeg(5, 7, 3, rgb)},
                                                         {"a.bmp", makeBmp24(5, 7, rgb)}}) {
        const auto file = folder.write(name, bytes);
        const Picture picture = readPicture(file);
        const PictureSize size = readPictureSize(file);
        EXPECT_EQ(size.width, picture.width) << name;
        EXPECT_EQ(size.height, picture.height) << name;
    }
}

class PictureByteLimit : public testing::Test {
protected:
    void TearDown() override { setPictureByteLimit(saved_); }
    // Read while the fixture object is constructed, before the test body can change the limit.
    std::uint64_t saved_ = pictureByteLimit();
};

TEST_F(PictureByteLimit, DefaultAllowsSixteenThousandSquare) {
    EXPECT_GE(pictureByteLimit(), std::uint64_t{16000} * 16000 * 4);
}

TEST_F(PictureByteLimit, FollowsTheAvailableMemoryAboveTheFloor) {
    constexpr std::uint64_t gib = std::uint64_t{1} << 30;
    for (const auto& [available, limit] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{
             {0, gib},                // unknown: what every machine allowed before
             {gib / 4, gib},          // a passing low figure refuses no ordinary photograph
             {2 * gib, gib},          //
             {3 * gib, 3 * gib / 2},  // half of what is available
             {64 * gib, 32 * gib}}) { //
        // The rule is half the available memory, but at least 1 GiB: 2 GiB lands exactly on the
        // floor, 3 GiB gives 1.5 GiB.
        EXPECT_EQ(pictureByteLimitFor(available), limit) << available;
    }
}

// Unless a limit is set, each read asks the machine anew.
TEST_F(PictureByteLimit, DefaultFollowsThisMachine) {
    // Zero removes a set limit, including the fixed figure that an earlier test's TearDown leaves
    // behind; without this the machine would not be asked.
    setPictureByteLimit(0);
    const std::uint64_t before = pictureByteLimitFor(availableMemoryBytes());
    const std::uint64_t limit = pictureByteLimit();
    const std::uint64_t after = pictureByteLimitFor(availableMemoryBytes());
    // Zero stands for unknown and would reduce the comparisons below to the floor against itself.
    EXPECT_GT(availableMemoryBytes(), 0u);
    // Other processes move the figure a little between the three readings.
    constexpr std::uint64_t slack = std::uint64_t{256} << 20;
    EXPECT_GE(limit + slack, std::min(before, after));
    EXPECT_LE(limit, std::max(before, after) + slack);
}

// A 32000 x 24000 picture (x16 of 2000 x 1500) needs 3 GB decoded: refused with its size and
// the limit where the machine has 4 GiB available, before anything is allocated.
TEST_F(PictureByteLimit, LargePictureIsRefusedWhereTheMemoryCannotHoldIt) {
    GifOptions screen;
    screen.screenWidth = 32000;
    screen.screenHeight = 24000;
    // The only frame is 1 x 1; the screen size alone makes the picture large.
    const ByteVector gif = makeGif(1, 1, ByteVector{1}, {{1, 2, 3, 255}, {4, 5, 6, 255}}, screen);
    // Half of 4 GiB is 2048 MiB, while 32000 x 24000 x 4 bytes is about 2930 MiB.
    setPictureByteLimit(pictureByteLimitFor(std::uint64_t{4} << 30));
    const std::string message = messageOf([&] { decodePicture(gif, "gif"); });
    EXPECT_NE(message.find("zu groß (32000 x 24000 Pixel); höchstens 2048 MiB"), std::string::npos)
        << message;
}

TEST_F(PictureByteLimit, MetafilesAreRefusedAtTheirDrawingSize) {
    // 3199 bytes, one fewer than 40 x 20 pixels need at four bytes each.
    setPictureByteLimit(40 * 20 * 4 - 1);
    for (const auto& [extension, bytes] : std::vector<std::pair<std::string, ByteVector>>{
             {"wmf", makeWmfQuarter()}, {"emf", makeEmfQuarter()}}) {
        const std::string message = messageOf([&] { decodePicture(bytes, extension); });
        EXPECT_NE(message.find("zu groß (40 x 20 Pixel)"), std::string::npos)
            << extension << ": " << message;
    }
}

TEST_F(PictureByteLimit, LargerPicturesAreRefusedWithTheirSize) {
    const ByteVector rgb(4 * 4 * 3, 7);
    // 63 bytes, one short of the decoded 4 x 4 picture. The 48 bytes of RGB input would fit, so
    // formats without alpha must also be counted at four bytes a pixel.
    setPictureByteLimit(4 * 4 * 4 - 1);
    // ICO appears twice because an icon can hold a bitmap or a PNG, and both kinds must be
    // refused.
    for (const auto& [extension, bytes] : std::vector<std::pair<std::string, ByteVector>>{
             {"png", makePng(4, 4, std::vector<std::uint16_t>(4 * 4 * 4, 9))},
             {"jpg", makeJpeg(4, 4, 3, rgb)},
             {"bmp", makeBmp24(4, 4, rgb)},
             {"gif", makeGif(4, 4, ByteVector(16, 1), {{1, 2, 3, 255}, {4, 5, 6, 255}})},
             {"tif", makeTiff(4, 4, std::vector<std::uint16_t>(4 * 4 * 4, 9))},
             {"ico", makeIcoWithQt(4, 4, ByteVector(4 * 4 * 4, 9))},
             {"ico", makeIcoOfPngs({{4, makePng(4, 4, std::vector<std::uint16_t>(64, 9))}})},
             {"webp", makeWebPLossless(4, 4, ByteVector(4 * 4 * 4, 9))}}) {
        const std::string message = messageOf([&] { decodePicture(bytes, extension); });
        EXPECT_NE(message.find("zu groß (4 x 4 Pixel)"), std::string::npos)
            << extension << ": " << message;
    }
    // The limit is inclusive: a picture of exactly 64 bytes is still decoded.
    setPictureByteLimit(4 * 4 * 4);
    EXPECT_EQ(decodePicture(makeBmp24(4, 4, rgb), "bmp").width, 4);
    EXPECT_EQ(decodePicture(makeIcoWithQt(4, 4, ByteVector(4 * 4 * 4, 9)), "ico").width, 4);
}

TEST(QtReaders, WorkWithoutAnApplicationObject) {
    // The script engine links this module into a library without any Qt application.
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    EXPECT_EQ(decodePicture(makeBmp24(2, 1, {1, 2, 3, 4, 5, 6}), "bmp").width, 2);
    // Icons go through one of Qt's image plug-ins, which are found without an application too.
    EXPECT_EQ(decodePicture(makeIcoWithQt(2, 1, ByteVector(8, 200)), "ico").width, 2);
}

} // namespace
} // namespace skalora::imageio::test
