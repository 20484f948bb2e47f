// JPEG through libjpeg-turbo, one row at a time. libjpeg reports errors by calling error_exit,
// which jumps back into the small function that made the call; those functions hold nothing
// with a destructor.
#include "messages.h"
#include "save_writers.h"

#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>
#include <vector>

namespace skalora::imageio::detail {
namespace {

struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

[[noreturn]] void jumpOnError(j_common_ptr info) {
    std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}
void ignoreMessage(j_common_ptr, int) {}

// Hands libjpeg's output to the pending file in blocks; the first failed write is kept and
// the rest of the output dropped, so the caller reports the system's reason.
struct Destination {
    jpeg_destination_mgr base;
    PendingFile* file;
    std::vector<JOCTET> buffer = std::vector<JOCTET>(std::size_t{1} << 16);
    int error = 0;

    void put(std::size_t size) {
        if (error == 0) {
            error = file->write(buffer.data(), size);
        }
        base.next_output_byte = buffer.data();
        base.free_in_buffer = buffer.size();
    }
    static Destination& of(j_compress_ptr info) {
        return *static_cast<Destination*>(info->client_data);
    }
    static void start(j_compress_ptr info) { of(info).put(0); }
    static boolean emptied(j_compress_ptr info) {
        Destination& self = of(info);
        self.put(self.buffer.size());
        return TRUE;
    }
    static void finish(j_compress_ptr info) {
        Destination& self = of(info);
        self.put(self.buffer.size() - self.base.free_in_buffer);
    }
};

// Full-resolution chroma from this quality up: at high qualities halved colour detail is what
// shows first, along coloured edges, and the enlarged edges are the point of the result.
constexpr int fullChromaFrom = 90;

// Alpha laid on white: JPEG has no alpha, and white is what a page behind the picture shows.
void layOnWhite(const std::uint8_t* rgba, std::uint8_t* rgb, int width) {
    for (int x = 0; x < width; ++x, rgba += 4, rgb += 3) {
        const unsigned alpha = rgba[3];
        for (int c = 0; c < 3; ++c) {
            rgb[c] = static_cast<std::uint8_t>((rgba[c] * alpha + 255 * (255 - alpha) + 127) / 255);
        }
    }
}

class JpegWriter {
public:
    explicit JpegWriter(PendingFile& file) {
        info_.err = jpeg_std_error(&errors_.base);
        errors_.base.error_exit = jumpOnError;
        errors_.base.emit_message = ignoreMessage;
        destination_.file = &file;
        destination_.base.init_destination = Destination::start;
        destination_.base.empty_output_buffer = Destination::emptied;
        destination_.base.term_destination = Destination::finish;
    }
    ~JpegWriter() { jpeg_destroy_compress(&info_); }
    JpegWriter(const JpegWriter&) = delete;
    JpegWriter& operator=(const JpegWriter&) = delete;

    bool begin(int width, int height, int quality) {
        if (setjmp(errors_.jump)) {
            return false;
        }
        jpeg_create_compress(&info_);
        info_.client_data = &destination_;
        info_.dest = &destination_.base;
        info_.image_width = JDIMENSION(width);
        info_.image_height = JDIMENSION(height);
        info_.input_components = 3;
        info_.in_color_space = JCS_RGB;
        jpeg_set_defaults(&info_);
        jpeg_set_quality(&info_, quality, TRUE);
        if (quality >= fullChromaFrom) {
            for (int c = 0; c < info_.num_components; ++c) {
                info_.comp_info[c].h_samp_factor = 1;
                info_.comp_info[c].v_samp_factor = 1;
            }
        }
        // No optimised Huffman tables: they need a second pass, for which libjpeg keeps the
        // coefficients of the whole picture (6 bytes a pixel), and save only a few percent.
        info_.optimize_coding = FALSE;
        jpeg_start_compress(&info_, TRUE);
        return true;
    }
    bool row(std::uint8_t* rgb) {
        if (setjmp(errors_.jump)) {
            return false;
        }
        JSAMPROW rows[1] = {rgb};
        jpeg_write_scanlines(&info_, rows, 1);
        return true;
    }
    bool end() {
        if (setjmp(errors_.jump)) {
            return false;
        }
        jpeg_finish_compress(&info_);
        return true;
    }
    int error() const { return destination_.error; }

private:
    jpeg_compress_struct info_{};
    ErrorManager errors_{};
    Destination destination_{};
};

} // namespace

void writeJpegRows(RowSource& rows, PendingFile& file, int quality) {
    JpegWriter writer(file);
    std::vector<std::uint8_t> rgba(std::size_t(rows.width()) * 4);
    std::vector<std::uint8_t> rgb(std::size_t(rows.width()) * 3);
    bool ok = writer.begin(rows.width(), rows.height(), quality);
    for (int y = 0; ok && y < rows.height() && writer.error() == 0; ++y) {
        rows.readRow(rgba.data());
        layOnWhite(rgba.data(), rgb.data(), rows.width());
        ok = writer.row(rgb.data());
    }
    ok = ok && writer.end();
    if (writer.error() != 0) {
        file.fail(writer.error());
    }
    if (!ok) {
        failEncoding(file, "JPEG");
    }
}

} // namespace skalora::imageio::detail
