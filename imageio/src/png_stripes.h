// The picture data of a PNG (the zlib stream that its IDAT chunks carry) deflated in stripes of
// rows on several threads at once. Results reach hundreds of megapixels, and one thread of
// zlib was the longest step after the calculation. Each stripe is a run of deflate blocks that
// ends on a byte boundary (a sync flush), so the stripes put one after the other form one
// valid stream; their checksums combine into the stream's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace skalora::imageio::detail {

struct PngRows {
    int width = 0;
    int height = 0;
    const std::uint8_t* top = nullptr; // the top row
    std::ptrdiff_t stride = 0;         // byte distance between rows, negative for bottom-up
    bool bgra = false;                 // B, G, R, A in memory instead of R, G, B, A
    bool withoutAlpha = false;         // written as R, G, B: the alpha bytes are left out
};

// Whether every pixel's alpha is 255, looked at by `threads` at once (0: one per CPU the process
// may use).
bool everyPixelOpaque(const PngRows& rows, int threads);

// Hands the zlib stream to `emit` in order, in pieces of at most a few megabytes, and stops
// when `emit` returns false. `threads` deflate at once (0: one per CPU the process may use). Each
// row is filtered with the "up" filter (the first with none) and deflated at level 1 with
// run-length matching: on photographs the fastest and the smallest of the zlib settings tried
// (levels 1 to 6, each filter, default and filtered strategies); with matches one pixel back only,
// a stripe loses nothing by starting without the rows before it. Throws std::bad_alloc.
void deflatePngRows(const PngRows& rows, int threads,
                    const std::function<bool(const std::uint8_t*, std::size_t)>& emit);

} // namespace skalora::imageio::detail
