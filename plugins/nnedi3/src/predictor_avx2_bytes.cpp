// The 8-bit AVX2 kernel: vpmaddubsw into 16-bit pairs (kept from saturating by the weights'
// range, see kByteSampleTop), vpmaddwd with ones into the 32-bit lanes.
#include "predictor.h"

#include <cstring>
#include <immintrin.h>

namespace skalora::nnedi3 {

namespace {

#include "avx2_ops.h"

struct Ops : Avx2Ops {
    using Weight = int8_t;
    using Sample = uint8_t;
    static I load(const int8_t* p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    static I broadcast_pair(const uint8_t* p) {
        int32_t v;
        std::memcpy(&v, p, 4);
        return _mm256_set1_epi32(v);
    }
    // Two steps in one: their pair sums added in 16 bits (exact in FilterSetup::fused_order,
    // see fused_pairs_fit), then widened once: three multiplying operations for two steps
    // instead of four.
    static I dot_two(I acc, I w0, I s0, I w1, I s1) {
        const I pairs =
            _mm256_add_epi16(_mm256_maddubs_epi16(s0, w0), _mm256_maddubs_epi16(s1, w1));
        I sum = _mm256_add_epi32(acc, _mm256_madd_epi16(pairs, _mm256_set1_epi16(1)));
        asm("" : "+v"(sum));
        return sum;
    }
    static I dot_pairs(I acc, I weights, I samples) {
        const I pairs = _mm256_maddubs_epi16(samples, weights);
        return _mm256_add_epi32(acc, _mm256_madd_epi16(pairs, _mm256_set1_epi16(1)));
    }
};

#include "kernel_impl.h"

} // namespace

void predict_avx2_bytes(const FilterSetup& setup, const int16_t* windows, const WindowStats* stats,
                        int count, SampleRange range, uint16_t* out) {
    predict_vector<2, 3>(setup, windows, stats, count, range, out);
}

// The same with two steps per widening, for weights that have a fused order.
void predict_avx2_bytes_fused(const FilterSetup& setup, const int16_t* windows,
                              const WindowStats* stats, int count, SampleRange range,
                              uint16_t* out) {
    predict_vector<2, 3, true>(setup, windows, stats, count, range, out);
}

} // namespace skalora::nnedi3
