// Highway compiles this file once per instruction set (foreach_target.h includes it again);
// HWY_DYNAMIC_DISPATCH picks the best set the processor has.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string_view>
#include <utility>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "filters/simd_kernels.cpp"
#include "filters/convert.h"
#include "filters/simd_kernels.h"

#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

#ifndef SKALORA_ENGINE_SIMD_KERNELS_ONCE
#define SKALORA_ENGINE_SIMD_KERNELS_ONCE
namespace skalora::engine {
namespace {

// SpatialSoften one pixel at a time over the expanded planes: the single-lane target, whose
// vectors cannot be split into wider halves.
void softenRowPlain(const SoftenRowJob& job) {
    const int r = job.radius;
    for (int x = job.begin; x < job.end; ++x) {
        const int cy = job.centreY[x], cu = job.centreU[x], cv = job.centreV[x];
        std::uint32_t count = 0, sy = 0, su = 0, sv = 0;
        for (int dy = 0; dy <= 2 * r; ++dy)
            for (int xx = x - r; xx <= x + r; ++xx) {
                const int y = job.windowY[dy][xx], u = job.windowU[dy][xx], v = job.windowV[dy][xx];
                if (std::abs(y - cy) <= job.lumaThreshold &&
                    std::abs(u - cu) <= job.chromaThreshold &&
                    std::abs(v - cv) <= job.chromaThreshold) {
                    ++count;
                    sy += y;
                    su += u;
                    sv += v;
                }
            }
        job.target[2 * x] = static_cast<std::uint8_t>((sy + count / 2) / count);
        if (x % 2 == 0) {
            job.target[2 * x + 1] = static_cast<std::uint8_t>((su + count / 2) / count);
            job.target[2 * x + 3] = static_cast<std::uint8_t>((sv + count / 2) / count);
        }
    }
}

// The vertical pass one sample at a time with 32-bit sums: for the single-lane target and for
// weights beyond 16 bits, which the paired 16-bit products below cannot take.
void resampleVerticalPlain(const VerticalJob& job) {
    for (int o = job.rowBegin; o < job.rowEnd; ++o) {
        const std::int32_t* w = job.coefficients + std::size_t(o) * job.filterSize;
        const std::uint8_t* first = job.source + job.sourceStride * job.start[o];
        std::uint8_t* out = job.target + job.targetStride * o;
        for (int x = 0; x < job.rowBytes; ++x) {
            std::int32_t sum = 8192;
            for (int k = 0; k < job.filterSize; ++k)
                sum += w[k] * first[job.sourceStride * k + x];
            out[x] = static_cast<std::uint8_t>(std::clamp(sum >> 14, 0, 255));
        }
    }
}

bool weightsFitInt16(const VerticalJob& job) {
    const std::int32_t* w = job.coefficients + std::size_t(job.rowBegin) * job.filterSize;
    const std::int32_t* end = job.coefficients + std::size_t(job.rowEnd) * job.filterSize;
    return std::all_of(w, end, [](std::int32_t v) { return v >= -32768 && v <= 32767; });
}

// One YUY2 pixel pair from the luma, blue and red of its pixels (b, c) and the one before (a).
inline void yuy2Pair(int ya, int yb, int yc, int ba, int bb, int bc, int ra, int rb, int rc,
                     std::uint8_t* out) {
    const int bs = ba + 2 * bb + bc;
    const int rs = ra + 2 * rb + rc;
    const int ys = ya + 2 * yb + yc - 64;
    const int u = (((16244 * bs - 18914 * ys) >> 1) + 8421376) >> 16;
    const int v = (((20531 * rs - 23906 * ys) >> 1) + 8421376) >> 16;
    out[0] = static_cast<std::uint8_t>(yb);
    out[1] = static_cast<std::uint8_t>(std::clamp(u, 0, 255));
    out[2] = static_cast<std::uint8_t>(yc);
    out[3] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
}

} // namespace
} // namespace skalora::engine
#endif

HWY_BEFORE_NAMESPACE();
namespace skalora::engine {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// ---- SpatialSoften --------------------------------------------------------------------------
//
// Lanes are neighbouring output pixels. A window sample qualifies when all three of its
// channels lie in [centre - threshold, centre + threshold] (clipped to 0..255); with
// lo = the clipped lower bound and width = upper - lower, that is (sample - lo) mod 256 <= width,
// one wrapping subtraction and one saturating one per channel. Qualifying samples add to 16-bit
// sums (even and odd byte lanes apart) and an 8-bit count, flushed to 32 bits every 255 samples.

struct SoftenSums {
    std::uint32_t count[HWY_MAX_BYTES];
    std::uint32_t y[HWY_MAX_BYTES];
    std::uint32_t u[HWY_MAX_BYTES];
    std::uint32_t v[HWY_MAX_BYTES];

