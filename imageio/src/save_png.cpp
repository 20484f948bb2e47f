// The PNG side of saving: the tool's PNG read row by row through libpng, and PNG written row by
// row (for pictures that come from memory rather than from the tool's file). libpng reports
// errors by longjmp, so each libpng call runs in a small function that owns the setjmp and
// holds nothing with a destructor.
#include "messages.h"
#include "save_writers.h"
#include "skalora/imageio.h"

#include <csetjmp>
#include <cstdio>
#include <png.h>
#include <vector>

namespace skalora::imageio {
namespace {

// Replaces libpng's own error handler and drops its message. Control lands in the setjmp armed
// last, so a libpng call that can fail needs one armed in a function that has not yet returned.
[[noreturn]] void jumpOnError(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}
void ignoreWarning(png_structp, png_const_charp) {}

} // namespace

struct PngFileRows::Reader {
    std::FILE* file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    int width = 0;
    int height = 0;
    bool alpha = false;

    // Also runs when the PngFileRows constructor throws, since reader_ is complete by then. libpng
    // accepts null pointers here, so a half-built reader is released too.
    ~Reader() {
        png_destroy_read_struct(&png, &info, nullptr);
        if (file != nullptr) {
            std::fclose(file);
        }
    }

    // Reads the header and sets up every conversion to 8-bit RGBA. False for a damaged or
    // interlaced file: interlaced rows come complete only after the last pass, which would
    // need the whole picture.
    bool open() {
        if (setjmp(png_jmpbuf(png))) {
            return false;
        }
        png_init_io(png, file);
        // Lifts libpng's default limit of a million pixels a side to the format's own maximum,
        // 2^31 - 1, which still fits the int casts below.
        png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
        png_read_info(png, info);
        if (png_get_interlace_type(png, info) != PNG_INTERLACE_NONE) {
            return false;
        }
        const int colourType = png_get_color_type(png, info);
        // Taken from the file before the conversions, because afterwards each row has a fourth
        // byte. A tRNS chunk counts as alpha even when the colour type has none.
        alpha = (colourType & PNG_COLOR_MASK_ALPHA) != 0 ||
                png_get_valid(png, info, PNG_INFO_tRNS) != 0;
        // Turns palette entries into RGB, grey below 8 bits into 8 bits, and tRNS into an alpha
        // channel. The next call keeps the high byte of 16-bit samples: 0x12FF becomes 0x12.
        png_set_expand(png);
        png_set_strip_16(png);
        // Palette types carry the colour bit and are already expanded to RGB, so this applies to
        // grey and grey with alpha.
        if ((colourType & PNG_COLOR_MASK_COLOR) == 0) {
            png_set_gray_to_rgb(png);
        }
        // Adds an opaque fourth byte only where the picture has no alpha of its own.
        png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
        png_read_update_info(png, info);
        width = static_cast<int>(png_get_image_width(png, info));
        height = static_cast<int>(png_get_image_height(png, info));
        // Callers' buffers rely on this: a row 100 pixels wide must come to exactly 400 bytes, or
        // png_read_row would write some other amount.
        return png_get_rowbytes(png, info) == std::size_t(width) * 4;
    }

    bool readRow(std::uint8_t* rgba) {
        // Armed again for each row, since the jump buffer set in open() became invalid when open()
        // returned.
        if (setjmp(png_jmpbuf(png))) {
            return false;
        }
        png_read_row(png, rgba, nullptr);
        return true;
    }
};

PngFileRows::PngFileRows(const std::filesystem::path& file) : reader_(std::make_unique<Reader>()) {
    reader_->file = std::fopen(file.c_str(), "rbe");
    if (reader_->file == nullptr) {
        throw PictureError(detail::cannotOpenMessage(file, errno));
    }
    reader_->png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, jumpOnError, ignoreWarning);
    if (reader_->png != nullptr) {
        reader_->info = png_create_info_struct(reader_->png);
    }
    if (reader_->png == nullptr || reader_->info == nullptr) {
        throw std::bad_alloc();
    }
    if (!reader_->open()) {
        throw PictureError(detail::kInvalidPng);
    }
}

// Defined here because destroying the unique_ptr needs the complete Reader.
PngFileRows::~PngFileRows() = default;

int PngFileRows::width() const {
    return reader_->width;
}

int PngFileRows::height() const {
    return reader_->height;
}

bool PngFileRows::hasAlpha() const {
    return reader_->alpha;
}

// Rows come in file order from the top, and `rgba` must hold width() * 4 bytes.
void PngFileRows::readRow(std::uint8_t* rgba) {
    if (!reader_->readRow(rgba)) {
        throw PictureError(detail::kInvalidPng);
    }
}

} // namespace skalora::imageio

namespace skalora::imageio::detail {
namespace {

class PngWriter {
public:
    explicit PngWriter(PendingFile& file) : file_(file) {
        png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, jumpOnError, ignoreWarning);
        if (png_ != nullptr) {
            info_ = png_create_info_struct(png_);
        }
        if (png_ == nullptr || info_ == nullptr) {
            // A constructor that throws gets no destructor call, so whatever was created is
            // released by hand.
            png_destroy_write_struct(&png_, &info_);
            throw std::bad_alloc();
        }
    }
    ~PngWriter() { png_destroy_write_struct(&png_, &info_); }
    PngWriter(const PngWriter&) = delete;
    PngWriter& operator=(const PngWriter&) = delete;

    bool begin(int width, int height, bool alpha) {
        if (setjmp(png_jmpbuf(png_))) {
            return false;
        }
        png_set_write_fn(png_, this, writeBytes, nullptr);
        png_set_IHDR(png_, info_, png_uint_32(width), png_uint_32(height), 8,
                     alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png_, info_);
        if (!alpha) {
            // Input rows have four bytes a pixel regardless; for RGB files libpng drops the last,
            // so 10, 20, 30, 255 is stored as 10, 20, 30.
            png_set_filler(png_, 0, PNG_FILLER_AFTER);
        }
        return true;
    }
    bool row(const std::uint8_t* rgba) {
        if (setjmp(png_jmpbuf(png_))) {
            return false;
        }
        png_write_row(png_, rgba);
        return true;
    }
    bool end() {
        if (setjmp(png_jmpbuf(png_))) {
            return false;
        }
        png_write_end(png_, nullptr);
        return true;
    }
    int error() const { return error_; }

private:
    // Keeps the first errno value and discards later bytes. libpng is not told, so row() and end()
    // can return true after a failed write and callers must check error().
    static void writeBytes(png_structp png, png_bytep data, png_size_t size) {
        auto* self = static_cast<PngWriter*>(png_get_io_ptr(png));
        if (self->error_ == 0) {
            self->error_ = self->file_.write(data, size);
        }
    }

    PendingFile& file_;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
    int error_ = 0;
};

} // namespace

void writePngRows(RowSource& rows, PendingFile& file) {
    PngWriter writer(file);
    // Lives outside the functions that call setjmp, so a longjmp never skips its destructor.
    std::vector<std::uint8_t> row(std::size_t(rows.width()) * 4);
    bool ok = writer.begin(rows.width(), rows.height(), rows.hasAlpha());
    for (int y = 0; ok && y < rows.height() && writer.error() == 0; ++y) {
        rows.readRow(row.data());
        ok = writer.row(row.data());
    }
    ok = ok && writer.end();
    // Checked before `ok`, so that a system reason such as a full disk is reported in preference
    // to the general encoding message.
    if (writer.error() != 0) {
        file.fail(writer.error());
    }
    if (!ok) {
        failEncoding(file, "PNG");
    }
}

} // namespace skalora::imageio::detail
