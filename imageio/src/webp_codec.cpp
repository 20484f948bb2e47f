// WebP through libwebp. An animated file gives its first frame, composed on its canvas.
#include "codecs.h"
#include "messages.h"
#include "orientation.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>
#include <webp/decode.h>
#include <webp/demux.h>

namespace skalora::imageio::detail {
namespace {

WebPBitstreamFeatures featuresOf(Bytes bytes) {
    WebPBitstreamFeatures features{};
    if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK) {
        throw PictureError(kInvalidWebP);
    }
    return features;
}

// libwebp reads the picture data only while it decodes, so a header can claim thousands of
// rows with a few bytes behind it. Decoding the top rows into a small buffer first finds
// such a file out before the whole picture is allocated.
bool topRowsDecode(Bytes bytes, int width, int height) {
    constexpr int kRows = 16;
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) {
        return false;
    }
    const int rows = std::min(height, kRows);
    std::vector<std::uint8_t> band(static_cast<std::size_t>(width) * 4 * rows);
    config.options.use_cropping = 1;
    config.options.crop_width = width;
    config.options.crop_height = rows;
    config.output.colorspace = MODE_RGBA;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = band.data();
    config.output.u.RGBA.stride = width * 4;
    config.output.u.RGBA.size = band.size();
    const bool ok = WebPDecode(bytes.data(), bytes.size(), &config) == VP8_STATUS_OK;
    WebPFreeDecBuffer(&config.output);
    return ok;
}

// The animation decoder clears its whole canvas before it decodes the first frame, so that
// frame's top rows are tried first, as for a still picture.
bool firstFrameStarts(Bytes bytes) {
    const WebPData data{bytes.data(), bytes.size()};
    WebPDemuxer* demuxer = WebPDemux(&data);
    if (demuxer == nullptr) {
        return false;
    }
    WebPIterator frame{};
    bool starts = false;
    if (WebPDemuxGetFrame(demuxer, 1, &frame)) {
        starts = topRowsDecode(Bytes(frame.fragment.bytes, frame.fragment.size), frame.width,
                               frame.height);
        WebPDemuxReleaseIterator(&frame);
    }
    WebPDemuxDelete(demuxer);
    return starts;
}

Picture firstFrame(Bytes bytes) {
    if (!firstFrameStarts(bytes)) {
        throw PictureError(kInvalidWebP);
    }
    const WebPData data{bytes.data(), bytes.size()};
    WebPAnimDecoderOptions options{};
    if (!WebPAnimDecoderOptionsInit(&options)) {
        throw PictureError(kInvalidWebP);
    }
    options.color_mode = MODE_RGBA;
    options.use_threads = 0;
    WebPAnimDecoder* decoder = WebPAnimDecoderNew(&data, &options);
    if (decoder == nullptr) {
        throw PictureError(kInvalidWebP);
    }
    struct Deleter {
        WebPAnimDecoder* decoder;
        ~Deleter() { WebPAnimDecoderDelete(decoder); }
    } deleter{decoder};
    WebPAnimInfo info{};
    if (!WebPAnimDecoderGetInfo(decoder, &info)) {
        throw PictureError(kInvalidWebP);
    }
    checkPictureSize(info.canvas_width, info.canvas_height, kInvalidWebP);
    std::uint8_t* canvas = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(decoder, &canvas, &timestamp) || canvas == nullptr) {
        throw PictureError(kInvalidWebP);
    }
    Picture picture =
        allocatePicture(static_cast<int>(info.canvas_width), static_cast<int>(info.canvas_height));
    std::memcpy(picture.rgba.data(), canvas, picture.rgba.size());
    return picture;
}

// The orientation from the extended format's Exif chunk.
Orientation orientationOf(Bytes bytes) {
    const WebPData data{bytes.data(), bytes.size()};
    WebPDemuxer* demuxer = WebPDemux(&data);
    if (demuxer == nullptr) {
        return kAsStored;
    }
    Orientation orientation = kAsStored;
    WebPChunkIterator chunk{};
    if ((WebPDemuxGetI(demuxer, WEBP_FF_FORMAT_FLAGS) & EXIF_FLAG) != 0 &&
        WebPDemuxGetChunk(demuxer, "EXIF", 1, &chunk)) {
        orientation = exifOrientation(Bytes(chunk.chunk.bytes, chunk.chunk.size));
        WebPDemuxReleaseChunkIterator(&chunk);
    }
    WebPDemuxDelete(demuxer);
    return orientation;
}

Picture decodeStill(Bytes bytes, const WebPBitstreamFeatures& features) {
    if (!topRowsDecode(bytes, features.width, features.height)) {
        throw PictureError(kInvalidWebP);
    }
    Picture picture = allocatePicture(features.width, features.height);
    const int stride = picture.width * 4;
    if (WebPDecodeRGBAInto(bytes.data(), bytes.size(), picture.rgba.data(), picture.rgba.size(),
                           stride) == nullptr) {
        throw PictureError(kInvalidWebP);
    }
    return picture;
}

} // namespace

Picture decodeWebP(Bytes bytes) {
    const WebPBitstreamFeatures features = featuresOf(bytes);
    // The animation decoder allocates its canvas at once, so the size is checked first.
    checkPictureSize(features.width, features.height, kInvalidWebP);
    Picture picture = features.has_animation ? firstFrame(bytes) : decodeStill(bytes, features);
    return orient(std::move(picture), orientationOf(bytes));
}

PictureSize webPSize(Bytes bytes) {
    const WebPBitstreamFeatures features = featuresOf(bytes);
    checkPictureSize(features.width, features.height, kInvalidWebP);
    return orientedSize({features.width, features.height}, orientationOf(bytes));
}

} // namespace skalora::imageio::detail
