// Every picture reader on arbitrary bytes. The first byte picks the extension, so one corpus
// covers all readers; each input is read both for its size and in full.
#include "skalora/imageio.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <span>

namespace {

constexpr const char* kExtensions[] = {"png", "jpg",  "bmp", "gif", "tif",
                                       "ico", "webp", "wmf", "emf"};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // EMF files go to the build's emf-to-svg, which lies in data/ rather than beside this
    // program; its conversion is fuzzed in one process by fuzz_emf_to_svg.
    setenv("SKALORA_DATA_DIR", SKALORA_FUZZ_DATA_DIR, 0);
    // Large enough for every real seed, small enough that a claimed size costs no time.
    skalora::imageio::setPictureByteLimit(std::uint64_t{4} << 20);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const char* extension = kExtensions[data[0] % std::size(kExtensions)];
    const std::span<const std::uint8_t> bytes(data + 1, size - 1);
    try {
        skalora::imageio::decodePictureSize(bytes, extension);
    } catch (const skalora::imageio::PictureError&) {
    }
    try {
        const auto picture = skalora::imageio::decodePicture(bytes, extension);
        if (picture.rgba.size() != std::size_t(picture.width) * std::size_t(picture.height) * 4) {
            __builtin_trap();
        }
    } catch (const skalora::imageio::PictureError&) {
    }
    return 0;
}
