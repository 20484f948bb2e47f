// The SIMD row kernels, compiled once per instruction set by Highway and picked at run time.
// Each one leaves the columns that do not fill a whole vector to the scalar reference.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <utility>

#undef HWY_TARGET_INCLUDE
// foreach_target.h includes this file again under this name for each further instruction set, so
// the string has to match the file's name. The part under HWY_ONCE is compiled a single time.
#define HWY_TARGET_INCLUDE "simd_kernels.cpp"
#include "kernels.h"
#include "skalora/awarpsharp2/awarpsharp2.h"

#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

// HWY_NAMESPACE has a different value for each instruction set, which lets the copies of these
// functions exist side by side.
HWY_BEFORE_NAMESPACE();
namespace skalora::awarp {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// One of the two saturated differences is always zero, so Or yields the absolute difference
// without leaving 8 bits: for 10 and 14 it is 0 | 4 = 4.
template <class V> HWY_INLINE V AbsDiffU8(V a, V b) {
    return hn::Or(hn::SaturatedSub(a, b), hn::SaturatedSub(b, a));
}

// Vector form of EdgeMaskRowScalar. AverageRound rounds up as Avg does, and the averages nest in
// the same order, so the results agree byte for byte. The loads at x - 1 and x + 1 need a readable
// sample beyond both ends of the range.
void EdgeMaskRow(const uint8_t* up, const uint8_t* mid, const uint8_t* down, uint8_t* out,
                 int32_t begin, int32_t end, int thresh) {
    const hn::ScalableTag<uint8_t> d;
    const int32_t n = static_cast<int32_t>(hn::Lanes(d));
    // The cast keeps the low eight bits, so this cap equals the scalar one for a thresh of 0 to
    // 255.
    const auto cap = hn::Set(d, static_cast<uint8_t>(thresh));
    int32_t x = begin;
    for (; x + n <= end; x += n) {
        const auto ul = hn::LoadU(d, up + x - 1);
        const auto ur = hn::LoadU(d, up + x + 1);
        const auto dl = hn::LoadU(d, down + x - 1);
        const auto dr = hn::LoadU(d, down + x + 1);
        const auto top = hn::AverageRound(hn::LoadU(d, up + x), hn::AverageRound(ul, ur));
        const auto bottom = hn::AverageRound(hn::LoadU(d, down + x), hn::AverageRound(dl, dr));
        const auto left = hn::AverageRound(hn::LoadU(d, mid + x - 1), hn::AverageRound(ul, dl));
        const auto right = hn::AverageRound(hn::LoadU(d, mid + x + 1), hn::AverageRound(ur, dr));
        const auto gv = AbsDiffU8(top, bottom);
        const auto gh = AbsDiffU8(left, right);
        // 6 * (gh + gv + max), saturating at every step exactly as the closed form saturates.
        auto a = hn::SaturatedAdd(hn::SaturatedAdd(gv, gh), hn::Max(gv, gh));
        // Tripling and then doubling gives the factor 6. A sum of 24 becomes 72, then 144; a sum
        // of 50 becomes 150, then stops at 255, just where the scalar code caps 300.
        a = hn::SaturatedAdd(hn::SaturatedAdd(a, a), a);
        a = hn::SaturatedAdd(a, a);
        hn::StoreU(hn::Min(a, cap), d, out + x);
    }
    // Takes over at the first column not yet written, which is begin itself when the range is
    // shorter than one vector.
    EdgeMaskRowScalar(up, mid, down, out, x, end, thresh);
}

// Follows the averaging tree of BlurWideScalar step by step. Regrouping the averages would change
// the rounding, and the vector columns would then differ from the scalar rest of the row.
void BlurWide(const uint8_t* const* taps, uint8_t* out, int32_t count) {
    const hn::ScalableTag<uint8_t> d;
    const int32_t n = static_cast<int32_t>(hn::Lanes(d));
    int32_t i = 0;
    // Runs only while n whole samples remain, so no tap is read beyond count.
    for (; i + n <= count; i += n) {
        auto pair = [&](int k) {
            return hn::AverageRound(hn::LoadU(d, taps[kWideRadius - k] + i),
                                    hn::LoadU(d, taps[kWideRadius + k] + i));
        };
        const auto a = hn::AverageRound(pair(1), pair(2));
        const auto b = hn::AverageRound(pair(3), pair(4));
        const auto c = hn::AverageRound(pair(5), pair(6));
        const auto p = hn::AverageRound(hn::LoadU(d, taps[kWideRadius] + i), a);
        const auto r = hn::AverageRound(p, hn::AverageRound(b, c));
        hn::StoreU(hn::AverageRound(p, r), d, out + i);
    }
    // The scalar kernel counts from zero, so each tap pointer is advanced by the i samples already
    // done.
    const uint8_t* rest[kWideTaps];
    for (int k = 0; k < kWideTaps; ++k) {
        rest[k] = taps[k] + i;
    }
    BlurWideScalar(rest, out + i, count - i);
}

// Same tree as BlurNarrowScalar, with taps[2] as the centre; the centre enters twice to gain its
// weight.
void BlurNarrow(const uint8_t* const* taps, uint8_t* out, int32_t count) {
    const hn::ScalableTag<uint8_t> d;
    const int32_t n = static_cast<int32_t>(hn::Lanes(d));
    int32_t i = 0;
    for (; i + n <= count; i += n) {
        const auto centre = hn::LoadU(d, taps[2] + i);
        const auto near = hn::AverageRound(hn::LoadU(d, taps[1] + i), hn::LoadU(d, taps[3] + i));
        const auto far = hn::AverageRound(hn::LoadU(d, taps[0] + i), hn::LoadU(d, taps[4] + i));
        const auto inner = hn::AverageRound(hn::AverageRound(far, centre), centre);
        hn::StoreU(hn::AverageRound(inner, near), d, out + i);
    }
    const uint8_t* rest[kNarrowTaps];
    for (int k = 0; k < kNarrowTaps; ++k) {
        rest[k] = taps[k] + i;
    }
    BlurNarrowScalar(rest, out + i, count - i);
}

// Source samples are fetched with 32-bit gathers at byte offsets relative to the current row;
// those offsets must fit in 32 bits for the largest vertical reach (128 rows each way).
bool WarpFitsVectorPath(const WarpRowJob& job) {
    // The vertical limits, 128 * rows, must fit in 32-bit lanes.
    if (job.width < 4 || job.height < 2 || job.height > (1 << 23)) {
        // A four-byte gather needs four columns to stay inside the row, and the vertical limits
        // assume a second row to blend with.
        return false;
    }
    for (int p = 0; p < job.plane_count; ++p) {
        // Covers a reach of 128 rows, the second row of the blend and the offset within a row. For
        // a width of 1920 the largest stride accepted is 16519090. Zero or negative strides are
        // left to the scalar code.
        if (job.src_stride[p] <= 0 || job.src_stride[p] > (INT32_MAX - job.width) / 130) {
            return false;
        }
    }
    return true;
}

// Warps one row of all planes with the mask's displacements. Blocks of columns go first to the
// 16-bit lanes; a block that moves too far falls back to 32-bit lanes, which use plain loads or
// gathers. The first and last columns are scalar, because the vector code reads x - 1 and x + 1
// without clamping.
void WarpRow(const WarpRowJob& job) {
    if (!WarpFitsVectorPath(job)) {
        WarpColumnsScalar(job, 0, job.width);
        return;
    }
    const hn::ScalableTag<int32_t> di;
    const hn::RebindToUnsigned<decltype(di)> du;
    // Has as many lanes as di, so a load fetches just the n bytes that widen to one 32-bit vector.
    const hn::Rebind<uint8_t, decltype(di)> d8;
    const int32_t n = static_cast<int32_t>(hn::Lanes(di));
    const int32_t w = job.width;
    const int32_t h = job.height;
    const int32_t y = job.y;

    // Gathers read four bytes at p = clamp(col - 1, 0, w - 4), which always holds the samples
    // col and col + 1 (when the latter has weight) and never leaves the row.
    const uint32_t* base[3];
    int32_t base_skew[3];
    int32_t stride[3];
    for (int k = 0; k < job.plane_count; ++k) {
        const uint8_t* row = job.src[k] + static_cast<ptrdiff_t>(y) * job.src_stride[k];
        // The gather base is a pointer to 32-bit words, so it is rounded down to a multiple of
        // four and the difference is added back in the byte offsets. A row at address 1002 gives
        // base 1000 and skew 2.
        const uintptr_t misalignment = reinterpret_cast<uintptr_t>(row) & 3u;
        base[k] = reinterpret_cast<const uint32_t*>(row - misalignment);
        base_skew[k] = static_cast<int32_t>(misalignment);
        stride[k] = static_cast<int32_t>(job.src_stride[k]);
    }

    const auto depth = hn::Set(di, job.depth);
    // Cannot overflow: with at most 2^23 rows the product stays within 2^30.
    const auto dy_lo = hn::Set(di, -128 * y);
    const auto dy_hi = hn::Set(di, 128 * (h - 1 - y) - 1);
    const auto frac_mask = hn::Set(di, 127);
    const auto zero = hn::Zero(di);
    const auto one = hn::Set(di, 1);
    const auto half = hn::Set(di, 64);
    const auto last_col = hn::Set(di, w - 1);
    // The last column that still has a right neighbour.
    const auto last_pair = hn::Set(di, w - 2);
    const auto last_word = hn::Set(di, w - 4);
    const auto byte_mask = hn::Set(du, 255u);
    const auto minus_two = hn::Set(di, -2);

    // Rows y - 1, y, y + 1 of each plane; at the top and bottom the missing one is never picked
    // (the vertical limit keeps the sampling row inside), so the row itself stands in.
    const uint8_t* near_rows[3][3];
    for (int k = 0; k < job.plane_count; ++k) {
        for (int r = 0; r < 3; ++r) {
            const int32_t row = std::clamp(y - 1 + r, 0, h - 1);
            near_rows[k][r] = job.src[k] + static_cast<ptrdiff_t>(row) * job.src_stride[k];
        }
    }

    // Equals the scalar a * (128 - f) + b * f + 64 with one multiplication less. For a = 100, b =
    // 50, f = 32 it is 12800 - 1600 + 64 = 11264, and shifting by 7 gives 88.
    auto lerp = [&](decltype(zero) a, decltype(zero) b, decltype(zero) f) {
        return hn::ShiftRight<7>(
            hn::Add(hn::Add(hn::ShiftLeft<7>(a), hn::Mul(hn::Sub(b, a), f)), half));
    };
    auto load_mask = [&](const uint8_t* row, int32_t x) {
        return hn::PromoteTo(di, hn::LoadU(d8, row + x));
    };

    // One vector of 32-bit lanes at column x, gathers where displacements are large.
    auto warp_lanes32 = [&](int32_t x) {
        const auto dx = hn::ShiftRight<1>(hn::Mul(
            hn::Sub(load_mask(job.mask_row, x - 1), load_mask(job.mask_row, x + 1)), depth));
        // The shift keeps the sign and rounds down, like >> in the scalar code; otherwise negative
        // displacements would differ.
        auto dy = hn::ShiftRight<1>(
            hn::Mul(hn::Sub(load_mask(job.mask_above, x), load_mask(job.mask_below, x)), depth));
        dy = hn::Min(hn::Max(dy, dy_lo), dy_hi);

        auto col = hn::Add(hn::Iota(di, x), hn::ShiftRight<7>(dx));
        const auto before_first = col < zero;
        const auto past_last_pair = col > last_pair;
        const auto clamped = hn::Or(before_first, past_last_pair);
        // Lanes that left the range of full pairs lose their fraction, as in the scalar code, so
        // whatever b holds for them has no weight.
        const auto fx = hn::IfThenZeroElse(clamped, hn::And(dx, frac_mask));
        col = hn::Min(hn::Max(col, zero), last_col);
        // With w = 10 and col = 9 the word starts at column 6 and the shift is 24 bits, which
        // brings the fourth byte down to the bottom. With col = 4 it starts at 3 and the shift is
        // 8.
        const auto word = hn::Min(hn::Max(hn::Sub(col, one), zero), last_word);
        const auto shift = hn::BitCast(du, hn::ShiftLeft<3>(hn::Sub(col, word)));
        const auto row_step = hn::ShiftRight<7>(dy);
        const auto fy = hn::And(dy, frac_mask);

        // Most displacements stay under one pixel each way: then the four samples come from
        // the 3x3 neighbourhood and plain loads replace the gathers.
        const auto ix = hn::ShiftRight<7>(dx);
        // True when both whole steps are -1 or 0 in each lane, that is, for displacements from
        // -128 to 127. The strict comparison with -2 stands for "at least -1".
        const bool within_one =
            hn::AllTrue(di, hn::And(hn::And(ix > minus_two, ix < one),
                                    hn::And(row_step > minus_two, row_step < one)));
        if (within_one) {
            const auto from_left = ix < zero;
            const auto from_above = row_step < zero;
            for (int k = 0; k < job.plane_count; ++k) {
                auto load = [&](const uint8_t* row, int32_t offset) {
                    return hn::PromoteTo(di, hn::LoadU(d8, row + x + offset));
                };
                // Returns the horizontal pair to blend: columns x - 1 and x where the step is -1,
                // otherwise x and x + 1. As the lanes stay between columns 1 and w - 2, no column
                // was clamped here.
                auto pick = [&](const uint8_t* row) {
                    const auto l = load(row, -1);
                    const auto c = load(row, 0);
                    const auto r = load(row, 1);
                    return std::make_pair(hn::IfThenElse(from_left, l, c),
                                          hn::IfThenElse(from_left, c, r));
                };
                const auto [a_up, b_up] = pick(near_rows[k][0]);
                const auto [a_mid, b_mid] = pick(near_rows[k][1]);
                const auto [a_down, b_down] = pick(near_rows[k][2]);
                // Chooses the rows lane by lane in the same way: y - 1 and y for a step of -1,
                // otherwise y and y + 1.
                const auto top = lerp(hn::IfThenElse(from_above, a_up, a_mid),
                                      hn::IfThenElse(from_above, b_up, b_mid), fx);
                const auto bottom = lerp(hn::IfThenElse(from_above, a_mid, a_down),
                                         hn::IfThenElse(from_above, b_mid, b_down), fx);
                // Blends of bytes stay within 0 to 255, so narrowing loses nothing.
                hn::StoreU(hn::DemoteTo(d8, lerp(top, bottom, fy)), d8, job.dst_row[k] + x);
            }
            return;
        }
        for (int k = 0; k < job.plane_count; ++k) {
            // Byte offset of the word from the aligned base. A row step of -2, stride 100, word 7
            // and skew 2 give -200 + 9 = -191.
            const auto off0 = hn::Add(hn::Mul(row_step, hn::Set(di, stride[k])),
                                      hn::Add(word, hn::Set(di, base_skew[k])));
            // The next row exists because dy_hi keeps the sampling position above the last row.
            const auto off1 = hn::Add(off0, hn::Set(di, stride[k]));
            // After the shift the lowest byte is the sample at col and the one above it the sample
            // at col + 1.
            const auto g0 = hn::GatherOffset(du, base[k], off0) >> shift;
            const auto g1 = hn::GatherOffset(du, base[k], off1) >> shift;
            const auto a0 = hn::BitCast(di, hn::And(g0, byte_mask));
            const auto b0 = hn::BitCast(di, hn::And(hn::ShiftRight<8>(g0), byte_mask));
            const auto a1 = hn::BitCast(di, hn::And(g1, byte_mask));
            const auto b1 = hn::BitCast(di, hn::And(hn::ShiftRight<8>(g1), byte_mask));
            const auto out = lerp(lerp(a0, b0, fx), lerp(a1, b1, fx), fy);
            hn::StoreU(hn::DemoteTo(d8, out), d8, job.dst_row[k] + x);
        }
    };

    // The common case on 16-bit lanes, twice as many per vector: every displacement under one
    // pixel each way. Every intermediate fits: |dx|, |dy| <= 16320, and each rounded blend of
    // two samples stays within 0..32704. Returns false, writing nothing, otherwise.
    const hn::ScalableTag<int16_t> dh;
    const hn::Rebind<uint8_t, decltype(dh)> d8h;
    const int32_t n16 = static_cast<int32_t>(hn::Lanes(dh));
    auto bound16 = [&](int64_t v) {
        // Saturating the limits changes no result: for y = 300 the lower limit -38400 becomes
        // -32768, still far beyond the largest displacement of 16320.
        return hn::Set(dh, static_cast<int16_t>(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX)));
    };
    // The product with a mask difference of up to 255 has to fit 16 bits: 255 * 128 = 32640 does,
    // so the depth must stay within 128 either way.
    const auto depth16 = hn::Set(dh, static_cast<int16_t>(job.depth));
    const auto dy_lo16 = bound16(-128 * int64_t{y});
    const auto dy_hi16 = bound16(128 * int64_t{h - 1 - y} - 1);
    const auto frac16 = hn::Set(dh, 127);
    const auto zero16 = hn::Zero(dh);
    const auto one16 = hn::Set(dh, 1);
    const auto minus_two16 = hn::Set(dh, -2);
    const auto half16 = hn::Set(dh, 64);
    auto lerp16 = [&](decltype(zero16) a, decltype(zero16) b, decltype(zero16) f) {
        return hn::ShiftRight<7>(
            hn::Add(hn::Add(hn::ShiftLeft<7>(a), hn::Mul(hn::Sub(b, a), f)), half16));
    };
    auto load16 = [&](const uint8_t* row, int32_t x) {
        return hn::PromoteTo(dh, hn::LoadU(d8h, row + x));
    };
    auto warp_near_lanes16 = [&](int32_t x) {
        const auto dx = hn::ShiftRight<1>(
            hn::Mul(hn::Sub(load16(job.mask_row, x - 1), load16(job.mask_row, x + 1)), depth16));
        auto dy = hn::ShiftRight<1>(
            hn::Mul(hn::Sub(load16(job.mask_above, x), load16(job.mask_below, x)), depth16));
        dy = hn::Min(hn::Max(dy, dy_lo16), dy_hi16);
        const auto ix = hn::ShiftRight<7>(dx);
        const auto iy = hn::ShiftRight<7>(dy);
        // A single lane outside the range rejects the whole block. The test stands before the
        // first store, so the 32-bit path can start the block afresh.
        if (!hn::AllTrue(dh, hn::And(hn::And(ix > minus_two16, ix < one16),
                                     hn::And(iy > minus_two16, iy < one16)))) {
            return false;
        }
        const auto fx = hn::And(dx, frac16);
        const auto fy = hn::And(dy, frac16);
        // The same choice of columns and rows as in the near case of warp_lanes32, so both paths
        // give the same samples.
        const auto from_left = ix < zero16;
        const auto from_above = iy < zero16;
        for (int k = 0; k < job.plane_count; ++k) {
            auto pick = [&](const uint8_t* row) {
                const auto l = load16(row, x - 1);
                const auto c = load16(row, x);
                const auto r = load16(row, x + 1);
                return std::make_pair(hn::IfThenElse(from_left, l, c),
                                      hn::IfThenElse(from_left, c, r));
            };
            const auto [a_up, b_up] = pick(near_rows[k][0]);
            const auto [a_mid, b_mid] = pick(near_rows[k][1]);
            const auto [a_down, b_down] = pick(near_rows[k][2]);
            const auto top = lerp16(hn::IfThenElse(from_above, a_up, a_mid),
                                    hn::IfThenElse(from_above, b_up, b_mid), fx);
            const auto bottom = lerp16(hn::IfThenElse(from_above, a_mid, a_down),
                                       hn::IfThenElse(from_above, b_mid, b_down), fx);
            hn::StoreU(hn::DemoteTo(d8h, lerp16(top, bottom, fy)), d8h, job.dst_row[k] + x);
        }
        return true;
    };

