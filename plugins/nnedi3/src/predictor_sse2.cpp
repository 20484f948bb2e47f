/*
 * Supplies the SSE2 operations, four lanes wide, from which the included kernel builds its integer
 * dot products and float part. Ops must be declared before kernel_impl.h is included, because the
 * kernel is compiled against that name inside this file's unnamed namespace.
 */
#include "predictor.h"

#include <cstring>
#include <emmintrin.h>

namespace skalora::nnedi3 {

namespace {

struct Ops {
    using I = __m128i;
    using F = __m128;
    using Weight = int16_t;
    using Sample = int16_t;
    static constexpr int kLanes = 4;
    static constexpr int kRegisters = 16;
    // Multiplications and additions of the dot products fill every unit.
    static constexpr bool kBoundByMultipliers = false;

    static I zero() { return _mm_setzero_si128(); }
    static I load(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static I load32(const int32_t* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    }
    static void store(int32_t* p, I v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    // Two neighbouring samples travel as one 32-bit value into every lane, so that dot_pairs
    // multiplies them with each neuron's two matching weights.
    static I broadcast_pair(const int16_t* p) {
        int32_t v;
        std::memcpy(&v, p, 4);
        return _mm_set1_epi32(v);
    }
    static I dot_pairs(I acc, I a, I b) { return _mm_add_epi32(acc, _mm_madd_epi16(a, b)); }
    static F set1(float v) { return _mm_set1_ps(v); }
    static F loadf(const float* p) { return _mm_loadu_ps(p); }
    static void storef(float* p, F v) { _mm_storeu_ps(p, v); }
    static F to_float(I v) { return _mm_cvtepi32_ps(v); }
    static F add(F a, F b) { return _mm_add_ps(a, b); }
    static F mul(F a, F b) { return _mm_mul_ps(a, b); }
    // SSE2 has no fused multiply-add: the product is rounded before the addition, so the last bit
    // can differ from a fused result.
    static F mul_add(F a, F b, F c) { return _mm_add_ps(_mm_mul_ps(a, b), c); }
    static F neg_mul_add(F a, F b, F c) { return _mm_sub_ps(c, _mm_mul_ps(a, b)); }
    // Non-negative `magnitude` with the sign of `sign`.
    static F with_sign_of(F magnitude, F sign) {
        return _mm_or_ps(magnitude, _mm_and_ps(sign, _mm_set1_ps(-0.0f)));
    }
    static F abs(F v) { return _mm_andnot_ps(_mm_set1_ps(-0.0f), v); }
    static float sum_lanes(F v) {
        // Adds lanes as (v0 + v2) + (v1 + v3); another order could round differently.
        const F pair = _mm_add_ps(v, _mm_movehl_ps(v, v));
        return _mm_cvtss_f32(_mm_add_ss(pair, _mm_shuffle_ps(pair, pair, 1)));
    }
    static F reciprocal(F d) {
        // The estimate is good to about 12 bits, and one Newton step, r * (2 - d * r), roughly
        // doubles that. d must not be zero: the infinite estimate would turn into NaN.
        const F r = _mm_rcp_ps(d);
        return _mm_mul_ps(r, _mm_sub_ps(_mm_set1_ps(2.0f), _mm_mul_ps(d, r)));
    }
    static F min(F a, F b) { return _mm_min_ps(a, b); }
    static F max(F a, F b) { return _mm_max_ps(a, b); }
    // The integer value of v, read as the bits of a float.
    static F float_bits(F v) { return _mm_castsi128_ps(_mm_cvttps_epi32(v)); }
};

#include "kernel_impl.h"

} // namespace

void predict_sse2(const FilterSetup& setup, const int16_t* windows, const WindowStats* stats,
                  int count, SampleRange range, uint16_t* out) {
    // Two vectors of neurons, eight in all, against two pixels.
    predict_vector<2, 2>(setup, windows, stats, count, range, out);
}

} // namespace skalora::nnedi3
