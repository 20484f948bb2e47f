// The metadata of arbitrary bytes, as a source picture of each format carrying metadata: read,
// fitted to a result, turned into a profile, and put into a PNG as a save puts it. The first
// byte picks the extension, so one corpus covers all formats.
#include "skalora/PictureMetadata.h"
#include "skalora/imageio.h"

#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <iterator>
#include <span>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kExtensions[] = {"png", "jpg", "tif", "webp"};

int toolPng = -1;
int nowhere = -1;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A tool's PNG of 2 x 2 pixels that every input's metadata is saved with.
    const auto file = std::filesystem::temp_directory_path() /
                      ("skalora-fuzz-metadata-" + std::to_string(::getpid()) + ".png");
    const std::vector<std::uint8_t> pixels(16, 200);
    skalora::imageio::writePng(file, 2, 2, pixels.data(), 8);
    toolPng = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    std::filesystem::remove(file);
    nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const char* extension = kExtensions[data[0] % std::size(kExtensions)];
    try {
        skalora::imageio::PictureMetadata metadata =
            skalora::imageio::readPictureMetadata(std::span(data + 1, size - 1), extension);
        skalora::imageio::prepareForResult(metadata, 2, 2);
        skalora::imageio::iccProfileFor(metadata.colour);
        const skalora::imageio::SrgbRows toSrgb(metadata.colour);
        std::uint8_t pixel[4] = {10, 128, 250, 255};
        toSrgb.convert(pixel, 1, 4);
        skalora::imageio::copyPngWithMetadata(toolPng, nowhere, metadata);
        skalora::imageio::markAsSrgb(metadata);
    } catch (const skalora::imageio::PictureError&) {
    }
    return 0;
}
