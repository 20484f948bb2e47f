// libpng reports errors by longjmp, so every libpng call runs inside a small function that
// owns the setjmp and nothing with a destructor.
#include "png_metadata_chunks.h"

#include "messages.h"
#include "png_limits.h"
#include "skalora/imageio.h"
#include "system_file.h"
#include "write_all.h"

#include <array>
#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <fcntl.h>
#include <png.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace skalora::imageio::detail {
namespace {

[[noreturn]] void jumpOnError(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}
void ignoreWarning(png_structp, png_const_charp) {}

struct MemoryInput {
    std::span<const std::uint8_t> bytes;
    std::size_t offset = 0;
};

void readFromMemory(png_structp png, png_bytep out, std::size_t count) {
    auto* input = static_cast<MemoryInput*>(png_get_io_ptr(png));
    if (count > input->bytes.size() - input->offset)
        png_error(png, "truncated");
    std::memcpy(out, input->bytes.data() + input->offset, count);
    input->offset += count;
}

// Reads the chunks before the picture data; false when libpng finds the file damaged.
bool readColourChunks(png_structp png, png_infop info, MemoryInput& input, PictureColour& colour) {
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_read_fn(png, &input, readFromMemory);
    // Only the chunks are wanted here: the pixel size is the picture reader's business.
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_set_option(png, PNG_SKIP_sRGB_CHECK_PROFILE, PNG_OPTION_ON);
    png_set_benign_errors(png, 1);
    png_read_info(png, info);
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profileSize = 0;
    if (png_get_iCCP(png, info, &name, &compression, &profile, &profileSize) != 0) {
        colour.iccProfile.assign(profile, profile + profileSize);
        return true;
    }
    int intent = 0;
    if (png_get_sRGB(png, info, &intent) != 0)
        colour.pngChunks.srgbIntent = intent;
    png_fixed_point gamma = 0;
    if (png_get_gAMA_fixed(png, info, &gamma) != 0 && gamma > 0)
        colour.pngChunks.gamma = std::uint32_t(gamma);
    std::array<png_fixed_point, 8> c{};
    if (png_get_cHRM_fixed(png, info, &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &c[6], &c[7]) !=
        0) {
        std::array<std::uint32_t, 8> chromaticities{};
        for (std::size_t i = 0; i < c.size(); ++i)
            chromaticities[i] = std::uint32_t(std::max<png_fixed_point>(c[i], 0));
        colour.pngChunks.chromaticities = chromaticities;
    }
    return true;
}

std::uint32_t big32(const std::uint8_t* bytes) {
    return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 |
           std::uint32_t(bytes[2]) << 8 | bytes[3];
}

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// Reads exactly `size` bytes at `offset`, or returns the errno value (EINVAL when the file
// ends first).
int readExactly(int fd, std::uint64_t offset, std::uint8_t* into, std::size_t size) {
    while (size > 0) {
        const ssize_t got = ::pread(fd, into, size, off_t(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return errno;
        if (got == 0)
            return EINVAL;
        into += got;
        offset += std::uint64_t(got);
        size -= std::size_t(got);
    }
    return 0;
}

// Copies `length` bytes from `offset` of `from` to the current position of `to`; the kernel
// moves them without their passing through this process where it can.
int copyRange(int from, std::uint64_t offset, std::uint64_t length, int to) {
    while (length > 0) {
        loff_t in = loff_t(offset);
        const ssize_t copied = ::copy_file_range(
            from, &in, to, nullptr, std::size_t(std::min<std::uint64_t>(length, 1u << 30)), 0);
        if (copied > 0) {
            offset += std::uint64_t(copied);
            length -= std::uint64_t(copied);
            continue;
        }
        if (copied < 0 && errno == EINTR)
            continue;
        if (copied == 0)
            return EINVAL;
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
            return errno;
        break;
    }
    std::vector<std::uint8_t> buffer(std::size_t(std::min<std::uint64_t>(length, 1u << 20)));
    while (length > 0) {
        const std::size_t part = std::size_t(std::min<std::uint64_t>(length, buffer.size()));
        if (const int error = readExactly(from, offset, buffer.data(), part))
            return error;
        if (const int error = writeAll(to, buffer.data(), part))
            return error;
        offset += part;
        length -= part;
    }
    return 0;
}

struct Chunk {
    std::uint64_t offset = 0; // of its length field
    std::uint32_t length = 0; // of its data
    std::array<char, 4> type{};

    std::uint64_t end() const { return offset + 12 + length; }
    bool is(std::string_view name) const { return std::string_view(type.data(), 4) == name; }
};

// The source's header: what libpng needs to write the same IHDR (and PLTE) again.
struct PngHeader {
    std::array<std::uint8_t, 13> ihdr{};
    std::vector<std::uint8_t> palette;
};

const char* const kXmpKeyword = "XML:com.adobe.xmp";

// Text chunks whose keyword names metadata that the copy writes anew or strips: XMP, and
// the raw profiles other programs (ImageMagick, Exiv2) keep EXIF, IPTC and XMP in.
bool isMetadataText(int fd, const Chunk& chunk) {
    std::array<std::uint8_t, 24> keyword{};
    const std::size_t size = std::min<std::size_t>(chunk.length, keyword.size());
    if (readExactly(fd, chunk.offset + 8, keyword.data(), size) != 0)
        return false;
    const std::string_view text(reinterpret_cast<const char*>(keyword.data()), size);
    const auto startsWith = [&](std::string_view prefix) {
        return text.substr(0, prefix.size()) == prefix &&
               (text.size() == prefix.size() || text[prefix.size()] == '\0');
    };
    return startsWith(kXmpKeyword) || startsWith("Raw profile type exif") ||
           startsWith("Raw profile type APP1") || startsWith("Raw profile type iptc") ||
           startsWith("Raw profile type xmp");
}

bool isReplaced(int fd, const Chunk& chunk, bool palette) {
    if (chunk.is("IHDR") || chunk.is("iCCP") || chunk.is("sRGB") || chunk.is("gAMA") ||
        chunk.is("cHRM") || chunk.is("eXIf") || (palette && chunk.is("PLTE")))
        return true;
    if (chunk.is("iTXt") || chunk.is("tEXt") || chunk.is("zTXt"))
        return isMetadataText(fd, chunk);
    return false;
}

struct MemoryOutput {
    std::vector<std::uint8_t> bytes;
};

void writeToMemory(png_structp png, png_bytep data, std::size_t count) {
    auto* output = static_cast<MemoryOutput*>(png_get_io_ptr(png));
    output->bytes.insert(output->bytes.end(), data, data + count);
}
void flushNothing(png_structp) {}

void setColour(png_structp png, png_infop info, const PictureColour& colour) {
    if (const std::vector<std::uint8_t> profile = iccProfileFor(colour);
        !colour.iccProfile.empty() && !profile.empty()) {
        png_set_iCCP(png, info, "ICC Profile", PNG_COMPRESSION_TYPE_BASE, profile.data(),
                     png_uint_32(profile.size()));
        return;
    }
    const PngColourChunks& chunks = colour.pngChunks;
    if (chunks.srgbIntent)
        png_set_sRGB(png, info, *chunks.srgbIntent);
    if (chunks.gamma)
        png_set_gAMA_fixed(png, info, png_fixed_point(*chunks.gamma));
    if (const auto& c = chunks.chromaticities)
        png_set_cHRM_fixed(png, info, png_fixed_point((*c)[0]), png_fixed_point((*c)[1]),
                           png_fixed_point((*c)[2]), png_fixed_point((*c)[3]),
                           png_fixed_point((*c)[4]), png_fixed_point((*c)[5]),
                           png_fixed_point((*c)[6]), png_fixed_point((*c)[7]));
}

// The signature, IHDR (and PLTE) and the metadata chunks as libpng writes them, so that
// their framing, compression and checks are libpng's own.
bool writeHead(png_structp png, png_infop info, MemoryOutput& output, const PngHeader& header,
               const PictureMetadata& metadata) {
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_write_fn(png, &output, writeToMemory, flushNothing);
    png_set_option(png, PNG_SKIP_sRGB_CHECK_PROFILE, PNG_OPTION_ON);
    // A profile libpng finds fault with is left out with a warning rather than failing the
    // save: the pixels matter more.
    png_set_benign_errors(png, 1);
    const std::uint8_t* ihdr = header.ihdr.data();
    png_set_IHDR(png, info, big32(ihdr), big32(ihdr + 4), ihdr[8], ihdr[9], ihdr[12], ihdr[10],
                 ihdr[11]);
    if (!header.palette.empty())
        png_set_PLTE(png, info, reinterpret_cast<png_const_colorp>(header.palette.data()),
                     int(header.palette.size() / 3));
    setColour(png, info, metadata.colour);
    if (!metadata.exif.empty())
        png_set_eXIf_1(png, info, png_uint_32(metadata.exif.size()),
                       const_cast<png_bytep>(metadata.exif.data()));
    png_text xmp{};
    if (!metadata.xmp.empty()) {
        xmp.compression = PNG_ITXT_COMPRESSION_NONE;
        xmp.key = const_cast<png_charp>(kXmpKeyword);
        xmp.text = const_cast<png_charp>(metadata.xmp.c_str());
        xmp.itxt_length = metadata.xmp.size();
        xmp.lang = const_cast<png_charp>("");
        xmp.lang_key = const_cast<png_charp>("");
        png_set_text(png, info, &xmp, 1);
    }
    png_write_info(png, info);
    return true;
}

std::vector<std::uint8_t> headChunks(const PngHeader& header, const PictureMetadata& metadata) {
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, jumpOnError, ignoreWarning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        throw std::bad_alloc();
    }
    MemoryOutput output;
    const bool written = writeHead(png, info, output, header, metadata);
    png_destroy_write_struct(&png, &info);
    if (!written)
        throw PictureError(kInvalidPng);
    return std::move(output.bytes);
}

// Walks the source's chunks by their length fields, never reading their data but for the
// header, the palette and text keywords. Returns 0, the errno value of a failed read, or
// EINVAL for a file that is no PNG.
int walkChunks(int fd, PngHeader& header, std::vector<Chunk>& kept) {
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return errno;
    const auto fileSize = std::uint64_t(status.st_size);
    std::uint8_t signature[8];
    if (const int error = readExactly(fd, 0, signature, sizeof signature))
        return error;
    if (std::memcmp(signature, kSignature, sizeof signature) != 0)
        return EINVAL;
    bool palette = false;
    for (std::uint64_t offset = 8;;) {
        std::uint8_t head[8];
        if (const int error = readExactly(fd, offset, head, sizeof head))
            return error;
        Chunk chunk;
        chunk.offset = offset;
        chunk.length = big32(head);
        std::memcpy(chunk.type.data(), head + 4, 4);
        if (chunk.length > PNG_UINT_31_MAX || chunk.end() > fileSize)
            return EINVAL;
        const bool first = offset == 8;
        if (first != chunk.is("IHDR"))
            return EINVAL;
        if (first) {
            if (chunk.length != 13)
                return EINVAL;
            if (const int error = readExactly(fd, offset + 8, header.ihdr.data(), 13))
                return error;
            palette = header.ihdr[9] == PNG_COLOR_TYPE_PALETTE;
        } else if (palette && chunk.is("PLTE")) {
            header.palette.resize(chunk.length);
            if (const int error = readExactly(fd, offset + 8, header.palette.data(), chunk.length))
                return error;
        }
        if (!isReplaced(fd, chunk, palette))
            kept.push_back(chunk);
        offset = chunk.end();
        if (chunk.is("IEND"))
            return 0;
    }
}

} // namespace

PictureColour readPngColour(std::span<const std::uint8_t> png) {
    // Only the chunks before the picture data are read: no rows to allow for.
    PngAllocationBound bound;
    png_structp reader = createBoundedPngReader(nullptr, jumpOnError, ignoreWarning, &bound);
    png_infop info = reader != nullptr ? png_create_info_struct(reader) : nullptr;
    if (info == nullptr) {
        png_destroy_read_struct(&reader, nullptr, nullptr);
        throw std::bad_alloc();
    }
    MemoryInput input{png};
    PictureColour colour;
    if (!readColourChunks(reader, info, input, colour))
        colour = {};
    png_destroy_read_struct(&reader, &info, nullptr);
    return colour;
}

} // namespace skalora::imageio::detail

