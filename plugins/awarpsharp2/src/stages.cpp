#include "kernels.h"
#include "skalora/awarpsharp2/awarpsharp2.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace skalora::awarp {
namespace {

// The vertical blur walks the plane in strips of columns. Wide strips keep the per-row work
// small; about eight of them let a few threads share the plane evenly.
constexpr int32_t kMinStripWidth = 256;
constexpr int32_t kStripsPerPlane = 8;

int32_t StripWidth(int32_t width) {
    const int32_t even_share = (width + kStripsPerPlane - 1) / kStripsPerPlane;
    return std::max(kMinStripWidth, (even_share + 63) / 64 * 64);
}

using BlurFn = void (*)(const uint8_t* const*, uint8_t*, int32_t);

bool IsEmpty(const Plane& p) {
    return p.width <= 0 || p.height <= 0;
}

const RowKernels& KernelsOf(const Exec& exec) {
    return KernelsFor(exec.kernels == KernelChoice::ScalarReference);
}

// Copies `count` samples into buffer[pad .. pad + count) and repeats the end samples into the
// `pad` places on either side.
void PadRow(const uint8_t* row, int32_t count, int pad, uint8_t* buffer) {
    std::memset(buffer, row[0], pad);
    std::memcpy(buffer + pad, row, count);
    std::memset(buffer + pad + count, row[count - 1], pad);
}

// Pictures narrower than three columns have no inner column to copy the border from; there
// every column is computed with its missing neighbours replaced by the column itself.
void EdgeMaskNarrowRow(const uint8_t* up, const uint8_t* mid, const uint8_t* down, uint8_t* out,
                       int32_t width, int thresh) {
    uint8_t padded[3][4];
    PadRow(up, width, 1, padded[0]);
    PadRow(mid, width, 1, padded[1]);
    PadRow(down, width, 1, padded[2]);
    uint8_t result[4];
    EdgeMaskRowScalar(padded[0], padded[1], padded[2], result, 1, width + 1, thresh);
    std::memcpy(out, result + 1, width);
}

void BlurRows(const Plane& mask, int radius, BlurFn blur, const Exec& exec) {
    const int32_t w = mask.width;
    exec.parallel_for(mask.height, [&](int32_t begin, int32_t end) {
        std::vector<uint8_t> padded(w + 2 * radius);
        const uint8_t* taps[kWideTaps];
        for (int k = 0; k <= 2 * radius; ++k) {
            taps[k] = padded.data() + k;
        }
        for (int32_t y = begin; y < end; ++y) {
            uint8_t* row = mask.Row(y);
            PadRow(row, w, radius, padded.data());
            blur(taps, row, w);
        }
    });
}

// Filters the columns in place, strip by strip, walking down the rows. The rows above the
// current one are already overwritten, so their original values are kept in a small ring.
void BlurColumns(const Plane& mask, int radius, bool one_sided_borders, BlurFn blur,
                 const Exec& exec) {
    const int32_t w = mask.width;
    const int32_t h = mask.height;
    const int32_t strip_width = StripWidth(w);
    const int32_t strips = (w + strip_width - 1) / strip_width;
    const int ring_rows = radius + 1;
    exec.parallel_for(strips, [&](int32_t begin, int32_t end) {
        std::vector<uint8_t> ring(static_cast<size_t>(ring_rows) * strip_width);
        const uint8_t* taps[kWideTaps];
        for (int32_t strip = begin; strip < end; ++strip) {
            const int32_t x0 = strip * strip_width;
            const int32_t count = std::min(strip_width, w - x0);
            for (int32_t y = 0; y < h; ++y) {
                uint8_t* row = mask.Row(y) + x0;
                uint8_t* saved = ring.data() + (y % ring_rows) * strip_width;
                std::memcpy(saved, row, count);
                auto original_row = [&](int32_t r) -> const uint8_t* {
                    if (r > y) {
                        return mask.Row(r) + x0;
                    }
                    return ring.data() + (r % ring_rows) * strip_width;
                };
                taps[radius] = saved;
                for (int k = 1; k <= radius; ++k) {
                    int32_t up = y - k;
                    int32_t down = y + k;
                    // Near the top and bottom the window looks only inwards: the outer taps
                    // mirror the inner ones.
                    if (one_sided_borders && y < radius) {
                        up = y + k;
                    } else if (one_sided_borders && y >= h - radius) {
                        down = y - k;
                    }
                    taps[radius - k] = original_row(std::clamp(up, 0, h - 1));
                    taps[radius + k] = original_row(std::clamp(down, 0, h - 1));
                }
                blur(taps, row, count);
            }
        }
    });
}

// A tap row of the vertical filter at row y: the row itself inside the plane, the inner side
// mirrored onto the outer one near the top and bottom for the one-sided window.
int32_t TapRow(int32_t y, int k, int radius, bool one_sided_borders, int32_t h) {
    int32_t r = y + k;
    if (one_sided_borders && y < radius) {
        r = y + std::abs(k);
    } else if (one_sided_borders && y >= h - radius) {
        r = y - std::abs(k);
    }
    return std::clamp(r, 0, h - 1);
}

// One whole pass in a single sweep: each band of rows filters its rows into a small ring and
// writes the column filter of the ring straight back. The few rows just outside each band are
// saved first, since the neighbouring band overwrites them.
void BlurPassInBands(const Plane& mask, int radius, bool one_sided_borders, BlurFn blur,
                     const Exec& exec) {
    const int32_t w = mask.width;
    const int32_t h = mask.height;
    const int32_t band_rows = std::max<int32_t>(64, (h + 31) / 32);
    const int32_t bands = (h + band_rows - 1) / band_rows;
    const size_t halo_rows = 2 * static_cast<size_t>(radius);
    std::vector<uint8_t> halo(static_cast<size_t>(bands) * halo_rows * w);
    auto halo_row = [&](int32_t band, int32_t r) {
        const int32_t r0 = band * band_rows;
        const size_t slot = r < r0 ? static_cast<size_t>(r - (r0 - radius))
                                   : static_cast<size_t>(radius + r - (r0 + band_rows));
        return halo.data() + (static_cast<size_t>(band) * halo_rows + slot) * w;
    };
    auto band_end = [&](int32_t band) { return std::min(h, (band + 1) * band_rows); };

    exec.parallel_for(bands, [&](int32_t begin, int32_t end) {
        for (int32_t band = begin; band < end; ++band) {
            const int32_t r0 = band * band_rows;
            const int32_t r1 = band_end(band);
            for (int32_t r = std::max(r0 - radius, 0); r < r0; ++r) {
                std::memcpy(halo_row(band, r), mask.Row(r), w);
            }
            for (int32_t r = r1; r < std::min(r1 + radius, h); ++r) {
                std::memcpy(halo_row(band, r), mask.Row(r), w);
            }
        }
    });

    const int ring_rows = 2 * radius + 1;
    exec.parallel_for(bands, [&](int32_t begin, int32_t end) {
        std::vector<uint8_t> padded(w + 2 * radius);
        std::vector<uint8_t> ring(static_cast<size_t>(ring_rows) * w);
        const uint8_t* row_taps[kWideTaps];
        const uint8_t* column_taps[kWideTaps];
        for (int k = 0; k <= 2 * radius; ++k) {
            row_taps[k] = padded.data() + k;
        }
        auto ring_row = [&](int32_t r) {
            return ring.data() + static_cast<size_t>(r % ring_rows) * w;
        };
        for (int32_t band = begin; band < end; ++band) {
            const int32_t r0 = band * band_rows;
            const int32_t r1 = band_end(band);
            auto filter_row = [&](int32_t r) {
                const uint8_t* original = r >= r0 && r < r1 ? mask.Row(r) : halo_row(band, r);
                PadRow(original, w, radius, padded.data());
                blur(row_taps, ring_row(r), w);
            };
            int32_t next = std::max(r0 - radius, 0);
            for (int32_t y = r0; y < r1; ++y) {
                for (const int32_t last = std::min(y + radius, h - 1); next <= last; ++next) {
                    filter_row(next);
                }
                for (int k = -radius; k <= radius; ++k) {
                    column_taps[radius + k] = ring_row(TapRow(y, k, radius, one_sided_borders, h));
                }
                blur(column_taps, mask.Row(y), w);
            }
        }
    });
}

} // namespace

