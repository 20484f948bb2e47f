// Which format a name gets, each format's limits, and the one road every save takes: checked,
// written under a temporary name, embedded, put on the disk, renamed.
#include "messages.h"
#include "save_writers.h"
#include "skalora/imageio.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <fcntl.h>
#include <unistd.h>

namespace skalora::imageio {
namespace {

// Looks up each format's name, file extension and side limit in one fixed table, which the message
// and check functions share. saveResult sends a PNG target through a plain copy and hands any
// other format to saveRows, which refuses a picture that is too large before it picks an encoder.
// Both paths fill a PendingFile and meet in putInPlace, where metadata is embedded before the
// flush and the commit. Apart from that constant table nothing is kept between calls.
struct FormatRow {
    SaveFormat format;
    std::string_view name;
    std::string_view extension;
    // The longest side the format or its library holds.
    std::int64_t longestSide;
};

// PNG's sides are 31-bit; TIFF switches to its 64-bit variant where the classic one would
// overflow, so both are bounded only by what the pipe tool can make.
constexpr std::int64_t unbounded = 0x7fffffff;
// Rows are found by their format value, so their order is free. The two WebP rows differ in that
// value alone: both variants share a name, an extension and a limit.
constexpr std::array<FormatRow, 5> formats{{
    {SaveFormat::Png, "PNG", "png", unbounded},
    {SaveFormat::Jpeg, "JPEG", "jpg", 65500},
    {SaveFormat::WebpLossy, "WebP", "webp", 16383},
    {SaveFormat::WebpLossless, "WebP", "webp", 16383},
    {SaveFormat::Tiff, "TIFF", "tif", unbounded},
}};

// The search result is dereferenced without a comparison with end(), so a new SaveFormat value
// needs its row in the table first. The reference stays valid because the table has static
// storage.
const FormatRow& rowOf(SaveFormat format) {
    return *std::find_if(formats.begin(), formats.end(),
                         [format](const FormatRow& row) { return row.format == format; });
}

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold for bytes outside ASCII.
std::string lowerCase(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

// The order matters: embedding changes the file's bytes, so it has to come before the flush, and
// the flush before the commit, or the target name could stand for data not yet on the disk. An
// empty embed function skips the first step.
void putInPlace(detail::PendingFile& pending, SaveFormat format, const EmbedStep& embed) {
    if (embed) {
        embed(pending.temporaryPath(), format);
    }
    if (const int error = pending.flushByName()) {
        pending.fail(error);
    }
    pending.commit();
}

void copyAsItIs(const std::filesystem::path& toolPng, const std::filesystem::path& target,
                const EmbedStep& embed) {
    const int from = ::open(toolPng.c_str(), O_RDONLY | O_CLOEXEC);
    if (from < 0) {
        throw PictureError(detail::cannotOpenMessage(toolPng, errno));
    }
    // Closes the descriptor on every way out, exceptions included. It is declared before the
    // pending file and so is destroyed after it.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{from};
    detail::PendingFile pending(target);
    if (const int error = pending.copyFrom(from)) {
        pending.fail(error);
    }
    putInPlace(pending, SaveFormat::Png, embed);
}

} // namespace

// Expects the extension without its dot, in any case: "JPG" gives Jpeg, while ".jpg" and an empty
// text give nullopt. The losslessWebp flag matters for "webp" alone.
std::optional<SaveFormat> saveFormatForExtension(std::string_view extension, bool losslessWebp) {
    const std::string lower = lowerCase(extension);
    if (lower == "png") {
        return SaveFormat::Png;
    }
    if (lower == "jpg" || lower == "jpeg") {
        return SaveFormat::Jpeg;
    }
    if (lower == "webp") {
        return losslessWebp ? SaveFormat::WebpLossless : SaveFormat::WebpLossy;
    }
    if (lower == "tif" || lower == "tiff") {
        return SaveFormat::Tiff;
    }
    return std::nullopt;
}

std::string_view saveExtension(SaveFormat format) {
    return rowOf(format).extension;
}

std::string_view saveFormatName(SaveFormat format) {
    return rowOf(format).name;
}

bool saveFormatHasQuality(SaveFormat format) {
    return format == SaveFormat::Jpeg || format == SaveFormat::WebpLossy;
}

std::string unwritableExtensionMessage(std::string_view extension) {
    const std::string named = extension.empty() ? std::string("Dateien ohne Endung")
                                                : "„." + std::string(extension) + "“-Dateien";
    return "Skalora speichert keine " + named +
           "; möglich sind .png, .jpg, .jpeg, .webp, .tif und .tiff.";
}

std::optional<std::string> saveSizeProblem(SaveFormat format, std::int64_t width,
                                           std::int64_t height) {
    const FormatRow& row = rowOf(format);
    // Each side is compared on its own and the limit itself is allowed: a WebP of 16383 x 16383
    // passes, one of 16384 x 10 does not.
    if (width <= row.longestSide && height <= row.longestSide) {
        return std::nullopt;
    }
    const std::string side = std::to_string(row.longestSide);
    return std::string(row.name) + " speichert höchstens " + side + " x " + side +
           " Pixel; das Ergebnis hat " + std::to_string(width) + " x " + std::to_string(height) +
           " Pixel.";
}

std::optional<std::string> saveMemoryProblem(SaveFormat format, std::int64_t width,
                                             std::int64_t height, std::uint64_t availableBytes) {
    // A factor of 0 makes the need 0, so PNG, JPEG and TIFF are never refused here.
    const std::uint64_t bytesPerPixel = format == SaveFormat::WebpLossless ? 20
                                        : format == SaveFormat::WebpLossy  ? 7
                                                                           : 0;
    // Widened before multiplying: 16383 x 16383 at 20 bytes is 5368053780, more than 32 bits hold.
    const std::uint64_t needed = std::uint64_t(width) * std::uint64_t(height) * bytesPerPixel;
    // Zero available bytes counts as an unknown amount and lets the save go on.
    if (availableBytes == 0 || needed <= availableBytes) {
        return std::nullopt;
    }
    const auto gibibytes = [](std::uint64_t bytes) {
        // Rounds to the nearest tenth by adding half a GiB before the shift: 2000000000 bytes give
        // 19 tenths, shown as "1,9".
        const std::uint64_t tenths = (bytes * 10 + (std::uint64_t{1} << 29)) >> 30;
        return std::to_string(tenths / 10) + "," + std::to_string(tenths % 10);
    };
    return std::string("Für ") +
           (format == SaveFormat::WebpLossless ? "verlustfreies WebP" : "WebP") +
           " reicht der Arbeitsspeicher nicht: das Ergebnis braucht etwa " + gibibytes(needed) +
           " GiB, frei sind " + gibibytes(availableBytes) + " GiB.";
}

void saveRows(RowSource& rows, const std::filesystem::path& target, const SaveSettings& settings,
              const EmbedStep& embed) {
    // Both checks come before the pending file is made and before a row is read, so a refused
    // picture costs no encoding.
    if (const auto problem = saveSizeProblem(settings.format, rows.width(), rows.height())) {
        throw PictureError(*problem);
    }
    if (const auto problem = saveMemoryProblem(settings.format, rows.width(), rows.height(),
                                               availableMemoryBytes())) {
        throw PictureError(*problem);
    }
    // A quality out of range is moved to the nearest limit instead of being refused.
    const int quality = std::clamp(settings.quality, lowestSaveQuality, highestSaveQuality);
    detail::PendingFile pending(target);
    switch (settings.format) {
    case SaveFormat::Png:
        detail::writePngRows(rows, pending);
        break;
    case SaveFormat::Jpeg:
        detail::writeJpegRows(rows, pending, quality);
        break;
    case SaveFormat::WebpLossy:
    case SaveFormat::WebpLossless:
        detail::writeWebpRows(rows, pending, quality, settings.format == SaveFormat::WebpLossless);
        break;
    case SaveFormat::Tiff:
        detail::writeTiffRows(rows, pending);
        break;
    }
    putInPlace(pending, settings.format, embed);
}

void saveResult(const std::filesystem::path& toolPng, const std::filesystem::path& target,
                const SaveSettings& settings, const EmbedStep& embed) {
    // The copy never decodes the picture, so neither the size and memory checks nor the quality
    // setting apply to it.
    if (settings.format == SaveFormat::Png) {
        copyAsItIs(toolPng, target, embed);
        return;
    }
    PngFileRows rows(toolPng);
    saveRows(rows, target, settings, embed);
}

} // namespace skalora::imageio

namespace skalora::imageio::detail {

void failEncoding(const PendingFile& file, std::string_view format) {
    // Names the target, not the temporary path, since that is the name the user chose.
    throw PictureError("Die Datei „" + file.target().string() + "“ kann nicht als " +
                       std::string(format) + " geschrieben werden.");
}

} // namespace skalora::imageio::detail
