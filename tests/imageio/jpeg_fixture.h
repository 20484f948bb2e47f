// JPEG files written with libjpeg at test time, for the tests of the readers, of the picture's
// metadata and of skalora-cli alike.
#pragma once

#include <cstdint>
#include <vector>

namespace skalora::test {

struct JpegOptions {
    int quality = 100; // so that flat areas come back nearly exact
    bool progressive = false;
    // Written in as many APP2 segments as it needs, as a camera writes it; none when empty.
    std::vector<std::uint8_t> iccProfile;
};

// `components` 3 (RGB), 1 (grey) or 4 (CMYK, stored as given with libjpeg's Adobe marker);
// `samples` holds the rows top-down, `components` bytes a pixel.
std::vector<std::uint8_t> makeJpeg(int width, int height, int components,
                                   const std::vector<std::uint8_t>& samples,
                                   const JpegOptions& options = {});

} // namespace skalora::test
