/*
 * Compresses raw rows to a JPEG in memory through libjpeg's fixed call order: settings, start,
 * markers, scanlines, finish. A libjpeg error ends the process through the standard handler
 * instead of throwing.
 */
#include "jpeg_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>

namespace skalora::test {

std::vector<std::uint8_t> makeJpeg(int width, int height, int components,
                                   const std::vector<std::uint8_t>& samples,
                                   const JpegOptions& options) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // With a null buffer libjpeg allocates and grows the memory itself; the caller has to free it.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = components;
    info.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 4 ? JCS_CMYK : JCS_RGB;
    // Derives its defaults from in_color_space, so that is set before; quality and progression
    // come after, or they would be overwritten.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, options.quality, TRUE);
    if (options.progressive) {
        jpeg_simple_progression(&info);
    }
    jpeg_start_compress(&info, TRUE);
    if (!options.iccProfile.empty()) {
        // Markers must come after the start and before the first scanline.
        jpeg_write_icc_profile(&info, options.iccProfile.data(),
                               static_cast<unsigned>(options.iccProfile.size()));
    }
    while (info.next_scanline < info.image_height) {
        // Row 1 of a 3-pixel RGB picture starts at byte 1 * 3 * 3 = 9.
        JSAMPROW row = const_cast<JSAMPROW>(samples.data() +
                                            std::size_t{info.next_scanline} * width * components);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    // Only finishing makes buffer and size final.
    std::vector<std::uint8_t> out(buffer, buffer + size);
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return out;
}

} // namespace skalora::test
