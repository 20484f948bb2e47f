/*
 * Chooses a codec by the file name's extension alone, without looking at the content, and hands it
 * the bytes. The entry points for paths and for bytes in memory resolve the extension through the
 * same table, then share one dispatcher for pixels and one for sizes. For a path, an unknown
 * extension is refused before the file is mapped. The size check and the allocation at the end
 * serve the codecs, which run them in that order.
 */
#include "codecs.h"
#include "messages.h"
#include "system_file.h"

#include <algorithm>
#include <limits>
#include <optional>

namespace skalora::imageio {
namespace {

// The text after the last dot of the file name, as the user wrote it. A name that starts
// with a dot (".png") has that text as its extension too.
std::string extensionOf(const std::filesystem::path& file) {
    const std::string name = file.filename().string();
    // "photo.JPG" gives "JPG"; "photo" and "photo." both give an empty text, which matches no
    // table entry.
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string{} : name.substr(dot + 1);
}

std::string asciiLower(std::string_view text) {
    std::string lower(text);
    // Only A to Z change, whatever the locale, so the bytes of UTF-8 letters pass through
    // untouched.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; });
    return lower;
}

enum class Format { Png, Jpeg, Bmp, Gif, Tiff, Ico, WebP, Wmf, Emf };

std::optional<Format> findFormat(std::string_view extension) {
    struct Entry {
        std::string_view extension;
        Format format;
    };
    // Entries must be lower case: only the searched text is lowered before the comparison.
    static constexpr Entry table[] = {
        {"png", Format::Png},   {"jpg", Format::Jpeg}, {"jpeg", Format::Jpeg}, {"bmp", Format::Bmp},
        {"gif", Format::Gif},   {"tif", Format::Tiff}, {"tiff", Format::Tiff}, {"ico", Format::Ico},
        {"webp", Format::WebP}, {"wmf", Format::Wmf},  {"emf", Format::Emf},
    };
    const std::string lower = asciiLower(extension);
    for (const Entry& entry : table) {
        if (entry.extension == lower) {
            return entry.format;
        }
    }
    return std::nullopt;
}

Format formatFor(std::string_view extension) {
    if (const std::optional<Format> format = findFormat(extension)) {
        return *format;
    }
    throw PictureError(detail::unknownExtensionMessage(extension));
}

Picture decode(detail::Bytes bytes, Format format) {
    switch (format) {
    case Format::Png:
        return detail::decodePng(bytes);
    case Format::Jpeg:
        return detail::decodeJpeg(bytes);
    case Format::Bmp:
        return detail::decodeBmp(bytes);
    case Format::Gif:
        return detail::decodeGif(bytes);
    case Format::Tiff:
        return detail::decodeTiff(bytes);
    case Format::Ico:
        return detail::decodeIco(bytes);
    case Format::WebP:
        return detail::decodeWebP(bytes);
    case Format::Wmf:
        return detail::decodeWmf(bytes);
    case Format::Emf:
        return detail::decodeEmf(bytes);
    }
    throw PictureError(detail::kUnsupportedFormat);
}

PictureSize sizeOf(detail::Bytes bytes, Format format) {
    switch (format) {
    case Format::Png:
        return detail::pngSize(bytes);
    case Format::Jpeg:
        return detail::jpegSize(bytes);
    case Format::Bmp:
        return detail::bmpSize(bytes);
    case Format::Tiff:
        return detail::tiffSize(bytes);
    case Format::Ico:
        return detail::icoSize(bytes);
    case Format::WebP:
        return detail::webPSize(bytes);
    case Format::Wmf:
        return detail::wmfSize(bytes);
    case Format::Emf:
        return detail::emfSize(bytes);
    // A GIF's size comes from a full decode, so it costs the picture's memory and fails on damaged
    // picture data.
    case Format::Gif:
        break;
    }
    const Picture picture = decode(bytes, format);
    return {picture.width, picture.height};
}

} // namespace

Picture readPicture(const std::filesystem::path& file) {
    const Format format = formatFor(extensionOf(file));
    // The codecs read from this mapping while they decode, so it must stay in scope until decode
    // returns.
    const detail::MappedFile mapped(file);
    return decode(mapped.bytes(), format);
}

PictureSize readPictureSize(const std::filesystem::path& file) {
    const Format format = formatFor(extensionOf(file));
    const detail::MappedFile mapped(file);
    return sizeOf(mapped.bytes(), format);
}

// Judges the name only: the file need not exist, and true does not promise that it decodes.
bool hasReaderFor(const std::filesystem::path& file) {
    return findFormat(extensionOf(file)).has_value();
}

// The extension comes without its dot: ".png" would match nothing and throw.
Picture decodePicture(std::span<const std::uint8_t> bytes, std::string_view extension) {
    return decode(bytes, formatFor(extension));
}

PictureSize decodePictureSize(std::span<const std::uint8_t> bytes, std::string_view extension) {
    return sizeOf(bytes, formatFor(extension));
}

namespace detail {

void checkPictureSize(std::int64_t width, std::int64_t height, const std::string& invalidMessage) {
    if (width <= 0 || height <= 0) {
        throw PictureError(invalidMessage);
    }
    const auto limit = pictureByteLimit();
    // Four bytes a pixel: a limit of 4,000,000 bytes admits 1000 x 1000 but not 1001 x 1000. The
    // sides are tested first, so the product is formed only from bounded values.
    if (width > maxPictureSide || height > maxPictureSide ||
        static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > limit / 4) {
        throw PictureError(tooLargeMessage(width, height, limit));
    }
}

Picture allocatePicture(int width, int height) {
    Picture picture;
    picture.width = width;
    picture.height = height;
    // Widened before multiplying, since 30000 x 30000 x 4 exceeds an int. The new bytes are zero,
    // thus transparent, which the GIF reader relies on for pixels its frame leaves out.
    picture.rgba.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    return picture;
}

} // namespace detail
} // namespace skalora::imageio