ParallelFor SerialFor() {
    return [](int32_t count, const RangeBody& body) {
        if (count > 0) {
            body(0, count);
        }
    };
}

void EdgeMask(const Plane& src, const Plane& mask, int thresh, const Exec& exec) {
    if (IsEmpty(src)) {
        return;
    }
    const RowKernels& kernels = KernelsOf(exec);
    const int32_t w = src.width;
    const int32_t h = src.height;
    exec.parallel_for(h, [&](int32_t begin, int32_t end) {
        for (int32_t y = begin; y < end; ++y) {
            const uint8_t* up = src.Row(std::max(y - 1, 0));
            const uint8_t* mid = src.Row(y);
            const uint8_t* down = src.Row(std::min(y + 1, h - 1));
            uint8_t* out = mask.Row(y);
            if (w < 3) {
                EdgeMaskNarrowRow(up, mid, down, out, w, thresh);
                continue;
            }
            kernels.edge_mask_row(up, mid, down, out, 1, w - 1, thresh);
            out[0] = out[1];
            out[w - 1] = out[w - 2];
        }
    });
}

void BlurMask(const Plane& mask, int type, int64_t passes, const Exec& exec) {
    if (IsEmpty(mask)) {
        return;
    }
    const RowKernels& kernels = KernelsOf(exec);
    const bool wide = type == 0;
    const int radius = wide ? kWideRadius : kNarrowRadius;
    const BlurFn blur = wide ? kernels.blur_wide : kernels.blur_narrow;
    // The reference runs the two directions as separate sweeps, as the filter is defined;
    // the fast path fuses them.
    const bool reference = exec.kernels == KernelChoice::ScalarReference;
    for (int64_t pass = 0; pass < passes; ++pass) {
        if (reference) {
            BlurRows(mask, radius, blur, exec);
            BlurColumns(mask, radius, wide, blur, exec);
        } else {
            BlurPassInBands(mask, radius, wide, blur, exec);
        }
    }
}

void Warp(const Plane* src, const Plane* dst, int plane_count, const Plane& mask, int depth,
          const Exec& exec) {
    if (IsEmpty(mask)) {
        return;
    }
    const RowKernels& kernels = KernelsOf(exec);
    const int32_t h = mask.height;
    exec.parallel_for(h, [&](int32_t begin, int32_t end) {
        WarpRowJob job{};
        job.width = mask.width;
        job.height = h;
        job.depth = depth;
        job.plane_count = plane_count;
        for (int p = 0; p < plane_count; ++p) {
            job.src[p] = src[p].data;
            job.src_stride[p] = src[p].stride;
        }
        for (int32_t y = begin; y < end; ++y) {
            job.y = y;
            job.mask_above = mask.Row(std::max(y - 1, 0));
            job.mask_row = mask.Row(y);
            job.mask_below = mask.Row(std::min(y + 1, h - 1));
            for (int p = 0; p < plane_count; ++p) {
                job.dst_row[p] = dst[p].Row(y);
            }
            kernels.warp_row(job);
        }
    });
}

} // namespace skalora::awarp
