// skalora-cli keeps what a photograph carries besides its pixels: its colour profile and
// camera data by default, neither with --strip, sRGB pixels and tag with --srgb; and an opaque
// source gives a result without alpha. Run with this build's real toolchain.
#include "jpeg_fixture.h"
#include "skalora/PictureMetadata.h"
#include "skalora/imageio.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>
#include <lcms2.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>

namespace {

namespace io = skalora::imageio;
using Bytes = std::vector<std::uint8_t>;

const QString cliExecutable = QStringLiteral(SKALORA_CLI_EXECUTABLE);

// Made once: a profile's header holds the time it was made.
const Bytes& adobeLikeProfile() {
    // The static lives until the program ends and is filled on the first call, so the bytes
    // embedded in a source and the bytes a test compares with are the same ones. Building the
    // profile again could give another creation time, and the byte-for-byte comparisons would
    // fail.
    static const Bytes profile = [] {
        const cmsCIExyY white = {0.3127, 0.3290, 1.0};
        // The primaries of Adobe RGB (1998). Its green lies outside sRGB, so converting to sRGB
        // visibly changes saturated colours.
        const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
        cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
        cmsToneCurve* curves[3] = {curve, curve, curve};
        cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
        // Little CMS keeps its own copy of the curve in the profile, so this one curve, used for
        // all three channels, is freed once.
        cmsFreeToneCurve(curve);
        cmsUInt32Number size = 0;
        // With a null buffer the call only reports the size needed; the second call below fills
        // the buffer.
        cmsSaveProfileToMem(profile, nullptr, &size);
        Bytes bytes(size);
        cmsSaveProfileToMem(profile, bytes.data(), &size);
        bytes.resize(size);
        cmsCloseProfile(profile);
        return bytes;
    }();
    return profile;
}

// A camera's JPEG in Adobe RGB, turned a quarter (orientation 6), with EXIF and XMP.
void writeCameraJpeg(const QString& path, int width, int height) {
    // Three interleaved bytes a pixel without row padding. The cast comes first so that the
    // product is computed in size_t and not in int.
    Bytes samples(std::size_t(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* pixel = samples.data() + (std::size_t(y) * width + x) * 3;
            // Red rises by 4 a column and green falls by 3 a row. Both stay within a byte up to 54
            // columns and 54 rows: 40 + 53 * 4 = 252 and 160 - 53 * 3 = 1. The 16 x 12 picture of
            // the tests reaches 100 and 127.
            pixel[0] = std::uint8_t(40 + x * 4);
            pixel[1] = std::uint8_t(160 - y * 3);
            pixel[2] = 90;
        }
    }
    skalora::test::JpegOptions options;
    options.quality = 95;
    options.iccProfile = adobeLikeProfile();
    const Bytes jpeg = skalora::test::makeJpeg(width, height, 3, samples, options);
    QFile file(path);
    // GoogleTest's ASSERT macros leave the function with a plain return, so this helper has to
    // return void.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(reinterpret_cast<const char*>(jpeg.data()), qint64(jpeg.size()));
    // Closed before Exiv2 opens the same path, so that it finds the whole JPEG and not a part
    // still in Qt's buffer.
    file.close();

    // Going through release() makes this work with whichever smart pointer type Exiv2's open()
    // returns.
    std::unique_ptr<Exiv2::Image> image(
        Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString()).release());
    // Reads what the file already holds into the image object; writeMetadata() below writes that
    // object's state back, with the tags added in between.
    image->readMetadata();
    Exiv2::ExifData& exif = image->exifData();
    exif["Exif.Image.Make"] = "Skalora Optics";
    // The cast picks the unsigned 16-bit value type, which EXIF prescribes for this tag; a plain
    // int would be stored as another type.
    exif["Exif.Image.Orientation"] = std::uint16_t(6);
    exif["Exif.Photo.DateTimeOriginal"] = "2024:06:01 12:34:56";
    // 0xffff is EXIF's "uncalibrated", the usual value for a picture that is not sRGB. The tests
    // expect it back as 65535, or as 1 after --srgb.
    exif["Exif.Photo.ColorSpace"] = std::uint16_t(0xffff);
    // Degrees, minutes and seconds as three rationals. The tests compare this very text, so a
    // change here has to be made there too.
    exif["Exif.GPSInfo.GPSLatitude"] = "52/1 31/1 12/1";
    image->xmpData()["Xmp.dc.creator"] = "Erika Mustermann";
    image->writeMetadata();
}

void writeTransparentPng(const QString& path, int width, int height) {
    Bytes rgba(std::size_t(width) * height * 4, 200);
    // Every fourth byte from index 3 is an alpha value. They run 3, 7, ... 255 and start again at
    // 3 after 64 pixels, so the picture is mostly translucent and cannot pass for an opaque one.
    for (std::size_t i = 3; i < rgba.size(); i += 4)
        rgba[i] = std::uint8_t(i % 256);
    io::writePng(QFile::encodeName(path).toStdString(), width, height, rgba.data(), width * 4);
}

