// WebP through libwebp. Its encoder takes the whole picture, so the rows are gathered into the
// encoder's own ARGB buffer (4 bytes a pixel, nothing in between); the side limit of 16383
// keeps that below 1 GiB. The encoded bytes go to the file as the encoder makes them.
#include "save_writers.h"

#include <new>
#include <vector>
#include <webp/encode.h>

namespace skalora::imageio::detail {
namespace {

struct Output {
    PendingFile* file;
    int error = 0;
};

int writeOut(const std::uint8_t* data, std::size_t size, const WebPPicture* picture) {
    auto* output = static_cast<Output*>(picture->custom_ptr);
    if (output->error == 0) {
        output->error = output->file->write(data, size);
    }
    return output->error == 0 ? 1 : 0;
}

class EncoderPicture {
public:
    EncoderPicture() {
        if (WebPPictureInit(&picture_) == 0) {
            throw std::bad_alloc();
        }
    }
    ~EncoderPicture() { WebPPictureFree(&picture_); }
    EncoderPicture(const EncoderPicture&) = delete;
    EncoderPicture& operator=(const EncoderPicture&) = delete;
    WebPPicture& get() { return picture_; }

private:
    WebPPicture picture_{};
};

void fillArgb(RowSource& rows, WebPPicture& picture) {
    std::vector<std::uint8_t> rgba(std::size_t(rows.width()) * 4);
    for (int y = 0; y < rows.height(); ++y) {
        rows.readRow(rgba.data());
        std::uint32_t* argb = picture.argb + std::ptrdiff_t(y) * picture.argb_stride;
        for (int x = 0; x < rows.width(); ++x) {
            const std::uint8_t* p = &rgba[std::size_t(x) * 4];
            argb[x] = std::uint32_t{p[3]} << 24 | std::uint32_t{p[0]} << 16 |
                      std::uint32_t{p[1]} << 8 | p[2];
        }
    }
}

} // namespace

void writeWebpRows(RowSource& rows, PendingFile& file, int quality, bool lossless) {
    WebPConfig config;
    if (WebPConfigInit(&config) == 0) {
        throw std::bad_alloc();
    }
    config.lossless = lossless ? 1 : 0;
    // Lossless keeps what it says, also the colour under fully transparent pixels.
    config.exact = lossless ? 1 : 0;
    if (!lossless) {
        config.quality = float(quality);
    }
    config.thread_level = 1;

    EncoderPicture encoder;
    WebPPicture& picture = encoder.get();
    picture.use_argb = 1;
    picture.width = rows.width();
    picture.height = rows.height();
    if (WebPPictureAlloc(&picture) == 0) {
        throw std::bad_alloc();
    }
    fillArgb(rows, picture);

    Output output{&file};
    picture.writer = writeOut;
    picture.custom_ptr = &output;
    const bool ok = WebPEncode(&config, &picture) != 0;
    if (output.error != 0) {
        file.fail(output.error);
    }
    if (picture.error_code == VP8_ENC_ERROR_OUT_OF_MEMORY) {
        throw std::bad_alloc();
    }
    if (!ok) {
        failEncoding(file, "WebP");
    }
}

} // namespace skalora::imageio::detail
