/*
 * Reads the colour profile from a WebP and puts new metadata into a WebP file at container level,
 * without decoding the picture. Both paths open a mux over existing bytes. The writing path sets
 * chunks, assembles the whole file in memory, then writes, flushes and commits it in that order.
 */
#include "webp_metadata.h"

#include "messages.h"
#include "skalora/imageio.h"
#include "system_file.h"

#include <cerrno>
#include <memory>
#include <webp/mux.h>

namespace skalora::imageio::detail {
namespace {

struct MuxDeleter {
    void operator()(WebPMux* mux) const { WebPMuxDelete(mux); }
};
using Mux = std::unique_ptr<WebPMux, MuxDeleter>;

// Copy flag 0 makes the mux borrow the bytes, so they must outlive it. The result is null when
// they cannot be parsed.
Mux openMux(std::span<const std::uint8_t> bytes) {
    const WebPData data{bytes.data(), bytes.size()};
    return Mux(WebPMuxCreate(&data, 0));
}

bool setChunk(WebPMux* mux, const char* name, const std::uint8_t* bytes, std::size_t size) {
    const WebPData data{bytes, size};
    return WebPMuxSetChunk(mux, name, &data, 1) == WEBP_MUX_OK;
}

} // namespace

std::vector<std::uint8_t> readWebPProfile(std::span<const std::uint8_t> webp) {
    const Mux mux = openMux(webp);
    WebPData chunk{};
    if (!mux || WebPMuxGetChunk(mux.get(), "ICCP", &chunk) != WEBP_MUX_OK)
        return {};
    // The chunk points into memory the mux refers to, so the profile is copied out.
    return {chunk.bytes, chunk.bytes + chunk.size};
}

void embedInWebP(const std::filesystem::path& file, const PictureMetadata& metadata) {
    // Declared outside the block so the result survives when the mux, then the mapping it borrows
    // from, are released before writing starts.
    std::vector<std::uint8_t> assembled;
    {
        const MappedFile original(file);
        const Mux mux = openMux(original.bytes());
        if (!mux)
            throw PictureError(kInvalidWebP);
        const std::vector<std::uint8_t> profile = iccProfileFor(metadata.colour);
        const auto& xmp = metadata.xmp;
        // An empty item skips its call, so a chunk already in the file stays.
        const bool set =
            (profile.empty() || setChunk(mux.get(), "ICCP", profile.data(), profile.size())) &&
            (metadata.exif.empty() ||
             setChunk(mux.get(), "EXIF", metadata.exif.data(), metadata.exif.size())) &&
            (xmp.empty() ||
             setChunk(mux.get(), "XMP ", reinterpret_cast<const std::uint8_t*>(xmp.data()),
                      xmp.size()));
        WebPData out{};
        if (!set || WebPMuxAssemble(mux.get(), &out) != WEBP_MUX_OK)
            throw PictureError(cannotWriteMessage(file, EINVAL));
        assembled.assign(out.bytes, out.bytes + out.size);
        // The library allocated this buffer, and the mux does not free it.
        WebPDataClear(&out);
    }
    PendingFile pending(file);
    if (const int error = pending.write(assembled.data(), assembled.size()))
        pending.fail(error);
    if (const int error = pending.flush())
        pending.fail(error);
    pending.commit();
}

} // namespace skalora::imageio::detail