namespace skalora::imageio {

int copyPngWithMetadata(int sourceFd, int targetFd, const PictureMetadata& metadata) {
    detail::PngHeader header;
    std::vector<detail::Chunk> kept;
    if (const int error = detail::walkChunks(sourceFd, header, kept)) {
        if (error == EINVAL)
            throw PictureError(detail::kInvalidPng);
        return error;
    }
    const std::vector<std::uint8_t> head = detail::headChunks(header, metadata);
    if (const int error = detail::writeAll(targetFd, head.data(), head.size()))
        return error;
    // Neighbouring chunks go in one copy: the picture data are one run of IDAT chunks.
    for (std::size_t i = 0; i < kept.size();) {
        std::size_t last = i;
        while (last + 1 < kept.size() && kept[last + 1].offset == kept[last].end())
            ++last;
        const std::uint64_t from = kept[i].offset;
        if (const int error = detail::copyRange(sourceFd, from, kept[last].end() - from, targetFd))
            return error;
        i = last + 1;
    }
    return 0;
}

void copyPngWithMetadata(const std::filesystem::path& source, const std::filesystem::path& target,
                         const PictureMetadata& metadata) {
    const int from = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (from < 0)
        throw PictureError(detail::cannotOpenMessage(source, errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{from};
    detail::PendingFile pending(target);
    if (const int error = copyPngWithMetadata(from, pending.descriptor(), metadata))
        pending.fail(error);
    if (const int error = pending.flush())
        pending.fail(error);
    pending.commit();
}

} // namespace skalora::imageio