    // Column 0 has no left neighbour for the loads at x - 1; the scalar code clamps instead.
    WarpColumnsScalar(job, 0, 1);
    int32_t x = 1;
    // Stopping at w - 1 keeps the load at x + 1 inside the row for the last lane of the block.
    for (; x + n16 <= w - 1; x += n16) {
        if (!warp_near_lanes16(x)) {
            // With 128-bit vectors n16 is 8 and n is 4, so two calls cover the rejected block.
            for (int32_t part = x; part < x + n16; part += n) {
                warp_lanes32(part);
            }
        }
    }
    // Takes what is too short for a 16-bit block but still fills a 32-bit vector.
    for (; x + n <= w - 1; x += n) {
        warp_lanes32(x);
    }
    // Always includes the last column, which has no right neighbour, along with the columns left
    // over.
    WarpColumnsScalar(job, x, w);
}

// The table of one instruction set; each compiled copy of this function returns its own.
const RowKernels* TargetKernels() {
    static const RowKernels kernels{EdgeMaskRow, BlurWide, BlurNarrow, WarpRow};
    return &kernels;
}

const char* TargetLabel() {
    return hwy::TargetName(HWY_TARGET);
}

} // namespace HWY_NAMESPACE
} // namespace skalora::awarp
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace skalora::awarp {

// Collects the compiled copies in a table from which HWY_DYNAMIC_DISPATCH picks one at run time.
HWY_EXPORT(TargetKernels);
HWY_EXPORT(TargetLabel);

// The pointer leads to a function-local static, so the reference stays valid while the program
// runs.
const RowKernels& FastKernels() {
    return *HWY_DYNAMIC_DISPATCH(TargetKernels)();
}

// Lists the instruction sets that were compiled in and that this processor supports, reversed so
// that the best one comes last.
std::vector<SimdTarget> AvailableSimdTargets() {
    std::vector<SimdTarget> targets;
    for (int64_t id : hwy::SupportedAndGeneratedTargets()) {
        targets.push_back({id, hwy::TargetName(id)});
    }
    // Highway lists the best target first.
    return {targets.rbegin(), targets.rend()};
}

// Restricts dispatch for the whole process. The chosen target is cached, so it has to be updated
// after the restriction is set. A table fetched from FastKernels earlier keeps its old instruction
// set.
void ForceSimdTarget(int64_t id) {
    hwy::SetSupportedTargetsForTest(id);
    hwy::GetChosenTarget().Update(hwy::SupportedTargets());
}

// Goes through the same dispatch as FastKernels, so it names the set whose kernels a new call
// there would return.
std::string ActiveSimdTargetName() {
    return HWY_DYNAMIC_DISPATCH(TargetLabel)();
}

} // namespace skalora::awarp
#endif
