// The new prescreener for a whole line with AVX-512: four groups (16 pixels) per step, the
// float part in the scalar reference's order of operations, so the decisions are identical.
#include "prescreener.h"

#include <immintrin.h>

namespace skalora::nnedi3 {

namespace {

// All four 128-bit lanes the same. (The masked form: GCC 12 warns about the plain one's
// undefined source vector.)
__m512 broadcast4(__m128 v) {
    return _mm512_maskz_broadcast_f32x4(0xffff, v);
}

// The 16 window samples of groups x0 + 4g and x0 + 4(g + 1), widened to 16 bits.
__m512i group_pair_samples(const uint8_t* line, int x0, int g) {
    const uint8_t* first = line + x0 + 4 * g - 6;
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + 4));
    return _mm512_cvtepu8_epi16(_mm256_set_m128i(b, a));
}

// Four accumulators (neurons 0-3) with eight partial sums per group in each 256-bit half to
// one vector of the four neuron sums per 128-bit lane: lanes 0-1 the first group, 2-3 the
// second (integer sums, so the order of the additions does not matter).
__m512i reduce_pair(const __m512i acc[4]) {
    const __m512i t01 = _mm512_add_epi32(_mm512_unpacklo_epi32(acc[0], acc[1]),
                                         _mm512_unpackhi_epi32(acc[0], acc[1]));
    const __m512i t23 = _mm512_add_epi32(_mm512_unpacklo_epi32(acc[2], acc[3]),
                                         _mm512_unpackhi_epi32(acc[2], acc[3]));
    const __m512i s =
        _mm512_add_epi32(_mm512_unpacklo_epi64(t01, t23), _mm512_unpackhi_epi64(t01, t23));
    return _mm512_add_epi32(s, _mm512_shuffle_i32x4(s, s, _MM_SHUFFLE(2, 3, 0, 1)));
}

} // namespace

void new_prescreener_row_avx512(const NewPrescreener& ps, const uint8_t* const lines[4], int count,
                                uint8_t* needs_prediction) {
    __m512i weights[4][4]; // [neuron][row], both 256-bit halves the same
    for (int j = 0; j < 4; ++j) {
        for (int r = 0; r < 4; ++r) {
            weights[j][r] = _mm512_maskz_broadcast_i64x4(
                0xff,
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&ps.int_weights[j][16 * r])));
        }
    }
    // Lane 4g + j holds neuron j of group g; lane 4g + i output i.
    const __m512 scales = broadcast4(_mm_loadu_ps(ps.scales.data()));
    const __m512 biases = broadcast4(_mm_loadu_ps(ps.biases.data()));
    const __m512 output_biases = broadcast4(_mm_loadu_ps(ps.layer2_biases.data()));
    __m512 layer2[4];
    __m512i pick[4]; // lane 4g + i reads lane 4g + j
    const __m512i group_base =
        _mm512_and_si512(_mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                         _mm512_set1_epi32(~3));
    for (int j = 0; j < 4; ++j) {
        layer2[j] = broadcast4(_mm_loadu_ps(ps.layer2[j].data()));
        pick[j] = _mm512_add_epi32(group_base, _mm512_set1_epi32(j));
    }
    const __m512 one = _mm512_set1_ps(1.0f);
    const __m512 zero = _mm512_setzero_ps();
    for (int x0 = 0; x0 < count; x0 += 16) {
        __m512i sums[2];
        for (int pair = 0; pair < 2; ++pair) {
            __m512i acc[4] = {_mm512_setzero_si512(), _mm512_setzero_si512(),
                              _mm512_setzero_si512(), _mm512_setzero_si512()};
            for (int r = 0; r < 4; ++r) {
                const __m512i x = group_pair_samples(lines[r], x0, 2 * pair);
                for (int j = 0; j < 4; ++j) {
                    acc[j] = _mm512_add_epi32(acc[j], _mm512_madd_epi16(x, weights[j][r]));
                }
            }
            sums[pair] = reduce_pair(acc);
        }
        const __m512i all =
            _mm512_shuffle_i32x4(sums[0], sums[1], _MM_SHUFFLE(2, 0, 2, 0)); // groups 0-3
        const __m512 h = _mm512_add_ps(_mm512_mul_ps(_mm512_cvtepi32_ps(all), scales), biases);
        const __m512 a = _mm512_div_ps(h, _mm512_add_ps(one, _mm512_abs_ps(h)));
        __m512 o = zero;
        for (int j = 0; j < 4; ++j) {
            o = _mm512_add_ps(o, _mm512_mul_ps(layer2[j], _mm512_permutexvar_ps(pick[j], a)));
        }
        const __mmask16 cubic =
            _mm512_cmp_ps_mask(_mm512_add_ps(o, output_biases), zero, _CMP_GT_OQ);
        const int n = count - x0 < 16 ? count - x0 : 16;
        for (int i = 0; i < n; ++i) {
            needs_prediction[x0 + i] = !((cubic >> i) & 1);
        }
    }
}

} // namespace skalora::nnedi3
