// Reading, fitting and embedding EXIF, XMP and IPTC through Exiv2, and the colour profile of
// JPEG, TIFF and WebP files, which Exiv2 reassembles from their segments and chunks. PNG's
// colour chunks come from libpng (png_metadata_chunks.cpp): Exiv2 knows only iCCP.
#include "messages.h"
#include "png_metadata_chunks.h"
#include "skalora/PictureMetadata.h"
#include "skalora/imageio.h"
#include "system_file.h"
#include "webp_metadata.h"

#include <algorithm>
#include <cctype>
#include <mutex>

// Exiv2 0.27 hands out its images as std::auto_ptr, deprecated in C++20 but still there.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>

namespace skalora::imageio {
namespace {

// Exiv2's XMP toolkit is not safe to enter from two threads at once (two pictures of
// skalora-cli -j 2), and its logging goes to standard error unless muted, so every use of
// Exiv2 here goes through this lock.
std::unique_lock<std::mutex> exiv2Lock() {
    static std::mutex mutex;
    static std::once_flag initialised;
    std::unique_lock lock(mutex);
    std::call_once(initialised, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize();
    });
    return lock;
}

std::string lowerExtension(const std::filesystem::path& file) {
    std::string extension = file.extension().string();
    if (!extension.empty())
        extension.erase(0, 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return extension;
}

enum class Container { None, Png, WebP, Exiv2 };

Container containerFor(std::string_view extension) {
    if (extension == "png")
        return Container::Png;
    if (extension == "webp")
        return Container::WebP;
    if (extension == "jpg" || extension == "jpeg" || extension == "tif" || extension == "tiff")
        return Container::Exiv2;
    return Container::None;
}

// Tags of IFD0 that describe how a TIFF file stores its own pixels (or hold the profile,
// XMP and IPTC, which travel apart): carried into another file they would describe data that
// is not there.
bool isPictureStructureTag(std::uint16_t tag) {
    static constexpr std::uint16_t tags[] = {
        0x00fe, 0x00ff, 0x0100, 0x0101, 0x0102, 0x0103, 0x0106, 0x0107, 0x0108, 0x0109, 0x010a,
        0x0111, 0x0115, 0x0116, 0x0117, 0x0118, 0x0119, 0x011c, 0x0122, 0x0123, 0x0124, 0x0125,
        0x013d, 0x0140, 0x0142, 0x0143, 0x0144, 0x0145, 0x014a, 0x014c, 0x0152, 0x0153, 0x0154,
        0x0155, 0x015b, 0x0200, 0x0201, 0x0202, 0x0203, 0x0205, 0x0206, 0x0207, 0x0208, 0x0209,
        0x0211, 0x0212, 0x0214, 0x02bc, 0x83bb, 0x8649, 0x8773, 0x935c};
    return std::find(std::begin(tags), std::end(tags), tag) != std::end(tags);
}

// Further pages and sub-pictures of a TIFF file (Image2, SubImage1, ...): not this picture.
bool isOtherPictureGroup(const std::string& group) {
    const auto numbered = [&](std::string_view prefix) {
        return group.size() > prefix.size() && group.compare(0, prefix.size(), prefix) == 0 &&
               std::isdigit(static_cast<unsigned char>(group[prefix.size()]));
    };
    return numbered("Image") || numbered("SubImage") || numbered("SubThumb");
}

void dropPictureStructure(Exiv2::ExifData& exif) {
    for (auto datum = exif.begin(); datum != exif.end();) {
        const bool structure = datum->groupName() == "Image" && isPictureStructureTag(datum->tag());
        if (structure || isOtherPictureGroup(datum->groupName()))
            datum = exif.erase(datum);
        else
            ++datum;
    }
}

std::vector<std::uint8_t> encodeExif(const Exiv2::ExifData& exif, Exiv2::ByteOrder order) {
    if (exif.empty())
        return {};
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, order == Exiv2::invalidByteOrder ? Exiv2::littleEndian : order,
                              exif);
    return {blob.begin(), blob.end()};
}

// The EXIF as Exiv2 holds it, with its byte order; empty when the bytes do not decode.
Exiv2::ByteOrder decodeExif(const std::vector<std::uint8_t>& bytes, Exiv2::ExifData& exif) {
    exif.clear();
    if (bytes.empty())
        return Exiv2::invalidByteOrder;
    try {
        return Exiv2::ExifParser::decode(exif, bytes.data(), std::uint32_t(bytes.size()));
    } catch (const std::exception&) {
        exif.clear();
        return Exiv2::invalidByteOrder;
    }
}

bool decodeXmp(const std::string& packet, Exiv2::XmpData& xmp) {
    xmp.clear();
    return !packet.empty() && Exiv2::XmpParser::decode(xmp, packet) == 0;
}

std::string encodeXmp(const Exiv2::XmpData& xmp) {
    std::string packet;
    if (xmp.empty() ||
        Exiv2::XmpParser::encode(packet, xmp, Exiv2::XmpParser::useCompactFormat) != 0)
        return {};
    return packet;
}

// Takes what Exiv2 read from the image, each kind on its own: damaged EXIF does not cost the
// XMP, and neither costs the profile.
void takeFrom(Exiv2::Image& image, PictureMetadata& metadata, bool takeProfile) {
    try {
        image.readMetadata();
    } catch (const std::exception&) {
        // What was read before the damage is still held by the image.
    }
    try {
        Exiv2::ExifData exif = image.exifData();
        dropPictureStructure(exif);
        metadata.exif = encodeExif(exif, image.byteOrder());
    } catch (const std::exception&) {
        metadata.exif.clear();
    }
    try {
        Exiv2::XmpData xmp;
        if (decodeXmp(image.xmpPacket(), xmp))
            metadata.xmp = image.xmpPacket();
    } catch (const std::exception&) {
        metadata.xmp.clear();
    }
    try {
        if (!image.iptcData().empty()) {
            const Exiv2::DataBuf iptc = Exiv2::IptcParser::encode(image.iptcData());
            metadata.iptc.assign(iptc.pData_, iptc.pData_ + iptc.size_);
        }
    } catch (const std::exception&) {
        metadata.iptc.clear();
    }
    if (takeProfile && image.iccProfileDefined()) {
        const Exiv2::DataBuf* profile = image.iccProfile();
        metadata.colour.iccProfile.assign(profile->pData_, profile->pData_ + profile->size_);
    }
}

PictureMetadata readFromBytes(std::span<const std::uint8_t> bytes, Container container) {
    PictureMetadata metadata;
    if (container == Container::None || bytes.empty())
        return metadata;
    if (container == Container::Png)
        metadata.colour = detail::readPngColour(bytes);
    if (container == Container::WebP)
        metadata.colour.iccProfile = detail::readWebPProfile(bytes);
    const auto lock = exiv2Lock();
    try {
        std::unique_ptr<Exiv2::Image> image(
            Exiv2::ImageFactory::open(bytes.data(), long(bytes.size())).release());
        if (image)
            takeFrom(*image, metadata, container == Container::Exiv2);
    } catch (const std::exception&) {
        // Not a file Exiv2 knows: no metadata beyond what libpng found.
    }
    return metadata;
}

void setIfPresent(Exiv2::ExifData& exif, const char* key, std::uint32_t value) {
    if (auto datum = exif.findKey(Exiv2::ExifKey(key)); datum != exif.end()) {
        if (datum->typeId() == Exiv2::unsignedShort && value <= 0xffff)
            datum->setValue(std::to_string(value));
        else
            *datum = value;
    }
}

// The pixel dimensions, which EXIF allows as SHORT or LONG, always go in as LONG: libtiff
// drops SHORT ones from a TIFF with a warning, and a result may outgrow SHORT anyway.
void setDimensionIfPresent(Exiv2::ExifData& exif, const char* key, int value) {
    if (auto datum = exif.findKey(Exiv2::ExifKey(key)); datum != exif.end())
        *datum = std::uint32_t(value);
}

void setIfPresent(Exiv2::XmpData& xmp, const char* key, const std::string& value) {
    if (auto datum = xmp.findKey(Exiv2::XmpKey(key)); datum != xmp.end())
        datum->setValue(value);
}

void eraseWithPrefix(Exiv2::XmpData& xmp, std::string_view prefix) {
    for (auto datum = xmp.begin(); datum != xmp.end();) {
        if (datum->key().compare(0, prefix.size(), prefix) == 0)
            datum = xmp.erase(datum);
        else
            ++datum;
    }
}

void fitExif(std::vector<std::uint8_t>& bytes, int width, int height) {
    Exiv2::ExifData exif;
    const Exiv2::ByteOrder order = decodeExif(bytes, exif);
    // The readers turn the pixels upright, so every result is upright as stored.
    setIfPresent(exif, "Exif.Image.Orientation", 1);
    setDimensionIfPresent(exif, "Exif.Photo.PixelXDimension", width);
    setDimensionIfPresent(exif, "Exif.Photo.PixelYDimension", height);
    Exiv2::ExifThumb(exif).erase();
    bytes = encodeExif(exif, order);
}

void fitXmp(std::string& packet, int width, int height) {
    Exiv2::XmpData xmp;
    if (!decodeXmp(packet, xmp)) {
        packet.clear();
        return;
    }
    setIfPresent(xmp, "Xmp.tiff.Orientation", "1");
    setIfPresent(xmp, "Xmp.tiff.ImageWidth", std::to_string(width));
    setIfPresent(xmp, "Xmp.tiff.ImageLength", std::to_string(height));
    setIfPresent(xmp, "Xmp.exif.PixelXDimension", std::to_string(width));
    setIfPresent(xmp, "Xmp.exif.PixelYDimension", std::to_string(height));
    eraseWithPrefix(xmp, "Xmp.xmp.Thumbnails");
    packet = encodeXmp(xmp);
}

// Exiv2 writes the file's metadata anew from what the image holds, so what the writer put
// there (a TIFF's picture structure, a profile it embedded itself) is read first and kept.
void embedWithExiv2(const std::filesystem::path& file, const PictureMetadata& metadata) {
    const auto lock = exiv2Lock();
    std::unique_ptr<Exiv2::Image> image(Exiv2::ImageFactory::open(file.string()).release());
    if (!image)
        throw PictureError(detail::cannotWriteMessage(file, EINVAL));
    image->readMetadata();
    if (!metadata.exif.empty()) {
        Exiv2::ExifData exif;
        decodeExif(metadata.exif, exif);
        Exiv2::ExifData& written = image->exifData();
        for (const Exiv2::Exifdatum& datum : exif) {
            if (auto old = written.findKey(Exiv2::ExifKey(datum.key())); old != written.end())
                written.erase(old);
            written.add(datum);
        }
    }
    if (!metadata.xmp.empty()) {
        image->setXmpPacket(metadata.xmp);
        image->writeXmpFromPacket(true);
    }
    if (!metadata.iptc.empty()) {
        Exiv2::IptcData iptc;
        if (Exiv2::IptcParser::decode(iptc, metadata.iptc.data(),
                                      std::uint32_t(metadata.iptc.size())) == 0)
            image->setIptcData(iptc);
    }
    if (const std::vector<std::uint8_t> profile = iccProfileFor(metadata.colour);
        !profile.empty()) {
        Exiv2::DataBuf buffer(profile.data(), long(profile.size()));
        image->setIccProfile(buffer, false);
    }
    image->writeMetadata();
}

} // namespace