    void clear(int lanes) {
        std::fill_n(count, lanes, 0u);
        std::fill_n(y, lanes, 0u);
        std::fill_n(u, lanes, 0u);
        std::fill_n(v, lanes, 0u);
    }
};

// The clipped lower bound of the range that qualifies around each centre lane, and the
// range's width.
template <class D8> struct QualifyingRange { hn::Vec<D8> lo, width; };

template <class D8>
HWY_INLINE QualifyingRange<D8> QualifyingRangeAt(D8 d8, const std::uint8_t* centre,
                                                 std::uint8_t threshold) {
    const auto t = hn::Set(d8, threshold);
    const auto c = hn::LoadU(d8, centre);
    const auto lo = hn::SaturatedSub(c, t);
    return {lo, hn::Sub(hn::SaturatedAdd(c, t), lo)};
}

// The ranges of the three channels for the output lanes from x0.
template <class D8> struct SoftenBounds { hn::Vec<D8> loY, loU, loV, widthY, widthU, widthV; };

template <class D8>
HWY_INLINE SoftenBounds<D8> SoftenBoundsAt(D8 d8, const SoftenRowJob& job, int x0) {
    const auto y = QualifyingRangeAt(d8, job.centreY + x0, job.lumaThreshold);
    const auto u = QualifyingRangeAt(d8, job.centreU + x0, job.chromaThreshold);
    const auto v = QualifyingRangeAt(d8, job.centreV + x0, job.chromaThreshold);
    return {y.lo, u.lo, v.lo, y.width, u.width, v.width};
}

// Partial sums: luma of the even and of the odd lanes, chroma of the even lanes only (only
// even pixels write chroma, and `begin` is even).
enum Partial { kEvenY, kOddY, kEvenU, kEvenV, kPartials };

template <class D8, class V8, class V16>
HWY_INLINE void FlushSoften(D8 d8, V8& count, V16 (&partial)[kPartials], SoftenSums& sums) {
    const hn::Repartition<std::uint16_t, D8> d16;
    const size_t lanes = hn::Lanes(d8);
    HWY_ALIGN std::uint8_t countBytes[HWY_MAX_BYTES];
    HWY_ALIGN std::uint16_t halves[kPartials][HWY_MAX_BYTES / 2];
    hn::Store(count, d8, countBytes);
    for (int p = 0; p < kPartials; ++p) {
        hn::Store(partial[p], d16, halves[p]);
        partial[p] = hn::Zero(d16);
    }
    count = hn::Zero(d8);
    for (size_t i = 0; i < lanes; ++i) {
        sums.count[i] += countBytes[i];
        sums.y[i] += halves[i & 1 ? kOddY : kEvenY][i / 2];
    }
    for (size_t i = 0; i < lanes; i += 2) {
        sums.u[i] += halves[kEvenU][i / 2];
        sums.v[i] += halves[kEvenV][i / 2];
    }
}

#if HWY_TARGET != HWY_SCALAR
// The rounded means (sum + count / 2) / count of the lanes, where sum = offsets + count * lo
// and lo = max(centre - base, 0), for all `lanes` byte lanes. Below 2^31 (windows up to
// radius 1000) the sums are exact in double precision, and the quotient of two exact integers,
// rounded once, truncates to the integer quotient: it lies at least 1/count below the next
// integer, far more than half a unit of its last place.
HWY_INLINE void SoftenMeans(const std::uint32_t* offsets, const std::uint32_t* counts,
                            const std::uint8_t* centre, int base, int lanes, std::uint8_t* means) {
    const hn::ScalableTag<double> df;
    const hn::Rebind<std::int32_t, decltype(df)> d32;
    const hn::Rebind<std::uint8_t, decltype(df)> d8;
    const auto one = hn::Set(d32, 1);
    const auto zero = hn::Zero(d32);
    const auto t = hn::Set(d32, base);
    const auto* signedOffsets = reinterpret_cast<const std::int32_t*>(offsets);
    const auto* signedCounts = reinterpret_cast<const std::int32_t*>(counts);
    for (int i = 0; i < lanes; i += static_cast<int>(hn::Lanes(df))) {
        // Lanes past the row's end count nothing; one keeps their quotient finite.
        const auto c = hn::Max(hn::LoadU(d32, signedCounts + i), one);
        const auto lo = hn::Max(hn::Sub(hn::PromoteTo(d32, hn::LoadU(d8, centre + i)), t), zero);
        const auto sum = hn::Add(hn::LoadU(d32, signedOffsets + i), hn::Mul(c, lo));
        const auto rounded = hn::Add(sum, hn::ShiftRight<1>(c));
        const auto q = hn::DemoteTo(d32, hn::Div(hn::PromoteTo(df, rounded), hn::PromoteTo(df, c)));
        hn::StoreU(hn::DemoteTo(d8, q), d8, means + i);
    }
}

// Writes the output pixels of the lanes from x0 into the YUY2 row (chroma from even pixels),
// from whole sums (a base of 255 leaves nothing out). They are at most 255 * count, which fits
// 32 bits as the counts do.
HWY_INLINE void StoreSoftenMeans(const SoftenRowJob& job, const SoftenSums& sums, int x0,
                                 int lanes) {
    constexpr int kWhole = 255;
    std::uint8_t* const target = job.target;
    const int n = std::min(lanes, job.end - x0);
    if (job.radius <= 1000) {
        HWY_ALIGN std::uint8_t y[HWY_MAX_BYTES], u[HWY_MAX_BYTES], v[HWY_MAX_BYTES];
        SoftenMeans(sums.y, sums.count, job.centreY + x0, kWhole, lanes, y);
        SoftenMeans(sums.u, sums.count, job.centreU + x0, kWhole, lanes, u);
        SoftenMeans(sums.v, sums.count, job.centreV + x0, kWhole, lanes, v);
        for (int i = 0; i < n; ++i) {
            const int x = x0 + i;
            target[2 * x] = y[i];
            if (x % 2 == 0) {
                target[2 * x + 1] = u[i];
                target[2 * x + 3] = v[i];
            }
        }
        return;
    }
    for (int i = 0; i < n; ++i) {
        const int x = x0 + i;
        const std::uint32_t c = sums.count[i];
        const auto mean = [c](std::uint32_t sum) {
            return static_cast<std::uint8_t>((sum + c / 2) / c);
        };
        target[2 * x] = mean(sums.y[i]);
        if (x % 2 == 0) {
            target[2 * x + 1] = mean(sums.u[i]);
            target[2 * x + 3] = mean(sums.v[i]);
        }
    }
}

void SoftenRowWide(const SoftenRowJob& job) {
    const hn::ScalableTag<std::uint8_t> d8;
    const hn::Repartition<std::uint16_t, decltype(d8)> d16;
    using V16 = hn::Vec<decltype(d16)>;
    const int lanes = static_cast<int>(hn::Lanes(d8));
    const int r = job.radius;
    const int taps = 2 * r + 1;
    const auto lowByte = hn::Set(d16, 0x00FF);
    SoftenSums sums;
    for (int x0 = job.begin; x0 < job.end; x0 += lanes) {
        const auto [loY, loU, loV, widthY, widthU, widthV] = SoftenBoundsAt(d8, job, x0);
        sums.clear(lanes);
        auto count = hn::Zero(d8);
        V16 partial[kPartials] = {hn::Zero(d16), hn::Zero(d16), hn::Zero(d16), hn::Zero(d16)};
        int pending = 0;
        for (int dy = 0; dy < taps; ++dy) {
            const std::uint8_t* rowY = job.windowY[dy] + x0 - r;
            const std::uint8_t* rowU = job.windowU[dy] + x0 - r;
            const std::uint8_t* rowV = job.windowV[dy] + x0 - r;
            for (int dx = 0; dx < taps; ++dx) {
                const auto y = hn::LoadU(d8, rowY + dx);
                const auto u = hn::LoadU(d8, rowU + dx);
                const auto v = hn::LoadU(d8, rowV + dx);
                const auto outside = hn::Or(hn::Or(hn::SaturatedSub(hn::Sub(y, loY), widthY),
                                                   hn::SaturatedSub(hn::Sub(u, loU), widthU)),
                                            hn::SaturatedSub(hn::Sub(v, loV), widthV));
                const auto qualifies = hn::Eq(outside, hn::Zero(d8));
                count = hn::Sub(count, hn::VecFromMask(d8, qualifies));
                const auto y16 = hn::BitCast(d16, hn::IfThenElseZero(qualifies, y));
                const auto u16 = hn::BitCast(d16, hn::IfThenElseZero(qualifies, u));
                const auto v16 = hn::BitCast(d16, hn::IfThenElseZero(qualifies, v));
                partial[kEvenY] = hn::Add(partial[kEvenY], hn::And(y16, lowByte));
                partial[kOddY] = hn::Add(partial[kOddY], hn::ShiftRight<8>(y16));
                partial[kEvenU] = hn::Add(partial[kEvenU], hn::And(u16, lowByte));
                partial[kEvenV] = hn::Add(partial[kEvenV], hn::And(v16, lowByte));
                if (++pending == 255) {
                    FlushSoften(d8, count, partial, sums);
                    pending = 0;
                }
            }
        }
        FlushSoften(d8, count, partial, sums);
        StoreSoftenMeans(job, sums, x0, lanes);
    }
}

// ---- SpatialSoften over pixel pairs ---------------------------------------------------------
//
// Thresholds up to 63, the common case, have a cheaper form. Lanes are YUY2 pixel pairs, and
// each step takes one window pair: two luma samples that share one chroma. The two centres of
// a lane share their chroma too, so two chroma comparisons serve all four (centre, sample)
// combinations, and only the even centre keeps chroma sums (its window gives the pair's output
// chroma). That is 6 comparisons and 24 operations for four combinations, where one sample per
// lane took 12 and 40.
//
// With lo and width as above, a qualifying sample's offset e = sample - lo lies in 0..width <=
// 2t, so a step adds at most 4t <= 252 to a byte sum. The window adds offsets to byte sums,
// widened to 16 bits before they could overflow, and each sum is the offsets' total plus
// count * lo.

// The byte sums of a lane: the luma of each centre, the even centre's chroma, and the count of
// qualifying samples of each centre.
struct PairSums {
    enum Sum { kEvenLuma, kOddLuma, kU, kV, kEvenCount, kOddCount, kSums };
};

// The 32-bit totals the 16-bit sums are flushed into.
struct PairTotals {
    std::uint32_t sum[PairSums::kSums][HWY_MAX_BYTES];

