// PNG through libpng. libpng reports errors by longjmp, so every libpng call runs inside a
// small function that owns the setjmp and nothing with a destructor.
#include "codecs.h"
#include "messages.h"
#include "png_limits.h"
#include "png_stripes.h"
#include "system_file.h"

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <png.h>
#include <zlib.h>

namespace skalora::imageio::detail {
namespace {

// libpng's own wording of a read error, kept for the report's details. A plain array: the
// jump that follows skips every destructor on its way.
struct ReadErrorText {
    char text[160] = {};
};

[[noreturn]] void jumpOnError(png_structp png, png_const_charp message) {
    if (auto* kept = static_cast<ReadErrorText*>(png_get_error_ptr(png)); kept != nullptr) {
        std::strncpy(kept->text, message != nullptr ? message : "", sizeof kept->text - 1);
    }
    png_longjmp(png, 1);
}
void ignoreWarning(png_structp, png_const_charp) {}

class PngReader {
public:
    explicit PngReader(Bytes bytes) : bytes_(bytes) {
        png_ = createBoundedPngReader(&errorText_, jumpOnError, ignoreWarning, &bound_);
        if (png_ != nullptr) {
            info_ = png_create_info_struct(png_);
            bound_.info = info_;
        }
        if (png_ == nullptr || info_ == nullptr) {
            throw std::bad_alloc();
        }
    }
    ~PngReader() { png_destroy_read_struct(&png_, &info_, nullptr); }
    PngReader(const PngReader&) = delete;
    PngReader& operator=(const PngReader&) = delete;

    // Reads the header up to the first picture data. libpng refuses sides beyond the
    // picture limit itself, as a second line behind the size check of the caller. Returns
    // false on a damaged header.
    bool readInfo() {
        if (setjmp(png_jmpbuf(png_))) {
            return false;
        }
        png_set_read_fn(png_, this, readFromMemory);
        const std::uint64_t maxSide = std::min<std::uint64_t>(
            {pictureByteLimit() / 4, detail::maxPictureSide, PNG_UINT_31_MAX});
        png_set_user_limits(png_, static_cast<png_uint_32>(maxSide),
                            static_cast<png_uint_32>(maxSide));
        png_read_info(png_, info_);
        width_ = png_get_image_width(png_, info_);
        height_ = png_get_image_height(png_, info_);
        return true;
    }

    // Sets up every conversion to 8-bit RGBA: palettes and tRNS expand to colour and alpha,
    // grey is copied to R, G and B, 16-bit samples keep their high byte, and no gamma is
    // applied. libpng allocates its row buffers here, so the size must have been checked.
    bool prepareRows() {
        if (setjmp(png_jmpbuf(png_))) {
            return false;
        }
        const int colourType = png_get_color_type(png_, info_);
        png_set_expand(png_);
        png_set_strip_16(png_);
        if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA) {
            png_set_gray_to_rgb(png_);
        }
        png_set_add_alpha(png_, 0xff, PNG_FILLER_AFTER);
        png_set_interlace_handling(png_);
        png_read_update_info(png_, info_);
        return png_get_rowbytes(png_, info_) == std::size_t{width_} * 4;
    }

    bool readRows(png_bytepp rows) {
        if (setjmp(png_jmpbuf(png_))) {
            return false;
        }
        png_read_image(png_, rows);
        png_read_end(png_, nullptr);
        return true;
    }

    png_uint_32 width() const { return width_; }
    png_uint_32 height() const { return height_; }
    // A damaged file, with libpng's words for what it found.
    PictureError damaged() const { return PictureError(kInvalidPng, errorText_.text); }

private:
    static void readFromMemory(png_structp png, png_bytep out, std::size_t count) {
        auto* self = static_cast<PngReader*>(png_get_io_ptr(png));
        if (count > self->bytes_.size() - self->offset_) {
            png_error(png, "truncated");
        }
        std::memcpy(out, self->bytes_.data() + self->offset_, count);
        self->offset_ += count;
    }

    Bytes bytes_;
    std::size_t offset_ = 0;
    ReadErrorText errorText_;
    PngAllocationBound bound_;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
    png_uint_32 width_ = 0;
    png_uint_32 height_ = 0;
};

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// The size as the header chunk states it, checked before libpng sees the file: libpng
// allocates for the declared size before its reading can fail. Sides beyond 2^31 - 1 are no
// PNG at all and are left for libpng to refuse as damaged.
void checkDeclaredSize(Bytes bytes) {
    if (bytes.size() < 24 ||
        !std::equal(std::begin(kSignature), std::end(kSignature), bytes.begin()) ||
        std::memcmp(bytes.data() + 12, "IHDR", 4) != 0) {
        return;
    }
    const std::uint32_t width = big32(bytes, 16);
    const std::uint32_t height = big32(bytes, 20);
    if (width <= PNG_UINT_31_MAX && height <= PNG_UINT_31_MAX) {
        checkPictureSize(width, height, kInvalidPng);
    }
}

void readPngHeader(PngReader& reader, Bytes bytes) {
    checkDeclaredSize(bytes);
    if (!reader.readInfo()) {
        throw reader.damaged();
    }
    checkPictureSize(reader.width(), reader.height(), kInvalidPng);
}

// libpng hands out its output in pieces of a few kilobytes; collecting them saves a system
// call per piece on pictures of hundreds of megabytes.
class PngWriter {
public:
    PngWriter(PendingFile& file) : file_(file) {
        png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, jumpOnError, ignoreWarning);
        if (png_ != nullptr) {
            info_ = png_create_info_struct(png_);
        }
        if (png_ == nullptr || info_ == nullptr) {
            throw std::bad_alloc();
        }
        buffer_.reserve(kBufferSize);
    }
    ~PngWriter() { png_destroy_write_struct(&png_, &info_); }
    PngWriter(const PngWriter&) = delete;
    PngWriter& operator=(const PngWriter&) = delete;