// Reads the colour type straight from the file, without a decoder that might turn every picture
// into RGBA. 2 means RGB, 6 RGB with alpha; -1 stands for a file that is missing or too short.
int pngColourType(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    // The signature takes 8 bytes, the length and name of IHDR 8, width and height 8 and the bit
    // depth 1, so the colour type is byte 25 and 26 bytes are enough.
    const QByteArray head = file.read(26);
    return head.size() == 26 ? int(std::uint8_t(head[25])) : -1;
}

// Decodes the raw EXIF block and gives one tag as text. A missing tag and a missing block both
// give "(none)", so a test can expect absence with the same comparison as a value.
std::string exifValue(const io::PictureMetadata& metadata, const char* key) {
    Exiv2::ExifData exif;
    if (!metadata.exif.empty())
        Exiv2::ExifParser::decode(exif, metadata.exif.data(), std::uint32_t(metadata.exif.size()));
    const auto datum = exif.findKey(Exiv2::ExifKey(key));
    return datum == exif.end() ? std::string("(none)") : datum->toString();
}

// One set of options and what must be left in the result. The name becomes part of the test's
// name, where GoogleTest takes only letters, digits and underscores.
struct MetadataCase {
    const char* name;
    QStringList options;
    bool keepsProfile;
    bool keepsCameraData;
    bool taggedSrgb;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// MetadataCase. Without it a failure would show the parameter as raw bytes.
void PrintTo(const MetadataCase& c, std::ostream* out) {
    *out << c.name;
}

class CliRun : public testing::Test {
protected:
    // What the call writes to standard output, a pipe, is kept in out_.
    int run(const QStringList& arguments) {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The child gets this test's own runtime directory in place of the session's, so nothing
        // is shared there with other programs of the user.
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), scratch_.path());
        process.setProcessEnvironment(env);
        process.start(cliExecutable, arguments);
        // Up to two minutes, in milliseconds. EXPECT is used because ASSERT cannot stand in a
        // function that returns int.
        EXPECT_TRUE(process.waitForFinished(120000));
        errors_ = QString::fromUtf8(process.readAllStandardError()).toStdString();
        out_ = process.readAllStandardOutput();
        // After a crash exitCode() means nothing, so -1 is returned, which no test takes for
        // success.
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
    QString path(const char* name) const { return work_.filePath(QString::fromUtf8(name)); }

    // Holds sources and results. The runtime directory is a separate one, and both are deleted
    // with the fixture after each test.
    QTemporaryDir work_;
    QTemporaryDir scratch_;
    // Both outputs belong to the latest run() and are replaced by the next one.
    std::string errors_;
    QByteArray out_;
};

class CliMetadata : public CliRun, public testing::WithParamInterface<MetadataCase> {};

TEST_P(CliMetadata, TheResultKeepsWhatTheOptionsSay) {
    const MetadataCase& c = GetParam();
    writeCameraJpeg(path("foto.jpg"), 16, 12);
    ASSERT_EQ(run(QStringList{"-q", "-s", "2"} + c.options + QStringList{path("foto.jpg")}), 0)
        << errors_;
    // Turned upright from 16 x 12, then doubled.
    const QString result = path("foto_24x32.png");
    ASSERT_TRUE(QFile::exists(result)) << errors_;
    EXPECT_EQ(pngColourType(result), 2) << "an opaque source gives RGB";

    const io::PictureMetadata metadata = io::readPictureMetadata(result.toStdString());
    // Compared byte for byte, so the profile must be passed on untouched. With --srgb there must
    // be no profile, only the sRGB chunk checked next.
    EXPECT_EQ(metadata.colour.iccProfile, c.keepsProfile ? adobeLikeProfile() : Bytes{});
    EXPECT_EQ(metadata.colour.pngChunks.srgbIntent.has_value(), c.taggedSrgb);
    EXPECT_EQ(exifValue(metadata, "Exif.Image.Make"),
              c.keepsCameraData ? "Skalora Optics" : "(none)");
    EXPECT_EQ(exifValue(metadata, "Exif.GPSInfo.GPSLatitude"),
              c.keepsCameraData ? "52/1 31/1 12/1" : "(none)");
    // The pixels have already been turned, so the tag must say 1 (upright). A 6 carried over would
    // make viewers turn the picture a second time.
    EXPECT_EQ(exifValue(metadata, "Exif.Image.Orientation"), c.keepsCameraData ? "1" : "(none)");
    if (c.keepsCameraData) {
        EXPECT_EQ(exifValue(metadata, "Exif.Photo.ColorSpace"), c.taggedSrgb ? "1" : "65535");
    }
    // One comparison for both directions: the creator must be there when camera data is kept and
    // gone when it is not.
    EXPECT_EQ(metadata.xmp.find("Erika Mustermann") != std::string::npos, c.keepsCameraData);
}

