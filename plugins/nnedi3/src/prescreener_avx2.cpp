// The new prescreener for a whole line with AVX2: two groups (8 pixels) per step, the float
// part in the scalar reference's order of operations, so the decisions are identical.
#include "prescreener.h"

#include <immintrin.h>

namespace skalora::nnedi3 {

namespace {

// The 16 window samples of the group at x0 + 4g, widened to 16 bits.
__m256i group_samples(const uint8_t* line, int x0, int g) {
    const uint8_t* first = line + x0 + 4 * g - 6;
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(first)));
}

// Four accumulators (neurons 0-3) with eight partial sums each to the four neuron sums in
// each 128-bit lane, still to be added across the two lanes (integer sums, so the order of the
// additions does not matter).
__m256i reduce_lanes(const __m256i acc[4]) {
    const __m256i t01 = _mm256_add_epi32(_mm256_unpacklo_epi32(acc[0], acc[1]),
                                         _mm256_unpackhi_epi32(acc[0], acc[1]));
    const __m256i t23 = _mm256_add_epi32(_mm256_unpacklo_epi32(acc[2], acc[3]),
                                         _mm256_unpackhi_epi32(acc[2], acc[3]));
    return _mm256_add_epi32(_mm256_unpacklo_epi64(t01, t23), _mm256_unpackhi_epi64(t01, t23));
}

__m256i group_sums(const __m256i weights[4][4], const uint8_t* const lines[4], int x0, int g) {
    __m256i acc[4] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(),
                      _mm256_setzero_si256()};
    for (int r = 0; r < 4; ++r) {
        const __m256i x = group_samples(lines[r], x0, g);
        for (int j = 0; j < 4; ++j) {
            acc[j] = _mm256_add_epi32(acc[j], _mm256_madd_epi16(x, weights[j][r]));
        }
    }
    return reduce_lanes(acc);
}

} // namespace

void new_prescreener_row_avx2(const NewPrescreener& ps, const uint8_t* const lines[4], int count,
                              uint8_t* needs_prediction) {
    __m256i weights[4][4]; // [neuron][row]
    for (int j = 0; j < 4; ++j) {
        for (int r = 0; r < 4; ++r) {
            weights[j][r] =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&ps.int_weights[j][16 * r]));
        }
    }
    // Lane 4g + j holds neuron j of group g; lane 4g + i output i.
    const __m256 scales = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(ps.scales.data()));
    const __m256 biases = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(ps.biases.data()));
    const __m256 output_biases =
        _mm256_broadcast_ps(reinterpret_cast<const __m128*>(ps.layer2_biases.data()));
    __m256 layer2[4];
    __m256i pick[4]; // lane 4g + i reads lane 4g + j
    for (int j = 0; j < 4; ++j) {
        layer2[j] = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(ps.layer2[j].data()));
        pick[j] = _mm256_setr_epi32(j, j, j, j, 4 + j, 4 + j, 4 + j, 4 + j);
    }
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 zero = _mm256_setzero_ps();
    const __m256 sign = _mm256_set1_ps(-0.0f);
    for (int x0 = 0; x0 < count; x0 += 8) {
        const __m256i first = group_sums(weights, lines, x0, 0);
        const __m256i second = group_sums(weights, lines, x0, 1);
        // Group 0's lanes in the low half, group 1's in the high half.
        const __m256i all = _mm256_add_epi32(_mm256_permute2x128_si256(first, second, 0x20),
                                             _mm256_permute2x128_si256(first, second, 0x31));
        const __m256 h = _mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(all), scales), biases);
        const __m256 a = _mm256_div_ps(h, _mm256_add_ps(one, _mm256_andnot_ps(sign, h)));
        __m256 o = zero;
        for (int j = 0; j < 4; ++j) {
            o = _mm256_add_ps(o, _mm256_mul_ps(layer2[j], _mm256_permutevar8x32_ps(a, pick[j])));
        }
        const int cubic =
            _mm256_movemask_ps(_mm256_cmp_ps(_mm256_add_ps(o, output_biases), zero, _CMP_GT_OQ));
        const int n = count - x0 < 8 ? count - x0 : 8;
        for (int i = 0; i < n; ++i) {
            needs_prediction[x0 + i] = !((cubic >> i) & 1);
        }
    }
}

} // namespace skalora::nnedi3