    bool write(int width, int height, const std::uint8_t* pixels, std::ptrdiff_t stride,
               ChannelOrder order, int threads, OpaqueAlpha opaqueAlpha) {
        PngRows rows;
        rows.width = width;
        rows.height = height;
        rows.top = pixels;
        rows.stride = stride;
        rows.bgra = order == ChannelOrder::Bgra;
        rows.withoutAlpha = opaqueAlpha == OpaqueAlpha::Drop && everyPixelOpaque(rows, threads);
        if (!writeHeader(width, height, rows.withoutAlpha)) {
            return false;
        }
        bool written = true;
        deflatePngRows(rows, threads, [&](const std::uint8_t* data, std::size_t size) {
            written = writeChunk("IDAT", data, size);
            return written;
        });
        if (!written || !writeChunk("IEND", nullptr, 0)) {
            return false;
        }
        flush();
        return error_ == 0;
    }

    int error() const { return error_ != 0 ? error_ : EIO; }

private:
    static constexpr std::size_t kBufferSize = 1 << 20;

    // The signature and the header chunk. The picture data are deflated apart from libpng
    // (see png_stripes.h), which then only frames them as chunks.
    bool writeHeader(int width, int height, bool withoutAlpha) {
        if (setjmp(png_jmpbuf(png_))) {
            return false;
        }
        png_set_write_fn(png_, this, writeToFile, flushToFile);
        png_set_IHDR(png_, info_, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height),
                     8, withoutAlpha ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png_, info_);
        return true;
    }

    bool writeChunk(const char* name, const std::uint8_t* data, std::size_t size) {
        if (setjmp(png_jmpbuf(png_))) {
            return false;
        }
        png_write_chunk(png_, reinterpret_cast<png_const_bytep>(name), data, size);
        return true;
    }

    static void writeToFile(png_structp png, png_bytep data, std::size_t count) {
        auto* self = static_cast<PngWriter*>(png_get_io_ptr(png));
        if (self->buffer_.size() + count > kBufferSize) {
            self->flush();
        }
        if (count >= kBufferSize) {
            self->store(self->file_.write(data, count));
        } else {
            self->buffer_.insert(self->buffer_.end(), data, data + count);
        }
        if (self->error_ != 0) {
            png_error(png, "write failed");
        }
    }

    static void flushToFile(png_structp) {}

    void flush() {
        store(file_.write(buffer_.data(), buffer_.size()));
        buffer_.clear();
    }

    void store(int error) {
        if (error_ == 0) {
            error_ = error;
        }
    }

    PendingFile& file_;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
    std::vector<std::uint8_t> buffer_;
    int error_ = 0;
};

} // namespace

Picture decodePng(Bytes bytes) {
    PngReader reader(bytes);
    readPngHeader(reader, bytes);
    if (!reader.prepareRows()) {
        throw reader.damaged();
    }
    Picture picture =
        allocatePicture(static_cast<int>(reader.width()), static_cast<int>(reader.height()));
    std::vector<png_bytep> rows(static_cast<std::size_t>(picture.height));
    const std::size_t rowBytes = static_cast<std::size_t>(picture.width) * 4;
    for (std::size_t y = 0; y < rows.size(); ++y) {
        rows[y] = picture.rgba.data() + y * rowBytes;
    }
    if (!reader.readRows(rows.data())) {
        throw reader.damaged();
    }
    return picture;
}

PictureSize pngSize(Bytes bytes) {
    PngReader reader(bytes);
    readPngHeader(reader, bytes);
    return {static_cast<int>(reader.width()), static_cast<int>(reader.height())};
}

} // namespace skalora::imageio::detail

namespace skalora::imageio {

void writePng(const std::filesystem::path& file, int width, int height, const std::uint8_t* pixels,
              std::ptrdiff_t stride, ChannelOrder order, int threads, OpaqueAlpha opaqueAlpha) {
    if (width <= 0 || height <= 0 || pixels == nullptr ||
        (stride < 0 ? -stride : stride) < std::ptrdiff_t{width} * 4) {
        throw PictureError(detail::cannotWriteMessage(file, EINVAL));
    }
    detail::PendingFile pending(file);
    detail::PngWriter writer(pending);
    if (!writer.write(width, height, pixels, stride, order, threads, opaqueAlpha)) {
        pending.fail(writer.error());
    }
    pending.commit();
}

} // namespace skalora::imageio
