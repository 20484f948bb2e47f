// JPEG through libjpeg-turbo. Its errors carry a message code, which is what the user sees
// ("JPEG-Fehler #<code>"). libjpeg reports errors by calling error_exit, which jumps back into
// the small function that made the call; those functions hold nothing with a destructor.
#include "codecs.h"
#include "messages.h"
#include "orientation.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <jerror.h>
#include <jpeglib.h>
#include <utility>
#include <vector>

namespace skalora::imageio::detail {
namespace {

struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    int code = 0;
    // libjpeg's own wording of the error, for the report's details.
    char message[JMSG_LENGTH_MAX] = {};
};

[[noreturn]] void jumpOnError(j_common_ptr info) {
    auto* errors = reinterpret_cast<ErrorManager*>(info->err);
    errors->code = errors->base.msg_code;
    errors->base.format_message(info, errors->message);
    std::longjmp(errors->jump, 1);
}

// Warnings are not printed. Compressed data that ends before the picture does is an error
// rather than a picture whose lower part is grey: the missing part would otherwise be enlarged
// as if it were real. The data ends either with the file (JWRN_JPEG_EOF) or at a marker that
// ends the scan (JWRN_HIT_MARKER): the end-of-image marker of a file cut short and closed
// again, or the next scan's start. Data that runs into a restart marker loses only the rest of
// that interval; the decoder carries on after it, as other readers do.
void onMessage(j_common_ptr info, int level) {
    const int code = info->err->msg_code;
    const auto restartMarkerHit = [&] {
        const int marker = reinterpret_cast<j_decompress_ptr>(info)->unread_marker;
        return marker >= JPEG_RST0 && marker <= JPEG_RST0 + 7;
    };
    const bool scanEndedEarly =
        code == JWRN_HIT_MARKER && info->is_decompressor && !restartMarkerHit();
    if (level < 0 && (code == JWRN_JPEG_EOF || scanEndedEarly)) {
        jumpOnError(info);
    }
}

// Rows decoded before the picture is allocated: a few rows of the widest picture are 4 MB.
constexpr JDIMENSION kFirstBandRows = 64;

class JpegReader {
public:
    explicit JpegReader(Bytes bytes) {
        info_.err = jpeg_std_error(&errors_.base);
        errors_.base.error_exit = jumpOnError;
        errors_.base.emit_message = onMessage;
        // jpeg_create_decompress (out of memory) and jpeg_mem_src (no bytes at all) report
        // failures by error_exit. A constructor that throws gets no destructor call, so the
        // decompressor is destroyed here.
        if (setjmp(errors_.jump)) {
            if (created_) {
                jpeg_destroy_decompress(&info_);
            }
            throw PictureError(jpegErrorMessage(errors_.code), errors_.message);
        }
        jpeg_create_decompress(&info_);
        created_ = true;
        info_.mem->max_memory_to_use = static_cast<long>(pictureByteLimit());
        jpeg_mem_src(&info_, bytes.data(), static_cast<unsigned long>(bytes.size()));
        jpeg_save_markers(&info_, JPEG_APP0 + 1, 0xffff);
    }
    ~JpegReader() {
        if (created_) {
            jpeg_destroy_decompress(&info_);
        }
    }
    JpegReader(const JpegReader&) = delete;
    JpegReader& operator=(const JpegReader&) = delete;

    bool readHeader() {
        if (setjmp(errors_.jump)) {
            return false;
        }
        jpeg_read_header(&info_, TRUE);
        return true;
    }

    // CMYK cannot be converted by the library; it is decoded as such (4 bytes a pixel, the
    // same room as RGBA) and converted in place afterwards. The first rows go into a small
    // buffer before `picture` is allocated, so a header that claims a huge size with almost
    // no data behind it is refused before the picture's memory is set aside and cleared.
    bool readRows(Picture& picture) {
        if (setjmp(errors_.jump)) {
            return false;
        }
        info_.out_color_space = isCmyk() ? JCS_CMYK : JCS_EXT_RGBA;
        jpeg_start_decompress(&info_);
        const std::size_t rowBytes = std::size_t{info_.output_width} * 4;
        const JDIMENSION bandRows = std::min(kFirstBandRows, info_.output_height);
        firstBand_.resize(rowBytes * bandRows);
        readScanlines(firstBand_.data(), rowBytes, bandRows);
        picture = allocatePicture(static_cast<int>(info_.output_width),
                                  static_cast<int>(info_.output_height));
        std::memcpy(picture.rgba.data(), firstBand_.data(), firstBand_.size());
        readScanlines(picture.rgba.data(), rowBytes, info_.output_height);
        jpeg_finish_decompress(&info_);
        return true;
    }