PictureMetadata readPictureMetadata(const std::filesystem::path& source) {
    const Container container = containerFor(lowerExtension(source));
    if (container == Container::None)
        return {};
    const detail::MappedFile file(source);
    return readFromBytes(file.bytes(), container);
}

PictureMetadata readPictureMetadata(std::span<const std::uint8_t> bytes,
                                    std::string_view extension) {
    std::string lower(extension);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return readFromBytes(bytes, containerFor(lower));
}

void prepareForResult(PictureMetadata& metadata, int width, int height) {
    const auto lock = exiv2Lock();
    if (!metadata.exif.empty())
        fitExif(metadata.exif, width, height);
    if (!metadata.xmp.empty())
        fitXmp(metadata.xmp, width, height);
}

void markAsSrgb(PictureMetadata& metadata) {
    metadata.colour.iccProfile.clear();
    metadata.colour.pngChunks = {
        0, 45455,
        std::array<std::uint32_t, 8>{31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000}};
    const auto lock = exiv2Lock();
    Exiv2::ExifData exif;
    if (const Exiv2::ByteOrder order = decodeExif(metadata.exif, exif);
        order != Exiv2::invalidByteOrder) {
        // The colour-space tag says sRGB (1) after a conversion; the DCF's Adobe RGB
        // marker "R03" would contradict it.
        setIfPresent(exif, "Exif.Photo.ColorSpace", 1);
        if (auto index = exif.findKey(Exiv2::ExifKey("Exif.Iop.InteroperabilityIndex"));
            index != exif.end())
            index->setValue("R98");
        metadata.exif = encodeExif(exif, order);
    }
    if (Exiv2::XmpData xmp; decodeXmp(metadata.xmp, xmp)) {
        setIfPresent(xmp, "Xmp.exif.ColorSpace", "1");
        eraseWithPrefix(xmp, "Xmp.photoshop.ICCProfile");
        metadata.xmp = encodeXmp(xmp);
    }
}

void embedPictureMetadata(const std::filesystem::path& file, const PictureMetadata& metadata) {
    const std::string extension = lowerExtension(file);
    const auto format = saveFormatForExtension(extension);
    if (!format)
        throw PictureError(detail::unknownExtensionMessage(extension));
    embedPictureMetadata(file, *format, metadata);
}

void embedPictureMetadata(const std::filesystem::path& file, SaveFormat format,
                          const PictureMetadata& metadata) {
    switch (format) {
    case SaveFormat::Png:
        // Written anew beside it and renamed over it, so the file is never half done.
        copyPngWithMetadata(file, file, metadata);
        return;
    case SaveFormat::WebpLossy:
    case SaveFormat::WebpLossless:
        if (!metadata.empty())
            detail::embedInWebP(file, metadata);
        return;
    case SaveFormat::Jpeg:
    case SaveFormat::Tiff:
        if (metadata.empty())
            return;
        try {
            embedWithExiv2(file, metadata);
        } catch (const PictureError&) {
            throw;
        } catch (const std::exception& error) {
            throw PictureError("Die Datei „" + file.string() +
                               "“ kann nicht geschrieben werden: " + error.what());
        }
        return;
    }
}

} // namespace skalora::imageio

#pragma GCC diagnostic pop