    void clear(int lanes) {
        for (auto& s : sum)
            std::fill_n(s, lanes, 0u);
    }
};

template <class D8> struct PairBounds {
    hn::Vec<D8> lo[SoftenPairJob::kPlanes], width[SoftenPairJob::kPlanes];
};

template <class D8>
HWY_INLINE PairBounds<D8> PairBoundsAt(D8 d8, const SoftenPairJob& job, int p0) {
    PairBounds<D8> bounds;
    for (int p = 0; p < SoftenPairJob::kPlanes; ++p) {
        const auto range =
            QualifyingRangeAt(d8, job.centre[p] + p0,
                              p < SoftenPairJob::kU ? job.lumaThreshold : job.chromaThreshold);
        bounds.lo[p] = range.lo;
        bounds.width[p] = range.width;
    }
    return bounds;
}

// Which of the four (centre, sample) combinations of a window pair lie within the radius:
// [even centre][even sample] and so on. Only the outermost pairs leave some out.
struct PairCombinations {
    bool within[2][2];
};

PairCombinations CombinationsAt(int pairOffset, int radius) {
    PairCombinations c{};
    for (int centre = 0; centre < 2; ++centre)
        for (int sample = 0; sample < 2; ++sample)
            c.within[centre][sample] = std::abs(2 * pairOffset + sample - centre) <= radius;
    return c;
}

// Adds one window pair (the samples at `at` in the four planes' rows) to the byte sums.
template <bool kOuter, class D8>
HWY_INLINE void AddWindowPair(D8 d8, const PairBounds<D8>& b,
                              const std::uint8_t* const (&rows)[SoftenPairJob::kPlanes], int at,
                              const PairCombinations& combinations,
                              hn::Vec<D8> (&sum)[PairSums::kSums]) {
    using Job = SoftenPairJob;
    const auto evenY = hn::LoadU(d8, rows[Job::kEvenLuma] + at);
    const auto oddY = hn::LoadU(d8, rows[Job::kOddLuma] + at);
    const auto eU = hn::Sub(hn::LoadU(d8, rows[Job::kU] + at), b.lo[Job::kU]);
    const auto eV = hn::Sub(hn::LoadU(d8, rows[Job::kV] + at), b.lo[Job::kV]);
    // e[centre][sample]: the sample's luma offset from the centre's lower bound.
    const hn::Vec<D8> e[2][2] = {
        {hn::Sub(evenY, b.lo[Job::kEvenLuma]), hn::Sub(oddY, b.lo[Job::kEvenLuma])},
        {hn::Sub(evenY, b.lo[Job::kOddLuma]), hn::Sub(oddY, b.lo[Job::kOddLuma])}};
    const hn::Vec<D8> lumaWidth[2] = {b.width[Job::kEvenLuma], b.width[Job::kOddLuma]};
    const PairSums::Sum lumaSum[2] = {PairSums::kEvenLuma, PairSums::kOddLuma};
    const PairSums::Sum countSum[2] = {PairSums::kEvenCount, PairSums::kOddCount};
#if HWY_TARGET <= HWY_AVX3
    const __mmask64 chroma = _mm512_mask_cmple_epu8_mask(
        _mm512_cmple_epu8_mask(eU.raw, b.width[Job::kU].raw), eV.raw, b.width[Job::kV].raw);
    const __m512i minusOne = _mm512_set1_epi8(-1);
    for (int centre = 0; centre < 2; ++centre)
        for (int sample = 0; sample < 2; ++sample) {
            if (kOuter && !combinations.within[centre][sample])
                continue;
            const __mmask64 in =
                _mm512_mask_cmple_epu8_mask(chroma, e[centre][sample].raw, lumaWidth[centre].raw);
            auto& luma = sum[lumaSum[centre]].raw;
            auto& count = sum[countSum[centre]].raw;
            luma = _mm512_mask_add_epi8(luma, in, luma, e[centre][sample].raw);
            count = _mm512_mask_sub_epi8(count, in, count, minusOne);
            if (centre == 0) {
                auto& u = sum[PairSums::kU].raw;
                auto& v = sum[PairSums::kV].raw;
                u = _mm512_mask_add_epi8(u, in, u, eU.raw);
                v = _mm512_mask_add_epi8(v, in, v, eV.raw);
            }
        }
#else
    // Saturating subtraction leaves zero exactly where the offset is within the width.
    const auto chromaOutside =
        hn::Or(hn::SaturatedSub(eU, b.width[Job::kU]), hn::SaturatedSub(eV, b.width[Job::kV]));
    for (int centre = 0; centre < 2; ++centre)
        for (int sample = 0; sample < 2; ++sample) {
            if (kOuter && !combinations.within[centre][sample])
                continue;
            const auto in = hn::Eq(
                hn::Or(hn::SaturatedSub(e[centre][sample], lumaWidth[centre]), chromaOutside),
                hn::Zero(d8));
            auto& luma = sum[lumaSum[centre]];
            auto& count = sum[countSum[centre]];
            luma = hn::Add(luma, hn::IfThenElseZero(in, e[centre][sample]));
            count = hn::Sub(count, hn::VecFromMask(d8, in));
            if (centre == 0) {
                sum[PairSums::kU] = hn::Add(sum[PairSums::kU], hn::IfThenElseZero(in, eU));
                sum[PairSums::kV] = hn::Add(sum[PairSums::kV], hn::IfThenElseZero(in, eV));
            }
        }
#endif
}

// Moves the byte sums into 16-bit sums of the even lanes ([2s]) and the odd lanes ([2s + 1]).
template <class D16, class V8>
HWY_INLINE void WidenPairSums(D16 d16, V8 (&sum)[PairSums::kSums],
                              hn::Vec<D16> (&wide)[2 * PairSums::kSums]) {
    const hn::DFromV<V8> d8;
    const auto lowByte = hn::Set(d16, 0x00FF);
    for (int s = 0; s < PairSums::kSums; ++s) {
        const auto halves = hn::BitCast(d16, sum[s]);
        wide[2 * s] = hn::Add(wide[2 * s], hn::And(halves, lowByte));
        wide[2 * s + 1] = hn::Add(wide[2 * s + 1], hn::ShiftRight<8>(halves));
        sum[s] = hn::Zero(d8);
    }
}

template <class D16>
HWY_INLINE void FlushPairSums(D16 d16, hn::Vec<D16> (&wide)[2 * PairSums::kSums],
                              PairTotals& totals) {
    const size_t lanes = hn::Lanes(d16);
    HWY_ALIGN std::uint16_t halves[2 * PairSums::kSums][HWY_MAX_BYTES / 2];
    for (int w = 0; w < 2 * PairSums::kSums; ++w) {
        hn::Store(wide[w], d16, halves[w]);
        wide[w] = hn::Zero(d16);
    }
    for (int s = 0; s < PairSums::kSums; ++s)
        for (size_t i = 0; i < lanes; ++i) {
            totals.sum[s][2 * i] += halves[2 * s][i];
            totals.sum[s][2 * i + 1] += halves[2 * s + 1][i];
        }
}

// Writes the output pairs of the lanes from p0 into the YUY2 row.
template <class D8>
HWY_INLINE void StorePairMeans(D8 d8, const SoftenPairJob& job, const PairTotals& totals, int p0) {
    using Job = SoftenPairJob;
    const int lanes = static_cast<int>(hn::Lanes(d8));
    HWY_ALIGN std::uint8_t mean[Job::kPlanes][HWY_MAX_BYTES];
    const struct {
        PairSums::Sum sum, count;
        int base;
    } outputs[Job::kPlanes] = {{PairSums::kEvenLuma, PairSums::kEvenCount, job.lumaThreshold},
                               {PairSums::kOddLuma, PairSums::kOddCount, job.lumaThreshold},
                               {PairSums::kU, PairSums::kEvenCount, job.chromaThreshold},
                               {PairSums::kV, PairSums::kEvenCount, job.chromaThreshold}};
    for (int p = 0; p < Job::kPlanes; ++p)
        SoftenMeans(totals.sum[outputs[p].sum], totals.sum[outputs[p].count], job.centre[p] + p0,
                    outputs[p].base, lanes, mean[p]);
    HWY_ALIGN std::uint8_t pairs[4 * HWY_MAX_BYTES];
    hn::StoreInterleaved4(hn::Load(d8, mean[Job::kEvenLuma]), hn::Load(d8, mean[Job::kU]),
                          hn::Load(d8, mean[Job::kOddLuma]), hn::Load(d8, mean[Job::kV]), d8,
                          pairs);
    const int n = std::min(lanes, job.endPair - p0);
    std::memcpy(job.target + 4 * std::size_t(p0), pairs, 4 * std::size_t(n));
}

void SoftenPairRow(const SoftenPairJob& job) {
    using D8 = hn::ScalableTag<std::uint8_t>;
    using D16 = hn::Repartition<std::uint16_t, D8>;
    const D8 d8;
    const D16 d16;
    using V8 = hn::Vec<D8>;
    using V16 = hn::Vec<D16>;
    const int lanes = static_cast<int>(hn::Lanes(d8));
    const int r = job.radius;
    // Window pairs reach this far to each side; all but the outermost hold all four
    // combinations.
    const int reach = (r + 1) / 2;
    const PairCombinations all = CombinationsAt(0, r);
    const PairCombinations left = CombinationsAt(-reach, r);
    const PairCombinations right = CombinationsAt(reach, r);
    // A step adds up to two offsets of up to 2t to a byte sum; 16-bit sums take 256 batches.
    const int perBatch = 255 / (2 * std::max({2 * job.lumaThreshold, 2 * job.chromaThreshold, 1}));
    constexpr int kBatchesPerFlush = 256;
    PairTotals totals;
    for (int p0 = job.beginPair; p0 < job.endPair; p0 += lanes) {
        const PairBounds<D8> bounds = PairBoundsAt(d8, job, p0);
        totals.clear(lanes);
        V8 sum[PairSums::kSums];
        for (V8& s : sum)
            s = hn::Zero(d8);
        V16 wide[2 * PairSums::kSums];
        for (V16& w : wide)
            w = hn::Zero(d16);
        int room = perBatch;
        int batches = 0;
        const auto stepDone = [&] {
            if (--room > 0)
                return;
            WidenPairSums(d16, sum, wide);
            room = perBatch;
            if (++batches == kBatchesPerFlush) {
                FlushPairSums(d16, wide, totals);
                batches = 0;
            }
        };
        for (int dy = 0; dy <= 2 * r; ++dy) {
            const std::uint8_t* const rows[SoftenPairJob::kPlanes] = {
                job.window[0][dy] + p0, job.window[1][dy] + p0, job.window[2][dy] + p0,
                job.window[3][dy] + p0};
            AddWindowPair<true>(d8, bounds, rows, -reach, left, sum);
            stepDone();
            for (int j = 1 - reach; j < reach; ++j) {
                AddWindowPair<false>(d8, bounds, rows, j, all, sum);
                stepDone();
            }
            AddWindowPair<true>(d8, bounds, rows, reach, right, sum);
            stepDone();
        }
        WidenPairSums(d16, sum, wide);
        FlushPairSums(d16, wide, totals);
        StorePairMeans(d8, job, totals, p0);
    }
}

#endif

void SoftenRow(const SoftenRowJob& job) {
#if HWY_TARGET == HWY_SCALAR
    softenRowPlain(job);
#else
    SoftenRowWide(job);
#endif
}

// ---- Horizontal resampling ------------------------------------------------------------------
//
// Lanes are neighbouring output pixels. Each tap gathers four bytes per lane from the
// tap's pixel (all its channels at once) and multiplies each channel by the lane's weight in
// 32-bit integers, so the sums are those of the plain loop exactly. Outputs whose four-byte
// read would pass the end of the row are left to the plain loop.

void ResampleHorizontalScalar(const HorizontalJob& job, const std::uint8_t* in, std::uint8_t* out,
                              int first) {
    const int c = job.channels;
    for (int i = first; i < job.targetSize; ++i) {
        const std::uint8_t* taps = in + job.start[i] * c;
        std::int32_t sums[4] = {8192, 8192, 8192, 8192};
        for (int k = 0; k < job.filterSize; ++k) {
            const std::int32_t w = job.columnWeights[std::size_t(k) * job.targetSize + i];
            for (int ch = 0; ch < c; ++ch)
                sums[ch] += w * taps[k * c + ch];
        }
        for (int ch = 0; ch < c; ++ch)
            out[i * c + ch] = static_cast<std::uint8_t>(std::clamp(sums[ch] >> 14, 0, 255));
    }
}

template <int Channels> void ResampleHorizontalRows(const HorizontalJob& job) {
    const hn::ScalableTag<std::int32_t> d;
    const int lanes = static_cast<int>(hn::Lanes(d));
    const int f = job.filterSize;
    const int t = job.targetSize;
    // Starts never decrease along a row, so the outputs that may read past its end come last.
    int vectorEnd = t;
    while (vectorEnd > 0 && (job.start[vectorEnd - 1] + f - 1) * Channels + 4 > job.sourceRowBytes)
        --vectorEnd;
    vectorEnd -= vectorEnd % lanes;
    const auto rounding = hn::Set(d, 8192);
    const auto byteMask = hn::Set(d, 0xFF);
    const auto zero = hn::Zero(d);
    const auto top = hn::Set(d, 255);
    HWY_ALIGN std::int32_t packed[HWY_MAX_BYTES / 4];
    for (int y = job.rowBegin; y < job.rowEnd; ++y) {
        const std::uint8_t* in = job.source + job.sourceStride * y;
        std::uint8_t* out = job.target + job.targetStride * y;
        const auto* base = reinterpret_cast<const std::int32_t*>(in);
        for (int i = 0; i < vectorEnd; i += lanes) {
            auto offsets = hn::Mul(hn::LoadU(d, job.start + i), hn::Set(d, Channels));
            hn::Vec<decltype(d)> sums[Channels];
            for (int c = 0; c < Channels; ++c)
                sums[c] = rounding;
            for (int k = 0; k < f; ++k) {
                const auto w = hn::LoadU(d, job.columnWeights + std::size_t(k) * t + i);
                const auto pixel = hn::GatherOffset(d, base, offsets);
                sums[0] = hn::Add(sums[0], hn::Mul(hn::And(pixel, byteMask), w));
                if constexpr (Channels > 1)
                    sums[1] =
                        hn::Add(sums[1], hn::Mul(hn::And(hn::ShiftRight<8>(pixel), byteMask), w));
                if constexpr (Channels > 2)
                    sums[2] =
                        hn::Add(sums[2], hn::Mul(hn::And(hn::ShiftRight<16>(pixel), byteMask), w));
                if constexpr (Channels > 3)
                    sums[3] = hn::Add(
                        sums[3],
                        hn::Mul(hn::BitCast(d, hn::ShiftRight<24>(hn::BitCast(
                                                   hn::RebindToUnsigned<decltype(d)>(), pixel))),
                                w));
                offsets = hn::Add(offsets, hn::Set(d, Channels));
            }
            auto bytes = hn::Min(hn::Max(hn::ShiftRight<14>(sums[0]), zero), top);
            for (int c = 1; c < Channels; ++c)
                bytes = hn::Or(
                    bytes, hn::ShiftLeftSame(
                               hn::Min(hn::Max(hn::ShiftRight<14>(sums[c]), zero), top), 8 * c));
            if constexpr (Channels == 4) {
                hn::StoreU(bytes, d, reinterpret_cast<std::int32_t*>(out + 4 * i));
            } else {
                hn::Store(bytes, d, packed);
                for (int l = 0; l < lanes; ++l)
                    std::memcpy(out + (i + l) * Channels, &packed[l], Channels);
            }
        }
        ResampleHorizontalScalar(job, in, out, vectorEnd);
    }
}

void ResampleHorizontal(const HorizontalJob& job) {
    switch (job.channels) {
    case 1:
        return ResampleHorizontalRows<1>(job);
    case 2:
        return ResampleHorizontalRows<2>(job);
    case 3:
        return ResampleHorizontalRows<3>(job);
    default:
        return ResampleHorizontalRows<4>(job);
    }
}

// ---- Colour conversions ---------------------------------------------------------------------
//
// The integer recipes of the references in 32-bit lanes; narrowing to bytes saturates, which is
// the references' clamp. The columns that do not fill a vector go to the references.

void Yv24ToRgbRow(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, int width,
                  std::uint8_t* rgb, int channels) {
    const hn::ScalableTag<std::int32_t> d;
    const hn::Rebind<std::uint8_t, decltype(d)> d8;
    const int lanes = static_cast<int>(hn::Lanes(d));
    const auto opaque = hn::Set(d8, 255);
    int x = 0;
    for (; x + lanes <= width; x += lanes) {
        const auto luma =
            hn::Add(hn::Mul(hn::Sub(hn::PromoteTo(d, hn::LoadU(d8, y + x)), hn::Set(d, 16)),
                            hn::Set(d, 9539)),
                    hn::Set(d, 4096));
        const auto cu = hn::Sub(hn::PromoteTo(d, hn::LoadU(d8, u + x)), hn::Set(d, 128));
        const auto cv = hn::Sub(hn::PromoteTo(d, hn::LoadU(d8, v + x)), hn::Set(d, 128));
        const auto b = hn::ShiftRight<13>(hn::Add(luma, hn::Mul(cu, hn::Set(d, 16525))));
        const auto g = hn::ShiftRight<13>(
            hn::Sub(hn::Sub(luma, hn::Mul(cu, hn::Set(d, 3208))), hn::Mul(cv, hn::Set(d, 6659))));
        const auto r = hn::ShiftRight<13>(hn::Add(luma, hn::Mul(cv, hn::Set(d, 13075))));
        if (channels == 4)
            hn::StoreInterleaved4(hn::DemoteTo(d8, b), hn::DemoteTo(d8, g), hn::DemoteTo(d8, r),
                                  opaque, d8, rgb + 4 * x);
        else
            hn::StoreInterleaved3(hn::DemoteTo(d8, b), hn::DemoteTo(d8, g), hn::DemoteTo(d8, r), d8,
                                  rgb + 3 * x);
    }
    yv24ToRgbRowReference(y + x, u + x, v + x, width - x, rgb + channels * x, channels);
}

void Rgb24ToRgb32Row(const std::uint8_t* rgb24, int width, std::uint8_t* rgb32) {
    const hn::ScalableTag<std::uint8_t> d8;
    const int lanes = static_cast<int>(hn::Lanes(d8));
    const auto opaque = hn::Set(d8, 255);
    int x = 0;
    for (; x + lanes <= width; x += lanes) {
        hn::Vec<decltype(d8)> b, g, r;
        hn::LoadInterleaved3(d8, rgb24 + 3 * x, b, g, r);
        hn::StoreInterleaved4(b, g, r, opaque, d8, rgb32 + 4 * x);
    }
    rgb24ToRgb32RowReference(rgb24 + 3 * x, width - x, rgb32 + 4 * x);
}

// ---- Vertical resampling ----------------------------------------------------------------------
//
// Two taps at a time as paired 16-bit products summed into 32 bits (one instruction on x86):
// the samples of rows k and k + 1 are interleaved and multiplied by the weight pair. The sums
// are exact, as in the reference. Interleaving works within 128-bit blocks, and the saturating
// narrowing that follows packs within blocks too, which puts the samples back in order.

void ResampleVertical(const VerticalJob& job) {
#if HWY_TARGET == HWY_SCALAR
    resampleVerticalPlain(job);
#else
    if (!weightsFitInt16(job))
        return resampleVerticalPlain(job);
    const hn::ScalableTag<std::int16_t> d16;
    const hn::Repartition<std::int32_t, decltype(d16)> d32;
    const hn::Rebind<std::uint8_t, decltype(d16)> d8;
    const int lanes = static_cast<int>(hn::Lanes(d16));
    const int f = job.filterSize;
    const int vectorEnd = job.rowBytes - job.rowBytes % lanes;
    const auto rounding = hn::Set(d32, 8192);
    for (int o = job.rowBegin; o < job.rowEnd; ++o) {
        const std::int32_t* w = job.coefficients + std::size_t(o) * f;
        const std::uint8_t* first = job.source + job.sourceStride * job.start[o];
        std::uint8_t* out = job.target + job.targetStride * o;
        for (int x = 0; x < vectorEnd; x += lanes) {
            auto low = rounding, high = rounding;
            auto lowOdd = hn::Zero(d32), highOdd = hn::Zero(d32);
            for (int k = 0; k < f; k += 2) {
                const std::uint8_t* in = first + job.sourceStride * k + x;
                const auto upper = hn::PromoteTo(d16, hn::LoadU(d8, in));
                const bool pair = k + 1 < f;
                const auto lower =
                    pair ? hn::PromoteTo(d16, hn::LoadU(d8, in + job.sourceStride)) : hn::Zero(d16);
                const std::uint32_t packed =
                    (std::uint32_t(w[k]) & 0xFFFF) | ((pair ? std::uint32_t(w[k + 1]) : 0) << 16);
                const auto weights = hn::BitCast(d16, hn::Set(d32, std::int32_t(packed)));
                low = hn::ReorderWidenMulAccumulate(d32, hn::InterleaveLower(d16, upper, lower),
                                                    weights, low, lowOdd);
                high = hn::ReorderWidenMulAccumulate(d32, hn::InterleaveUpper(d16, upper, lower),
                                                     weights, high, highOdd);
            }
            low = hn::ShiftRight<14>(hn::RearrangeToOddPlusEven(low, lowOdd));
            high = hn::ShiftRight<14>(hn::RearrangeToOddPlusEven(high, highOdd));
            // Saturating to 16 and then to 8 bits is the reference's clamp to 0..255.
            hn::StoreU(hn::DemoteTo(d8, hn::ReorderDemote2To(d16, low, high)), d8, out + x);
        }
        for (int x = vectorEnd; x < job.rowBytes; ++x) {
            std::int32_t sum = 8192;
            for (int k = 0; k < f; ++k)
                sum += w[k] * first[job.sourceStride * k + x];
            out[x] = static_cast<std::uint8_t>(std::clamp(sum >> 14, 0, 255));
        }
    }
#endif
}

// ---- RGB to YUY2 ------------------------------------------------------------------------------
//
// In pieces of a row: first every pixel's luma, blue and red in 32-bit lanes, then the pairs,
// each reading its own two pixels and the one before, de-interleaved from the piece.

void RgbToYuy2Row(const std::uint8_t* rgb, int channels, int width, std::uint8_t* yuy2) {
    const hn::ScalableTag<std::int32_t> d;
    const hn::Rebind<std::uint8_t, decltype(d)> d8;
    const int lanes = static_cast<int>(hn::Lanes(d));
    constexpr int kPiece = 256;
    // Index 0 holds the pixel before the piece; the extra lanes let the pair loads of the
    // last full vector stay inside.
    HWY_ALIGN std::int32_t luma[kPiece + 1 + HWY_MAX_BYTES / 4];
    HWY_ALIGN std::int32_t blue[kPiece + 1 + HWY_MAX_BYTES / 4];
    HWY_ALIGN std::int32_t red[kPiece + 1 + HWY_MAX_BYTES / 4];
    for (int p0 = 0; p0 < width; p0 += kPiece) {
        const int count = std::min(kPiece, width - p0);
        // The pixel before the first one is the first one itself.
        const int before = p0 == 0 ? 0 : p0 - 1;
        const std::uint8_t* pb = rgb + std::size_t(before) * channels;
        blue[0] = pb[0];
        red[0] = pb[2];
        luma[0] = (3208 * pb[0] + 16519 * pb[1] + 8414 * pb[2] + 540672) >> 15;
        int i = 0;
        for (; i + lanes <= count; i += lanes) {
            const std::uint8_t* in = rgb + std::size_t(p0 + i) * channels;
            hn::Vec<decltype(d8)> b8, g8, r8, a8;
            if (channels == 4)
                hn::LoadInterleaved4(d8, in, b8, g8, r8, a8);
            else
                hn::LoadInterleaved3(d8, in, b8, g8, r8);
            const auto b = hn::PromoteTo(d, b8), g = hn::PromoteTo(d, g8), r = hn::PromoteTo(d, r8);
            const auto y = hn::ShiftRight<15>(
                hn::Add(hn::Add(hn::Mul(b, hn::Set(d, 3208)), hn::Mul(g, hn::Set(d, 16519))),
                        hn::Add(hn::Mul(r, hn::Set(d, 8414)), hn::Set(d, 540672))));
            hn::StoreU(b, d, blue + 1 + i);
            hn::StoreU(r, d, red + 1 + i);
            hn::StoreU(y, d, luma + 1 + i);
        }
        for (; i < count; ++i) {
            const std::uint8_t* px = rgb + std::size_t(p0 + i) * channels;
            blue[1 + i] = px[0];
            red[1 + i] = px[2];
            luma[1 + i] = (3208 * px[0] + 16519 * px[1] + 8414 * px[2] + 540672) >> 15;
        }
        // Pairs: pixel b at 1 + 2j, c at 2 + 2j, a at 2j.
        const int pairs = count / 2;
        std::uint8_t* out = yuy2 + std::size_t(p0) * 2;
        int j = 0;
        for (; j + lanes <= pairs; j += lanes) {
            hn::Vec<decltype(d)> ya, yb, yc, ba, bb, bc, ra, rb, rc;
            hn::LoadInterleaved2(d, luma + 2 * j, ya, yb);
            hn::LoadInterleaved2(d, luma + 1 + 2 * j, yb, yc);
            hn::LoadInterleaved2(d, blue + 2 * j, ba, bb);
            hn::LoadInterleaved2(d, blue + 1 + 2 * j, bb, bc);
            hn::LoadInterleaved2(d, red + 2 * j, ra, rb);
            hn::LoadInterleaved2(d, red + 1 + 2 * j, rb, rc);
            const auto two = hn::Set(d, 2);
            const auto bs = hn::Add(hn::Add(ba, hn::Mul(bb, two)), bc);
            const auto rs = hn::Add(hn::Add(ra, hn::Mul(rb, two)), rc);
            const auto ys = hn::Sub(hn::Add(hn::Add(ya, hn::Mul(yb, two)), yc), hn::Set(d, 64));
            const auto offset = hn::Set(d, 8421376);
            const auto u = hn::ShiftRight<16>(
                hn::Add(hn::ShiftRight<1>(hn::Sub(hn::Mul(bs, hn::Set(d, 16244)),
                                                  hn::Mul(ys, hn::Set(d, 18914)))),
                        offset));
            const auto v = hn::ShiftRight<16>(
                hn::Add(hn::ShiftRight<1>(hn::Sub(hn::Mul(rs, hn::Set(d, 20531)),
                                                  hn::Mul(ys, hn::Set(d, 23906)))),
                        offset));
            // Narrowing saturates: the clamp of u and v; the lumas are in range already.
            hn::StoreInterleaved4(hn::DemoteTo(d8, yb), hn::DemoteTo(d8, u), hn::DemoteTo(d8, yc),
                                  hn::DemoteTo(d8, v), d8, out + 4 * j);
        }
        for (; j < pairs; ++j)
            yuy2Pair(luma[2 * j], luma[1 + 2 * j], luma[2 + 2 * j], blue[2 * j], blue[1 + 2 * j],
                     blue[2 + 2 * j], red[2 * j], red[1 + 2 * j], red[2 + 2 * j], out + 4 * j);
    }
}

const SimdKernels* TargetKernels() {
#if HWY_TARGET == HWY_SCALAR
    constexpr auto softenPairRow = nullptr;
#else
    constexpr auto softenPairRow = SoftenPairRow;
#endif
    static const SimdKernels kernels{SoftenRow,        softenPairRow, ResampleHorizontal,
                                     ResampleVertical, Yv24ToRgbRow,  Rgb24ToRgb32Row,
                                     RgbToYuy2Row};
    return &kernels;
}

const char* TargetName() {
    return hwy::TargetName(HWY_TARGET);
}

} // namespace HWY_NAMESPACE
} // namespace skalora::engine
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace skalora::engine {

HWY_EXPORT(TargetKernels);
HWY_EXPORT(TargetName);

const SimdKernels& simdKernels() {
    return *HWY_DYNAMIC_DISPATCH(TargetKernels)();
}

std::vector<SimdTarget> availableSimdTargets() {
    std::vector<SimdTarget> targets;
    for (std::int64_t id : hwy::SupportedAndGeneratedTargets())
        targets.push_back({id, hwy::TargetName(id)});
    // Highway lists the best target first.
    return targets;
}

void forceSimdTarget(std::int64_t id) {
    hwy::SetSupportedTargetsForTest(id);
    hwy::GetChosenTarget().Update(hwy::SupportedTargets());
}

std::string activeSimdTargetName() {
    return HWY_DYNAMIC_DISPATCH(TargetName)();
}

bool limitSimdTargets(const char* level) {
    if (level == nullptr || *level == '\0')
        return true;
    // The best Highway target each level allows (0: no limit). Highway numbers its targets
    // from the best down, so a level allows every target from its bit on.
    static constexpr std::pair<std::string_view, std::int64_t> kLevels[] = {
        {"amx", 0},         {"avx512", 0},        {"avx512bw", HWY_AVX3}, {"avxvnni", HWY_AVX2},
        {"avx2", HWY_AVX2}, {"sse2", HWY_EMU128}, {"scalar", HWY_EMU128},
    };
    const auto named = std::find_if(std::begin(kLevels), std::end(kLevels),
                                    [&](const auto& entry) { return entry.first == level; });
    if (named == std::end(kLevels))
        return false;
    std::int64_t allowed = 0;
    for (std::int64_t id : hwy::SupportedAndGeneratedTargets())
        if (id >= named->second)
            allowed |= id;
    if (allowed != 0 && named->second != 0)
        forceSimdTarget(allowed);
    return true;
}

} // namespace skalora::engine
#endif