    // The camera's orientation from the first Exif block (APP1 segments also hold XMP).
    Orientation orientation() const {
        for (jpeg_saved_marker_ptr marker = info_.marker_list; marker != nullptr;
             marker = marker->next) {
            const Bytes data(marker->data, marker->data_length);
            if (marker->marker == JPEG_APP0 + 1 && data.size() >= 6 &&
                std::memcmp(data.data(), "Exif\0\0", 6) == 0) {
                return exifOrientation(data);
            }
        }
        return kAsStored;
    }

    bool isCmyk() const {
        return info_.jpeg_color_space == JCS_CMYK || info_.jpeg_color_space == JCS_YCCK;
    }
    bool invertedCmyk() const { return info_.saw_Adobe_marker != 0; }
    int code() const { return errors_.code; }
    // The error as the user sees it, with libjpeg's own words as its details.
    PictureError error() const {
        return PictureError(jpegErrorMessage(errors_.code), errors_.message);
    }
    JDIMENSION width() const { return info_.image_width; }
    JDIMENSION height() const { return info_.image_height; }

private:
    // Rows up to `end` into `pixels`, which holds the picture from its top row.
    void readScanlines(std::uint8_t* pixels, std::size_t rowBytes, JDIMENSION end) {
        while (info_.output_scanline < end) {
            JSAMPROW rows[8];
            const JDIMENSION first = info_.output_scanline;
            JDIMENSION count = 0;
            for (; count < 8 && first + count < end; ++count) {
                rows[count] = pixels + (first + count) * rowBytes;
            }
            jpeg_read_scanlines(&info_, rows, count);
        }
    }

    jpeg_decompress_struct info_{};
    ErrorManager errors_{};
    std::vector<std::uint8_t> firstBand_; // a member: libjpeg's errors jump past locals
    bool created_ = false;
};

// Adobe's CMYK JPEGs store the inks inverted, which most CMYK files are.
void cmykToRgba(std::uint8_t* pixels, std::size_t count, bool inverted) {
    for (std::size_t i = 0; i < count; ++i, pixels += 4) {
        unsigned c = pixels[0], m = pixels[1], y = pixels[2], k = pixels[3];
        if (!inverted) {
            c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
        }
        pixels[0] = static_cast<std::uint8_t>((c * k + 127) / 255);
        pixels[1] = static_cast<std::uint8_t>((m * k + 127) / 255);
        pixels[2] = static_cast<std::uint8_t>((y * k + 127) / 255);
        pixels[3] = 255;
    }
}

void readJpegHeader(JpegReader& reader) {
    if (!reader.readHeader()) {
        throw reader.error();
    }
    checkPictureSize(reader.width(), reader.height(), jpegErrorMessage(JERR_EMPTY_IMAGE));
}

} // namespace

Picture decodeJpeg(Bytes bytes) {
    JpegReader reader(bytes);
    readJpegHeader(reader);
    // Read before decoding: finishing the decompression frees the saved segments.
    const Orientation orientation = reader.orientation();
    Picture picture;
    if (!reader.readRows(picture)) {
        throw reader.error();
    }
    if (reader.isCmyk()) {
        cmykToRgba(picture.rgba.data(), picture.rgba.size() / 4, reader.invertedCmyk());
    }
    return orient(std::move(picture), orientation);
}

PictureSize jpegSize(Bytes bytes) {
    JpegReader reader(bytes);
    readJpegHeader(reader);
    return orientedSize({static_cast<int>(reader.width()), static_cast<int>(reader.height())},
                        reader.orientation());
}

} // namespace skalora::imageio::detail
