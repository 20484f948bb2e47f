// What a result keeps of its source besides the pixels: the colour profile (or PNG's colour
// chunks), EXIF and XMP, read from each source format and put into the result PNG while the
// tool's PNG is copied. The output is checked with libpng, Exiv2 and Little CMS.
#include "fixtures.h"
#include "skalora/PictureMetadata.h"
#include "skalora/imageio.h"
#include "skalora/save_with_metadata.h"

#include <QColorSpace>
#include <QColorTransform>
#include <cstring>
#include <gtest/gtest.h>
#include <lcms2.h>
#include <png.h>
#include <tiffio.h>
#include <webp/mux.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

namespace skalora::imageio::test {
namespace {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
// Exiv2's factory returns a smart pointer of its own choosing, and release() moves the image out
// of it into the std::unique_ptr the tests hold. The image is only opened here: a caller must call
// readMetadata() before the EXIF, XMP or profile in the object means anything.
std::unique_ptr<Exiv2::Image> openWithExiv2(const std::filesystem::path& file) {
    return std::unique_ptr<Exiv2::Image>(Exiv2::ImageFactory::open(file.string()).release());
}
#pragma GCC diagnostic pop

// An Adobe-RGB-like profile. With long curve tables (a slightly different one per channel,
// so that none is shared) it fills several JPEG APP2 segments, each of at most 65519 bytes.
ByteVector wideGamutProfile(int curvePoints) {
    const cmsCIExyY white = {0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* curves[3];
    for (int channel = 0; channel < 3; ++channel) {
        std::vector<cmsUInt16Number> table(static_cast<std::size_t>(curvePoints));
        for (int i = 0; i < curvePoints; ++i)
            table[std::size_t(i)] = cmsUInt16Number(std::lround(
                65535.0 * std::pow(double(i) / (curvePoints - 1), 2.19 + 0.01 * channel)));
        // lcms copies the table into the curve, so the vector may go at the end of each turn of
        // the loop.
        curves[channel] =
            cmsBuildTabulatedToneCurve16(nullptr, cmsUInt32Number(table.size()), table.data());
    }
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    // The profile holds its own copies of the curves by now, so they can be freed before it is
    // saved.
    for (cmsToneCurve* curve : curves)
        cmsFreeToneCurve(curve);
    // Saving takes two calls: with a null buffer lcms only reports the size needed, with a real
    // one it writes the bytes. The profile has to stay open until the second call is done.
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    ByteVector bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    bytes.resize(size);
    cmsCloseProfile(profile);
    return bytes;
}

// Three tables of 30000 entries at two bytes each come to about 180000 bytes, more than the 131038
// that two APP2 segments hold, so a JPEG needs at least three. The static keeps one set of bytes
// for the whole run, so what was written can later be compared with what is read back.
const ByteVector& bigProfile() {
    static const ByteVector profile = wideGamutProfile(30000);
    EXPECT_GT(profile.size(), 2u * 65519u);
    return profile;
}

// Gives the same samples for the same size each time, so a picture can be built again for
// comparison. As 251 is prime, the values run through all of 0 to 250 before they repeat: sample 1
// is 37, sample 7 is 259 % 251 = 8.
ByteVector rgbSamples(int width, int height, int channels) {
    ByteVector samples(std::size_t(width) * height * channels);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = std::uint8_t(i * 37 % 251);
    // Alpha is laid over the pattern afterwards and stays between 103 and 199. No pixel is fully
    // opaque or fully clear, so a reader that drops or flattens alpha shows up.
    if (channels == 4)
        for (std::size_t i = 3; i < samples.size(); i += 4)
            samples[i] = std::uint8_t(100 + i % 100);
    return samples;
}

// A camera JPEG: libjpeg writes the profile in as many APP2 segments as it needs.
ByteVector jpegWithProfile(int width, int height, const ByteVector& profile) {
    JpegOptions options;
    options.quality = 75; // libjpeg's own
    options.iccProfile = profile;
    return makeJpeg(width, height, 3, rgbSamples(width, height, 3), options);
}

struct PngColourOptions {
    // Empty means that no iCCP chunk is written.
    ByteVector profile;
    bool srgbChunks = false; // sRGB with gAMA and cHRM
    bool alpha = false;
};

ByteVector pngWithColour(int width, int height, const PngColourOptions& options) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    ByteVector out;
    // libpng writes to memory: the address of out travels as its io pointer and comes back through
    // png_get_io_ptr, so out must outlive the writing.
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, std::size_t size) {
            auto* bytes = static_cast<ByteVector*>(png_get_io_ptr(p));
            bytes->insert(bytes->end(), data, data + size);
        },
        nullptr);
    const int channels = options.alpha ? 4 : 3;
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8,
                 options.alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // The colour chunks have to be set before png_write_info, which writes the chunks that belong
    // in front of the picture data.
    if (!options.profile.empty())
        png_set_iCCP(png, info, "camera", 0, options.profile.data(),
                     png_uint_32(options.profile.size()));
    // One call sets all three chunks, with the gamma and chromaticities that belong to sRGB.
    if (options.srgbChunks)
        png_set_sRGB_gAMA_and_cHRM(png, info, PNG_sRGB_INTENT_RELATIVE);
    png_write_info(png, info);
    const ByteVector samples = rgbSamples(width, height, channels);
    for (int y = 0; y < height; ++y)
        png_write_row(png, samples.data() + std::size_t(y) * width * channels);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

ByteVector tiffWithProfile(int width, int height, const ByteVector& profile, bool alpha) {
    TiffOptions options;
    options.samplesPerPixel = alpha ? 4 : 3;
    options.extraSample = alpha ? 2 : -1;
    const ByteVector bytes = rgbSamples(width, height, options.samplesPerPixel);
    // makeTiff is given 16-bit values, so each byte is widened to one element and keeps its value;
    // two bytes are not packed into one.
    ByteVector tiff =
        makeTiff(width, height, std::vector<std::uint16_t>(bytes.begin(), bytes.end()), options);
    (void)profile; // added through Exiv2 with the camera data
    return tiff;
}

// libwebpmux puts the chunks in, as other WebP writers do.
ByteVector webpOf(int width, int height, const ByteVector& profile, const ByteVector& exif,
                  const std::string& xmp) {
    const ByteVector plain = makeWebPLossless(width, height, rgbSamples(width, height, 4));
    const WebPData data{plain.data(), plain.size()};
    // The 1 makes the mux copy its input, here and in WebPMuxSetChunk below, so the buffers need
    // not outlive the calls.
    WebPMux* mux = WebPMuxCreate(&data, 1);
    const auto set = [&](const char* name, const std::uint8_t* bytes, std::size_t size) {
        // Empty input leaves the chunk out altogether, so a source without metadata has no ICCP,
        // EXIF or XMP chunk rather than an empty one.
        if (size == 0)
            return;
        const WebPData chunk{bytes, size};
        WebPMuxSetChunk(mux, name, &chunk, 1);
    };
    set("ICCP", profile.data(), profile.size());
    set("EXIF", exif.data(), exif.size());
    set("XMP ", reinterpret_cast<const std::uint8_t*>(xmp.data()), xmp.size());
    WebPData out{};
    WebPMuxAssemble(mux, &out);
    // WebPMuxAssemble allocates the output, which is copied out before WebPDataClear frees it.
    ByteVector bytes(out.bytes, out.bytes + out.size);
    WebPDataClear(&out);
    WebPMuxDelete(mux);
    return bytes;
}

// What a camera writes: who, when, where, how the picture is turned, and a thumbnail.
Exiv2::ExifData cameraExif(int orientation, int width, int height) {
    Exiv2::ExifData exif;
    exif["Exif.Image.Make"] = "Skalora Optics";
    exif["Exif.Image.Model"] = "Testkamera 7";
    // The C++ type assigned decides the EXIF type stored: uint16_t gives a SHORT here, uint32_t
    // gives a LONG for the pixel dimensions below.
    exif["Exif.Image.Orientation"] = std::uint16_t(orientation);
    exif["Exif.Photo.DateTimeOriginal"] = "2024:06:01 12:34:56";
    exif["Exif.Photo.LensModel"] = "50mm f/1.8";
    exif["Exif.Photo.PixelXDimension"] = std::uint32_t(width);
    exif["Exif.Photo.PixelYDimension"] = std::uint32_t(height);
    exif["Exif.GPSInfo.GPSLatitudeRef"] = "N";
    // Three rationals: degrees, minutes and seconds. The tests compare this same text after the
    // round trip.
    exif["Exif.GPSInfo.GPSLatitude"] = "52/1 31/1 12/1";
    exif["Exif.GPSInfo.GPSLongitudeRef"] = "E";
    exif["Exif.GPSInfo.GPSLongitude"] = "13/1 24/1 36/1";
    // ExifThumb works on the exif it is given, so the thumbnail's tags land in the object
    // returned. Its JPEG is made without a profile to stay small.
    Exiv2::ExifThumb thumb(exif);
    const ByteVector thumbnail = jpegWithProfile(8, 6, {});
    thumb.setJpegThumbnail(thumbnail.data(), long(thumbnail.size()));
    return exif;
}

// One row of the source table. Not every field counts for every format: alpha is used for PNG and
// TIFF only, a WebP source always has four channels, SrgbChunks takes effect only in a PNG, and
// orientation is written only when cameraData is set.
struct SourceCase {
    const char* name;
    const char* extension;
    enum Colour { NoColour, BigProfile, SmallProfile, SrgbChunks } colour;
    bool cameraData; // EXIF and XMP
    int orientation;
    bool alpha;
};

// Lets GoogleTest print a failing case by its name instead of as raw bytes.
std::ostream& operator<<(std::ostream& out, const SourceCase& c) {
    return out << c.name;
}

constexpr int kWidth = 16;
constexpr int kHeight = 12;

// Made once: a profile's header holds the time it was made.
const ByteVector& smallProfile() {
    static const ByteVector profile = wideGamutProfile(2);
    return profile;
}

// Serves both sides of the test: writeSource embeds these bytes and the checks expect them back.
// NoColour and SrgbChunks give an empty vector, which equals what readPngFacts reports for a PNG
// without iCCP.
ByteVector profileOf(const SourceCase& c) {
    return c.colour == SourceCase::BigProfile     ? bigProfile()
           : c.colour == SourceCase::SmallProfile ? smallProfile()
                                                  : ByteVector{};
}

Exiv2::XmpData cameraXmp(int orientation) {
    Exiv2::XmpData xmp;
    // The lang prefix is Exiv2's text form of a value with a language, and toString() returns it
    // in the same form, so the checks compare the whole string.
    xmp["Xmp.dc.title"] = "lang=\"x-default\" Am Kanal";
    // Orientation and width are held in XMP as well as in EXIF, so a result is right only when
    // both copies are brought up to date.
    xmp["Xmp.tiff.Orientation"] = std::to_string(orientation);
    xmp["Xmp.exif.PixelXDimension"] = std::to_string(kWidth);
    xmp["Xmp.xmp.CreatorTool"] = "Testkamera 7";
    return xmp;
}

// Writes the picture with its format's own writer first, then adds what is still missing through
// Exiv2 in place. The file is always called "source." plus the extension, so two sources of the
// same format in one folder share a path.
std::filesystem::path writeSource(const ScratchFolder& folder, const SourceCase& c) {
    const std::string ext = c.extension;
    const ByteVector profile = profileOf(c);
    ByteVector bytes;
    if (ext == "jpg") {
        bytes = jpegWithProfile(kWidth, kHeight, profile);
    } else if (ext == "png") {
        bytes =
            pngWithColour(kWidth, kHeight, {profile, c.colour == SourceCase::SrgbChunks, c.alpha});
    } else if (ext == "tif") {
        bytes = tiffWithProfile(kWidth, kHeight, profile, c.alpha);
    } else if (ext == "webp") {
        Exiv2::Blob exif;
        std::string xmp;
        if (c.cameraData) {
            // WebP takes its metadata as ready-made chunks, so EXIF and XMP are serialized here
            // and this branch returns before the Exiv2 step. Without camera data both stay empty
            // and webpOf leaves them out.
            Exiv2::ExifParser::encode(exif, Exiv2::bigEndian,
                                      cameraExif(c.orientation, kWidth, kHeight));
            Exiv2::XmpParser::encode(xmp, cameraXmp(c.orientation));
        }
        return folder.write("source.webp", webpOf(kWidth, kHeight, profile,
                                                  ByteVector(exif.begin(), exif.end()), xmp));
    } else {
        bytes = makeBmp24(kWidth, kHeight, rgbSamples(kWidth, kHeight, 3));
    }
    const auto file = folder.write(std::string("source.") + ext, bytes);

    // Camera data, and the profile where libtiff's fixture writes none, through Exiv2.
    const bool profileByExiv2 = !profile.empty() && ext == "tif";
    // Sources that need neither addition are returned as their writer left them. The bitmap case
    // always ends here.
    if (!c.cameraData && !profileByExiv2)
        return file;
    auto image = openWithExiv2(file);
    // writeMetadata() writes what the image object holds, so the file's existing metadata, such as
    // a profile libjpeg or libpng has already put in, is read before anything is replaced.
    image->readMetadata();
    if (c.cameraData) {
        image->setExifData(cameraExif(c.orientation, kWidth, kHeight));
        image->setXmpData(cameraXmp(c.orientation));
    }
    if (profileByExiv2) {
        Exiv2::DataBuf buffer(profile.data(), long(profile.size()));
        // The true asks Exiv2 to check the buffer's size against the length in the profile's own
        // header.
        image->setIccProfile(buffer, true);
    }
    image->writeMetadata();
    return file;
}

// The chunks of a PNG as libpng reads them, metadata after the picture data included.
struct PngFacts {
    int colourType = -1;
    ByteVector iccProfile;
    bool srgb = false;
    bool gama = false;
    bool chrm = false;
    ByteVector exif;
    std::string xmp;
};

PngFacts readPngFacts(const std::filesystem::path& file) {
    PngFacts facts;
    FILE* in = std::fopen(file.c_str(), "rb");
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_infop end = png_create_info_struct(png);
    png_init_io(png, in);
    // Reads the file through to its end, so that text chunks behind the picture data also land in
    // info. The getters below are of use only after this call.
    png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    facts.colourType = png_get_color_type(png, info);
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 size = 0;
    // The getters hand out pointers into memory that info owns, so profile, EXIF and text are each
    // copied into facts before the structs are destroyed.
    if (png_get_iCCP(png, info, &name, &compression, &profile, &size) != 0)
        facts.iccProfile.assign(profile, profile + size);
    int intent = 0;
    facts.srgb =
        png_get_sRGB(png, info, &intent) != 0 && (png_get_valid(png, info, PNG_INFO_sRGB) != 0);
    facts.gama = png_get_valid(png, info, PNG_INFO_gAMA) != 0;
    facts.chrm = png_get_valid(png, info, PNG_INFO_cHRM) != 0;
    png_bytep exif = nullptr;
    png_uint_32 exifSize = 0;
    if (png_get_eXIf_1(png, info, &exifSize, &exif) != 0)
        facts.exif.assign(exif, exif + exifSize);
    png_textp texts = nullptr;
    int count = 0;
    png_get_text(png, info, &texts, &count);
    // PNG keeps XMP in an iTXt chunk under this keyword. For iTXt libpng gives the length in
    // itxt_length, while text_length stays 0.
    for (int i = 0; i < count; ++i)
        if (std::strcmp(texts[i].key, "XML:com.adobe.xmp") == 0)
            facts.xmp.assign(texts[i].text, texts[i].itxt_length);
    png_destroy_read_struct(&png, &info, &end);
    std::fclose(in);
    return facts;
}

// The bytes from the first picture data chunk on, the part the copy must leave untouched.
ByteVector fromFirstIdat(const ByteVector& png) {
    for (std::size_t at = 8; at + 8 <= png.size();) {
        const std::uint32_t length = std::uint32_t(png[at]) << 24 |
                                     std::uint32_t(png[at + 1]) << 16 |
                                     std::uint32_t(png[at + 2]) << 8 | png[at + 3];
        if (std::memcmp(png.data() + at + 4, "IDAT", 4) == 0)
            return ByteVector(png.begin() + std::ptrdiff_t(at), png.end());
        at += 12 + std::size_t(length);
    }
    return {};
}

// findKey is used because operator[] would add a missing tag to the data. An absent tag becomes
// "(none)", so the tests can expect absence with the same comparison as a value.
std::string exifValue(const Exiv2::ExifData& exif, const char* key) {
    const auto datum = exif.findKey(Exiv2::ExifKey(key));
    return datum == exif.end() ? std::string("(none)") : datum->toString();
}

std::string xmpValue(const Exiv2::XmpData& xmp, const char* key) {
    const auto datum = xmp.findKey(Exiv2::XmpKey(key));
    return datum == xmp.end() ? std::string("(none)") : datum->toString();
}

bool hasThumbnail(const Exiv2::ExifData& exif) {
    for (const auto& datum : exif)
        if (datum.groupName() == "Thumbnail")
            return true;
    return false;
}

class SourceFormats : public testing::TestWithParam<SourceCase> {};

// The result of a tool run is a plain PNG; saving it puts the source's profile and camera
// data in front of its picture data, which stay byte for byte as the tool wrote them.
TEST_P(SourceFormats, TheSavedResultCarriesTheSourcesProfileAndCameraData) {
    const SourceCase& c = GetParam();
    ScratchFolder folder;
    const auto source = writeSource(folder, c);
    PictureMetadata metadata = readPictureMetadata(source);
    // The result is 32 by 24 where the source is 16 by 12, so a dimension left over from the
    // source cannot pass for the new one.
    constexpr int resultWidth = kWidth * 2, resultHeight = kHeight * 2;
    prepareForResult(metadata, resultWidth, resultHeight);

    const ByteVector pixels = rgbSamples(resultWidth, resultHeight, 4);
    const auto tool = folder.path() / "temp_000000.png";
    writePng(tool, resultWidth, resultHeight, pixels.data(), resultWidth * 4);
    const auto saved = folder.path() / "saved.png";
    copyPngWithMetadata(tool, saved, metadata);

    EXPECT_EQ(fromFirstIdat(readBytes(saved)), fromFirstIdat(readBytes(tool)));
    const PngFacts facts = readPngFacts(saved);
    // For a source without a profile this expects an empty vector, so it also proves that no
    // profile was made up for it.
    EXPECT_EQ(facts.iccProfile, profileOf(c));
    EXPECT_EQ(facts.srgb, c.colour == SourceCase::SrgbChunks);
    EXPECT_EQ(facts.gama, c.colour == SourceCase::SrgbChunks);
    EXPECT_EQ(facts.chrm, c.colour == SourceCase::SrgbChunks);

    if (!c.cameraData) {
        // A TIFF's orientation tag is all the EXIF it has.
        Exiv2::ExifData exif;
        if (!facts.exif.empty())
            Exiv2::ExifParser::decode(exif, facts.exif.data(), std::uint32_t(facts.exif.size()));
        EXPECT_EQ(exifValue(exif, "Exif.Image.Make"), "(none)");
        EXPECT_TRUE(exif.empty() || exif.count() == 1) << exif.count();
        EXPECT_TRUE(facts.xmp.empty());
        return;
    }
    ASSERT_FALSE(facts.exif.empty());
    Exiv2::ExifData exif;
    Exiv2::ExifParser::decode(exif, facts.exif.data(), std::uint32_t(facts.exif.size()));
    EXPECT_EQ(exifValue(exif, "Exif.Image.Make"), "Skalora Optics");
    EXPECT_EQ(exifValue(exif, "Exif.Image.Model"), "Testkamera 7");
    EXPECT_EQ(exifValue(exif, "Exif.Photo.DateTimeOriginal"), "2024:06:01 12:34:56");
    EXPECT_EQ(exifValue(exif, "Exif.Photo.LensModel"), "50mm f/1.8");
    EXPECT_EQ(exifValue(exif, "Exif.GPSInfo.GPSLatitude"), "52/1 31/1 12/1");
    EXPECT_EQ(exifValue(exif, "Exif.GPSInfo.GPSLongitudeRef"), "E");
    // The sources say 6, 1, 8 or 3 here, and the result has to say 1 for all of them.
    EXPECT_EQ(exifValue(exif, "Exif.Image.Orientation"), "1");
    EXPECT_EQ(exifValue(exif, "Exif.Photo.PixelXDimension"), std::to_string(resultWidth));
    EXPECT_EQ(exifValue(exif, "Exif.Photo.PixelYDimension"), std::to_string(resultHeight));
    // cameraExif put a thumbnail of the source in, which must not travel on to the result.
    EXPECT_FALSE(hasThumbnail(exif));
    // A TIFF source's own strips must not be described in a file that has none.
    EXPECT_EQ(exifValue(exif, "Exif.Image.StripOffsets"), "(none)");
    EXPECT_EQ(exifValue(exif, "Exif.Image.BitsPerSample"), "(none)");

    Exiv2::XmpData xmp;
    // decode returns 0 on success. The ASSERT stops here, so the checks below do not run on XMP
    // that failed to parse.
    ASSERT_EQ(Exiv2::XmpParser::decode(xmp, facts.xmp), 0);
    EXPECT_EQ(xmpValue(xmp, "Xmp.dc.title"), "lang=\"x-default\" Am Kanal");
    EXPECT_EQ(xmpValue(xmp, "Xmp.xmp.CreatorTool"), "Testkamera 7");
    EXPECT_EQ(xmpValue(xmp, "Xmp.tiff.Orientation"), "1");
    EXPECT_EQ(xmpValue(xmp, "Xmp.exif.PixelXDimension"), std::to_string(resultWidth));

    // Other programs find it where they look: Exiv2 reads the saved file's XMP itself.
    auto image = openWithExiv2(saved);
    image->readMetadata();
    EXPECT_EQ(xmpValue(image->xmpData(), "Xmp.dc.title"), "lang=\"x-default\" Am Kanal");
}

// Other tests pick rows by index: row 0 must stay a source with the big profile and camera data,
// row 2 a PNG with profile, camera data and alpha. New rows belong at the end. The names become
// test names, so they must be unique and made of letters and digits.
const SourceCase kSourceCases[] = {
    {"JpegCameraWithLongProfile", "jpg", SourceCase::BigProfile, true, 6, false},
    {"JpegWithoutAnything", "jpg", SourceCase::NoColour, false, 1, false},
    {"PngWithProfileAndAlpha", "png", SourceCase::SmallProfile, true, 1, true},
    {"PngWithSrgbChunks", "png", SourceCase::SrgbChunks, false, 1, false},
    {"PngCameraTurned", "png", SourceCase::NoColour, true, 8, false},
    {"TiffCameraWithProfile", "tif", SourceCase::BigProfile, true, 3, false},
    {"TiffWithAlphaAndProfile", "tif", SourceCase::SmallProfile, false, 1, true},
    {"WebPCameraWithProfile", "webp", SourceCase::SmallProfile, true, 6, true},
    {"BitmapHoldsNone", "bmp", SourceCase::NoColour, false, 1, false},
};

INSTANTIATE_TEST_SUITE_P(Table, SourceFormats, testing::ValuesIn(kSourceCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A saved result given no metadata (skalora-cli --strip) holds none, even where its PNG had
// such chunks before.
TEST(PngMetadataCopy, EmptyMetadataStripsColourAndCameraChunks) {
    ScratchFolder folder;
    // Row 2 holds a profile, EXIF and XMP, so there is something of each kind to strip.
    const auto source = writeSource(folder, kSourceCases[2]);
    const auto stripped = folder.path() / "stripped.png";
    copyPngWithMetadata(source, stripped, {});
    const PngFacts facts = readPngFacts(stripped);
    EXPECT_TRUE(facts.iccProfile.empty());
    EXPECT_TRUE(facts.exif.empty());
    EXPECT_TRUE(facts.xmp.empty());
    EXPECT_EQ(facts.colourType, PNG_COLOR_TYPE_RGB_ALPHA);
    EXPECT_EQ(fromFirstIdat(readBytes(stripped)), fromFirstIdat(readBytes(source)));
    const Picture before = readPicture(source);
    const Picture after = readPicture(stripped);
    // Only one of the two files still has a profile, so equal pixels also show that readPicture
    // returns the stored values without converting them.
    EXPECT_EQ(after.rgba, before.rgba);
}

TEST(PngMetadataCopy, ANonPngIsRefusedAndLeavesNoFile) {
    ScratchFolder folder;
    // A JPEG under a PNG's name, so the refusal has to come from the content and not from the
    // extension.
    const auto notPng = folder.write("temp_000000.png", jpegWithProfile(4, 4, {}));
    EXPECT_THROW(copyPngWithMetadata(notPng, folder.path() / "out.png", {}), PictureError);
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "out.png"));
    // The one name left is the input, so no half-written file remains under a temporary name
    // either.
    EXPECT_EQ(folder.names().size(), 1u);
}

// Formats written by other writers get the metadata through Exiv2, in place.
class EmbeddedFormats : public testing::TestWithParam<const char*> {};

TEST_P(EmbeddedFormats, EmbeddedMetadataReadsBackAsItWent) {
    ScratchFolder folder;
    // The metadata is read into memory before the plain file is written: for "jpg" both are called
    // source.jpg, and the second would stand where the first was.
    PictureMetadata metadata = readPictureMetadata(writeSource(folder, kSourceCases[0]));
    prepareForResult(metadata, kWidth * 2, kHeight * 2);
    const std::string ext = GetParam();
    const auto result =
        writeSource(folder, {"plain", GetParam(), SourceCase::NoColour, false, 1, false});
    const auto target = folder.path() / ("result." + ext);
    std::filesystem::rename(result, target);
    embedPictureMetadata(target, metadata);

    const PictureMetadata back = readPictureMetadata(target);
    // In a JPEG this profile has to be split over several segments and joined again in the right
    // order to compare equal.
    EXPECT_EQ(back.colour.iccProfile, bigProfile());
    Exiv2::ExifData exif;
    Exiv2::ExifParser::decode(exif, back.exif.data(), std::uint32_t(back.exif.size()));
    EXPECT_EQ(exifValue(exif, "Exif.Image.Make"), "Skalora Optics");
    EXPECT_EQ(exifValue(exif, "Exif.GPSInfo.GPSLatitude"), "52/1 31/1 12/1");
    EXPECT_EQ(exifValue(exif, "Exif.Image.Orientation"), "1");
    Exiv2::XmpData xmp;
    ASSERT_EQ(Exiv2::XmpParser::decode(xmp, back.xmp), 0);
    EXPECT_EQ(xmpValue(xmp, "Xmp.dc.title"), "lang=\"x-default\" Am Kanal");
    // Still the same picture, readable by Skalora's own readers.
    EXPECT_EQ(readPictureSize(target).width, kWidth);
}

INSTANTIATE_TEST_SUITE_P(Formats, EmbeddedFormats, testing::Values("jpg", "png", "tif", "webp"));

// Every written format carries the profile and camera data of the source, through the one
// call the window and the command line save with; the temporary file's name does not tell
// the format, so the format given is the one the metadata goes in as.
class SavedFormats : public testing::TestWithParam<SaveFormat> {};

TEST_P(SavedFormats, TheSavedResultOfEachFormatCarriesTheMetadata) {
    ScratchFolder folder;
    PictureMetadata metadata = readPictureMetadata(writeSource(folder, kSourceCases[0]));
    prepareForResult(metadata, kWidth, kHeight);
    const auto toolPng =
        writeSource(folder, {"tool", "png", SourceCase::NoColour, false, 1, false});
    const auto target = folder.path() / ("ergebnis." + std::string(saveExtension(GetParam())));
    // The format is passed explicitly, along with the metadata already prepared. The picture keeps
    // its size here, so prepareForResult was given the source's own dimensions.
    saveResultWithMetadata(toolPng, target, {GetParam(), defaultSaveQuality}, metadata);

    const PictureMetadata back = readPictureMetadata(target);
    EXPECT_EQ(back.colour.iccProfile, bigProfile());
    Exiv2::ExifData exif;
    Exiv2::ExifParser::decode(exif, back.exif.data(), std::uint32_t(back.exif.size()));
    EXPECT_EQ(exifValue(exif, "Exif.Image.Model"), "Testkamera 7");
    EXPECT_EQ(exifValue(exif, "Exif.GPSInfo.GPSLatitude"), "52/1 31/1 12/1");
    EXPECT_EQ(exifValue(exif, "Exif.Image.Orientation"), "1");
    EXPECT_FALSE(hasThumbnail(exif));
    Exiv2::XmpData xmp;
    ASSERT_EQ(Exiv2::XmpParser::decode(xmp, back.xmp), 0);
    EXPECT_EQ(xmpValue(xmp, "Xmp.dc.title"), "lang=\"x-default\" Am Kanal");
    EXPECT_EQ(readPictureSize(target).width, kWidth);
    // Nothing left under a temporary name.
    EXPECT_EQ(folder.names().size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Formats, SavedFormats,
                         testing::Values(SaveFormat::Png, SaveFormat::Jpeg, SaveFormat::WebpLossy,
                                         SaveFormat::WebpLossless, SaveFormat::Tiff),
                         [](const testing::TestParamInfo<SaveFormat>& info) {
                             // The suffix tells the two WebP variants apart, since GoogleTest does
                             // not accept two tests of the same name in a suite.
                             return std::string(saveFormatName(info.param)) +
                                    (info.param == SaveFormat::WebpLossless ? "Lossless" : "");
                         });

// Many cameras write the pixel dimensions as SHORT, which EXIF allows; libtiff takes only LONG
// there and drops the tags of a TIFF result with a warning. The new dimensions go in as LONG,
// which every reader takes, so that libtiff's readers find them too.
TEST(ResultDimensions, AreReadByLibtiffWhereTheCameraWroteThemAsShort) {
    ScratchFolder folder;
    PictureMetadata metadata = readPictureMetadata(writeSource(folder, kSourceCases[0]));
    Exiv2::ExifData exif;
    // decode reports the byte order of the stored EXIF, and encode is given the same one, so that
    // only the two tags below change.
    const Exiv2::ByteOrder order =
        Exiv2::ExifParser::decode(exif, metadata.exif.data(), std::uint32_t(metadata.exif.size()));
    // cameraExif stored these as LONG; assigning a uint16_t replaces value and type and so plays
    // the camera that writes SHORT.
    exif["Exif.Photo.PixelXDimension"] = std::uint16_t(kWidth);
    exif["Exif.Photo.PixelYDimension"] = std::uint16_t(kHeight);
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, order, exif);
    metadata.exif.assign(blob.begin(), blob.end());
    prepareForResult(metadata, kWidth * 2, kHeight * 2);
    const auto toolPng =
        writeSource(folder, {"tool", "png", SourceCase::NoColour, false, 1, false});
    const auto target = folder.path() / "ergebnis.tif";
    saveResultWithMetadata(toolPng, target, {SaveFormat::Tiff, defaultSaveQuality}, metadata);

    TIFF* tiff = TIFFOpen(target.c_str(), "r");
    ASSERT_NE(tiff, nullptr);
    // libtiff stores the directory's offset through this pointer as a 64-bit value, so the
    // variable has to be a toff_t and not a 32-bit integer.
    toff_t exifOffset = 0;
    ASSERT_EQ(TIFFGetField(tiff, TIFFTAG_EXIFIFD, &exifOffset), 1);
    // Makes the EXIF directory the current one. The dimension tags can be fetched only after this,
    // as they are not in the main directory.
    ASSERT_EQ(TIFFReadEXIFDirectory(tiff, exifOffset), 1);
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    EXPECT_EQ(TIFFGetField(tiff, EXIFTAG_PIXELXDIMENSION, &width), 1);
    EXPECT_EQ(TIFFGetField(tiff, EXIFTAG_PIXELYDIMENSION, &height), 1);
    // The values were copied into width and height, so the file can be closed before they are
    // compared.
    TIFFClose(tiff);
    EXPECT_EQ(width, std::uint32_t(kWidth * 2));
    EXPECT_EQ(height, std::uint32_t(kHeight * 2));
}

// Display and --srgb: the conversion agrees with Qt's own colour management, and sRGB
// pictures are left alone.
TEST(SrgbRows, AWideGamutProfileConvertsAsQtConvertsIt) {
    // The curves of this profile are straight, so grey 128 is about half of full light and comes
    // out near 188 in sRGB. A conversion that ignored the curves would miss that by far more than
    // the tolerance of 2.
    const ByteVector profile = smallProfile();
    const SrgbRows rows(PictureColour{profile, {}});
    ASSERT_FALSE(rows.isIdentity());
    const QColorTransform qt =
        QColorSpace::fromIccProfile(
            QByteArray(reinterpret_cast<const char*>(profile.data()), qsizetype(profile.size())))
            .transformationToColorSpace(QColorSpace::SRgb);
    // Four RGBA pixels with the alpha values 7, 255, 0 and 99. Alpha is not a colour, so each must
    // come through exactly, even where it is 0.
    ByteVector pixels = {40, 160, 90, 7, 200, 60, 30, 255, 128, 128, 128, 0, 10, 20, 250, 99};
    const ByteVector before = pixels;
    // The arguments are the row, its number of pixels and the channels per pixel; the row is
    // converted in place, hence the copy in before.
    rows.convert(pixels.data(), 4, 4);
    for (std::size_t p = 0; p < 4; ++p) {
        const QRgb expected = qt.map(qRgb(before[p * 4], before[p * 4 + 1], before[p * 4 + 2]));
        // Two colour engines round differently, so each channel may be off by 2.
        EXPECT_NEAR(pixels[p * 4], qRed(expected), 2) << p;
        EXPECT_NEAR(pixels[p * 4 + 1], qGreen(expected), 2) << p;
        EXPECT_NEAR(pixels[p * 4 + 2], qBlue(expected), 2) << p;
        EXPECT_EQ(pixels[p * 4 + 3], before[p * 4 + 3]) << "alpha of " << p;
    }
    // Saturated green lies outside sRGB's gamut: converted, it loses its red and blue.
    EXPECT_NE(pixels[4 * 0 + 1], before[1]);
}

TEST(SrgbRows, SrgbAndUntaggedPicturesNeedNoConversion) {
    // A picture that says nothing about its colours counts as sRGB.
    EXPECT_TRUE(SrgbRows(PictureColour{}).isIdentity());
    PictureMetadata srgb;
    markAsSrgb(srgb);
    EXPECT_TRUE(SrgbRows(srgb.colour).isIdentity());
    // The sRGB profile cameras embed, as lcms writes it.
    EXPECT_TRUE(SrgbRows(PictureColour{iccProfileFor(srgb.colour), {}}).isIdentity());
}

// PNG's gAMA alone names a curve; a JPEG or the display needs a profile built from it.
TEST(SrgbRows, GammaChunkAloneBecomesAProfileWithThatCurve) {
    PictureColour colour;
    // gAMA holds the exponent times 100000, so this is 1.0; an exponent of 1/2.2 would be 45455.
    colour.pngChunks.gamma = 100000; // linear light
    const ByteVector profile = iccProfileFor(colour);
    ASSERT_FALSE(profile.empty());
    cmsHPROFILE opened = cmsOpenProfileFromMem(profile.data(), cmsUInt32Number(profile.size()));
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(cmsGetColorSpace(opened), cmsSigRgbData);
    cmsCloseProfile(opened);
    ByteVector grey = {128, 128, 128};
    // One pixel of three channels, so the conversion is also run on a row without alpha. 128 / 255
    // is 0.502 of full light, and sRGB's curve gives 1.055 * 0.502^(1/2.4) - 0.055 = 0.737, times
    // 255 about 188.
    SrgbRows(colour).convert(grey.data(), 1, 3);
    // Linear 0.5 is sRGB's 188.
    EXPECT_NEAR(grey[0], 188, 2);
}

} // namespace
} // namespace skalora::imageio::test
