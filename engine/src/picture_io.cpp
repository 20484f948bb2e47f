#include "picture_io.h"

#include "thread_pool.h"

#include <mutex>
#include <system_error>

namespace skalora::engine {

namespace {

PictureIO systemPictureIO() {
    PictureIO io;
#ifdef SKALORA_HAVE_IMAGEIO
    io.read = [](const std::filesystem::path& file) { return imageio::readPicture(file); };
    io.writeBgraPng = [](const std::filesystem::path& file, int width, int height,
                         const std::uint8_t* bgra, std::ptrdiff_t stride) {
        // Remove an earlier result first: after a failed write no stale picture may remain.
        // Only a file or a link is an earlier result; anything else at the name (a FIFO, a
        // device, a folder) stays, and the writer refuses it.
        std::error_code ignored;
        const auto type = std::filesystem::symlink_status(file, ignored).type();
        if (type == std::filesystem::file_type::regular ||
            type == std::filesystem::file_type::symlink)
            std::filesystem::remove(file, ignored);
        // A clip whose every pixel is opaque (a source without alpha, whose alpha the script
        // carries along as 255) is written as RGB: the same pixels, a quarter fewer bytes.
        imageio::writePng(file, width, height, bgra, stride, imageio::ChannelOrder::Bgra,
                          enginePool().threadCount(), imageio::OpaqueAlpha::Drop);
    };
#else
    io.read = [](const std::filesystem::path&) -> imageio::Picture {
        throw imageio::PictureError("this build has no picture reader");
    };
    io.writeBgraPng = [](const std::filesystem::path&, int, int, const std::uint8_t*,
                         std::ptrdiff_t) {
        throw imageio::PictureError("this build has no picture writer");
    };
#endif
    return io;
}

PictureIO& current() {
    // Built on the first call, so use during static initialization works too.
    static PictureIO io = systemPictureIO();
    return io;
}

} // namespace

const PictureIO& pictureIO() {
    return current();
}

// The swap takes no lock and changes what references from pictureIO() see, so nothing may be using
// them meanwhile.
PictureIO setPictureIO(PictureIO io) {
    PictureIO previous = std::move(current());
    current() = std::move(io);
    return previous;
}

} // namespace skalora::engine
