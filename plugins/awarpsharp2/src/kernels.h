// Row kernels shared by the stage drivers: one plain C++ set (the reference) and one SIMD set
// per instruction set, chosen at run time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace skalora::awarp {

inline constexpr int kWideRadius = 6;   // blur type 0
inline constexpr int kNarrowRadius = 2; // blur type 1
inline constexpr int kWideTaps = 2 * kWideRadius + 1;
inline constexpr int kNarrowTaps = 2 * kNarrowRadius + 1;

// One output row of the warp. All source planes share the displacement field of `mask_*`.
struct WarpRowJob {
    const uint8_t* mask_above;
    const uint8_t* mask_row;
    const uint8_t* mask_below;
    int32_t width;
    int32_t height;
    int32_t y;
    int32_t depth;
    int32_t plane_count;
    const uint8_t* src[3]; // plane origins
    ptrdiff_t src_stride[3];
    uint8_t* dst_row[3];
};

struct RowKernels {
    // Edge mask of columns [begin, end) of one row, 1 <= begin and end <= width - 1, from the
    // rows above, at and below it.
    void (*edge_mask_row)(const uint8_t* up, const uint8_t* mid, const uint8_t* down, uint8_t* out,
                          int32_t begin, int32_t end, int thresh);
    // out[i] = blur of taps[0][i] ... taps[12][i] (offsets -6..6; taps[6] is the centre). A
    // one-sided border window is the same formula with mirrored taps.
    void (*blur_wide)(const uint8_t* const* taps, uint8_t* out, int32_t count);
    // The same for radius 2, taps[0..4], centre taps[2].
    void (*blur_narrow)(const uint8_t* const* taps, uint8_t* out, int32_t count);
    void (*warp_row)(const WarpRowJob& job);
};

const RowKernels& ScalarKernels();
const RowKernels& FastKernels();

inline const RowKernels& KernelsFor(bool scalar) {
    return scalar ? ScalarKernels() : FastKernels();
}

// Scalar pieces the SIMD kernels use for their first and last columns.
void EdgeMaskRowScalar(const uint8_t* up, const uint8_t* mid, const uint8_t* down, uint8_t* out,
                       int32_t begin, int32_t end, int thresh);
void BlurWideScalar(const uint8_t* const* taps, uint8_t* out, int32_t count);
void BlurNarrowScalar(const uint8_t* const* taps, uint8_t* out, int32_t count);
void WarpColumnsScalar(const WarpRowJob& job, int32_t begin, int32_t end);

} // namespace skalora::awarp