INSTANTIATE_TEST_SUITE_P(
    Options, CliMetadata,
    testing::Values(MetadataCase{"ByDefaultBoth", {}, true, true, false},
                    MetadataCase{"StripNeither", {"--strip"}, false, false, false},
                    MetadataCase{"SrgbConvertsAndTags", {"--srgb"}, false, true, true},
                    MetadataCase{"StripAndSrgb", {"--strip", "--srgb"}, false, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// --srgb changes the numbers as the profile says: the source's wide-gamut colours become
// sRGB's, so the two results differ where the colour is saturated and agree with Little CMS.
TEST_F(CliRun, SrgbConvertsThePixelsFromTheSourcesProfile) {
    writeCameraJpeg(path("foto.jpg"), 16, 12);
    ASSERT_EQ(run({"-q", "-s", "2", "-o", path("kept.png"), path("foto.jpg")}), 0) << errors_;
    ASSERT_EQ(run({"-q", "-s", "2", "--srgb", "-o", path("web.png"), path("foto.jpg")}), 0)
        << errors_;
    const io::Picture kept = io::readPicture(path("kept.png").toStdString());
    const io::Picture web = io::readPicture(path("web.png").toStdString());
    ASSERT_EQ(kept.rgba.size(), web.rgba.size());
    // The expected pixels are made here, by converting the kept result from the source's profile.
    // The command line has to arrive at the same bytes.
    io::Picture expected = kept;
    // The whole picture is passed as one long row of size / 4 pixels with 4 channels, which works
    // because the rows follow each other without padding.
    io::SrgbRows(io::PictureColour{adobeLikeProfile(), {}})
        .convert(expected.rgba.data(), expected.rgba.size() / 4, 4);
    // Without this line the test would also pass if the conversion did nothing on both sides.
    EXPECT_NE(web.rgba, kept.rgba);
    EXPECT_EQ(web.rgba, expected.rgba);
}

// Every format the command line writes carries them: PNG while copied, the others once
// written (Exiv2 for JPEG and TIFF, libwebpmux for WebP).
class CliFormats : public CliRun, public testing::WithParamInterface<const char*> {};

TEST_P(CliFormats, EveryWrittenFormatCarriesTheProfileAndCameraData) {
    writeCameraJpeg(path("foto.jpg"), 16, 12);
    // Only the file's extension tells the command line which format to write.
    const QString result = work_.filePath(QStringLiteral("ergebnis.") + GetParam());
    ASSERT_EQ(run({"-q", "-s", "2", "-o", result, path("foto.jpg")}), 0) << errors_;
    const io::PictureMetadata metadata = io::readPictureMetadata(result.toStdString());
    EXPECT_EQ(metadata.colour.iccProfile, adobeLikeProfile());
    EXPECT_EQ(exifValue(metadata, "Exif.Image.Make"), "Skalora Optics");
    EXPECT_EQ(exifValue(metadata, "Exif.Image.Orientation"), "1");
    EXPECT_EQ(exifValue(metadata, "Exif.Photo.DateTimeOriginal"), "2024:06:01 12:34:56");
    EXPECT_NE(metadata.xmp.find("Erika Mustermann"), std::string::npos);
    const io::PictureSize size = io::readPictureSize(result.toStdString());
    // 16 x 12 turned upright is 12 x 16, and doubled 24 x 32. Reading the size also shows that the
    // file still opens as a picture with its metadata in place.
    EXPECT_EQ(size.width, 24);
    EXPECT_EQ(size.height, 32);
}

// Through a pipe too: "-o -" writes the PNG with its chunks to standard output.
TEST_F(CliRun, StandardOutputCarriesTheProfileAndCameraData) {
    writeCameraJpeg(path("foto.jpg"), 16, 12);
    ASSERT_EQ(run({"-q", "-s", "2", "-o", "-", path("foto.jpg")}), 0) << errors_;
    // The readers take a path, so the bytes caught from the pipe are first written to a file.
    QFile piped(path("piped.png"));
    ASSERT_TRUE(piped.open(QIODevice::WriteOnly));
    piped.write(out_);
    piped.close();
    const io::PictureMetadata metadata = io::readPictureMetadata(path("piped.png").toStdString());
    EXPECT_EQ(metadata.colour.iccProfile, adobeLikeProfile());
    EXPECT_EQ(exifValue(metadata, "Exif.Image.Make"), "Skalora Optics");
    EXPECT_EQ(exifValue(metadata, "Exif.Image.Orientation"), "1");
    EXPECT_EQ(io::readPictureSize(path("piped.png").toStdString()).width, 24);
}

INSTANTIATE_TEST_SUITE_P(Formats, CliFormats, testing::Values("png", "jpg", "webp", "tif"));

TEST_F(CliRun, ASourceWithAlphaKeepsIt) {
    writeTransparentPng(path("logo.png"), 12, 10);
    ASSERT_EQ(run({"-q", "-s", "2", path("logo.png")}), 0) << errors_;
    // 6 is RGB with alpha. This source has no orientation, so 12 x 10 simply doubles to 24 x 20.
    EXPECT_EQ(pngColourType(path("logo_24x20.png")), 6);
}

} // namespace

#pragma GCC diagnostic pop
