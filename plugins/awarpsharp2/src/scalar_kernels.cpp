/*
 * Does the filter's row arithmetic one sample at a time: the edge mask, two blurs and the
 * displacement warp. ScalarKernels offers the functions as a table, and the vector kernels call
 * the same functions for columns that do not fill a vector. Both forms therefore have to produce
 * the same bytes, which makes the nesting and rounding of each average part of the contract. No
 * state is kept between calls.
 */
#include "kernels.h"

#include <algorithm>
#include <cstdlib>

namespace skalora::awarp {
namespace {

// The only averaging primitive of the filter: the mean of two samples, rounded up.
inline int Avg(int a, int b) {
    return (a + b + 1) >> 1;
}

void WarpRowScalar(const WarpRowJob& job) {
    WarpColumnsScalar(job, 0, job.width);
}

} // namespace

// Reads columns x - 1 and x + 1 without clamping, so the caller must leave a readable sample on
// both sides of the range.
void EdgeMaskRowScalar(const uint8_t* up, const uint8_t* mid, const uint8_t* down, uint8_t* out,
                       int32_t begin, int32_t end, int thresh) {
    for (int32_t x = begin; x < end; ++x) {
        const int top = Avg(up[x], Avg(up[x - 1], up[x + 1]));
        const int bottom = Avg(down[x], Avg(down[x - 1], down[x + 1]));
        const int left = Avg(mid[x - 1], Avg(up[x - 1], down[x - 1]));
        const int right = Avg(mid[x + 1], Avg(up[x + 1], down[x + 1]));
        const int gv = std::abs(top - bottom);
        const int gh = std::abs(left - right);
        // With gv = 10 and gh = 4 this is 6 * (4 + 10 + 10) = 144, which a thresh of 128 then cuts
        // to 128.
        const int strength = 6 * (gh + gv + std::max(gh, gv));
        out[x] = static_cast<uint8_t>(std::min({strength, 255, thresh}));
    }
}

void BlurWideScalar(const uint8_t* const* taps, uint8_t* out, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        int q[kWideRadius + 1];
        for (int k = 1; k <= kWideRadius; ++k) {
            q[k] = Avg(taps[kWideRadius - k][i], taps[kWideRadius + k][i]);
        }
        const int a = Avg(q[1], q[2]);
        const int b = Avg(q[3], q[4]);
        const int c = Avg(q[5], q[6]);
        // Rounding aside, the centre ends up with 3/8 of the weight, distances 1 and 2 share 3/8,
        // and 3 to 6 share the last 1/4.
        const int p = Avg(taps[kWideRadius][i], a);
        const int r = Avg(p, Avg(b, c));
        out[i] = static_cast<uint8_t>(Avg(p, r));
    }
}

void BlurNarrowScalar(const uint8_t* const* taps, uint8_t* out, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        const int centre = taps[2][i];
        const int near = Avg(taps[1][i], taps[3][i]);
        const int far = Avg(taps[0][i], taps[4][i]);
        // Rounding aside, the five taps weigh 1, 4, 6, 4 and 1 sixteenths.
        const int inner = Avg(Avg(far, centre), centre);
        out[i] = static_cast<uint8_t>(Avg(inner, near));
    }
}

void WarpColumnsScalar(const WarpRowJob& job, int32_t begin, int32_t end) {
    const int32_t w = job.width;
    const int32_t h = job.height;
    const int32_t y = job.y;
    for (int32_t x = begin; x < end; ++x) {
        const int e_left = job.mask_row[std::max(x - 1, 0)];
        const int e_right = job.mask_row[std::min(x + 1, w - 1)];
        // Displacements are in 1/128 pixel: a mask difference of 10 at depth 16 gives 80.
        const int dx = ((e_left - e_right) * job.depth) >> 1;
        int dy = ((job.mask_above[x] - job.mask_below[x]) * job.depth) >> 1;
        // The sampling row may touch row 0 but stays at least 1/128 above the last row.
        const int64_t dy_lo = -128 * int64_t{y};
        const int64_t dy_hi = 128 * int64_t{h - 1 - y} - 1;
        dy = h >= 2 ? static_cast<int>(std::clamp<int64_t>(dy, dy_lo, dy_hi)) : 0;

        // Shift and mask split dx into a floor and a non-negative rest: -10 becomes column x - 1
        // with fx = 118.
        int32_t col = x + (dx >> 7);
        int fx = dx & 127;
        if (col < 0 || col >= w - 1) {
            // Outside the last full pair there is no right neighbour to blend, and col + 1 must
            // not be read.
            fx = 0;
        }
        col = std::clamp(col, 0, w - 1);
        const int fy = dy & 127;
        const int32_t row0 = y + (dy >> 7);
        const int32_t row1 = std::min(row0 + 1, h - 1);

        for (int p = 0; p < job.plane_count; ++p) {
            const uint8_t* r0 = job.src[p] + row0 * job.src_stride[p];
            const uint8_t* r1 = job.src[p] + row1 * job.src_stride[p];
            const int a0 = r0[col];
            const int a1 = r1[col];
            const int b0 = fx != 0 ? r0[col + 1] : 0;
            const int b1 = fx != 0 ? r1[col + 1] : 0;
            const int top = (a0 * (128 - fx) + b0 * fx + 64) >> 7;
            const int bottom = (a1 * (128 - fx) + b1 * fx + 64) >> 7;
            job.dst_row[p][x] = static_cast<uint8_t>((top * (128 - fy) + bottom * fy + 64) >> 7);
        }
    }
}

const RowKernels& ScalarKernels() {
    static const RowKernels kernels{EdgeMaskRowScalar, BlurWideScalar, BlurNarrowScalar,
                                    WarpRowScalar};
    return kernels;
}

} // namespace skalora::awarp
