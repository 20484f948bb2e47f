// How much libpng may allocate at once while reading. libpng allocates a chunk's declared
// length (and an iCCP profile's declared size) before reading it, and png_set_chunk_malloc_max
// does not stop it for text chunks: a 4 KB file whose iTXt chunk claimed 1.7 GB cost 1.7 GB
// and most of a second before it was refused. Readers made here fail such an allocation as
// libpng fails any: the chunk is skipped, or the file refused.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <png.h>

namespace skalora::imageio::detail {

// Far above any real profile, EXIF, XMP or text chunk.
inline constexpr std::size_t kLargestPngChunk = std::size_t{64} << 20;

// What a bounded reader allows: kLargestPngChunk, and once `info` holds the header, the rows
// of its width too (libpng's row buffers, up to 8 bytes a pixel, two of them).
struct PngAllocationBound {
    png_infop info = nullptr;

    std::size_t largest(png_const_structrp png) const {
        const std::size_t width = info != nullptr ? png_get_image_width(png, info) : 0;
        return kLargestPngChunk + 16 * width;
    }
};

inline png_voidp boundedPngMalloc(png_structp png, png_alloc_size_t size) {
    const auto* bound = static_cast<const PngAllocationBound*>(png_get_mem_ptr(png));
    if (bound != nullptr && size > bound->largest(png))
        return nullptr;
    return std::malloc(size);
}

inline void boundedPngFree(png_structp, png_voidp block) {
    std::free(block);
}

// A read struct whose allocations stay within `bound`, which must outlive it.
inline png_structp createBoundedPngReader(png_voidp errorPointer, png_error_ptr onError,
                                          png_error_ptr onWarning, PngAllocationBound* bound) {
    return png_create_read_struct_2(PNG_LIBPNG_VER_STRING, errorPointer, onError, onWarning, bound,
                                    boundedPngMalloc, boundedPngFree);
}

} // namespace skalora::imageio::detail
