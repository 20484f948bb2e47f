// The 8-bit AVX2 kernel: vpmaddubsw into 16-bit pairs (kept from saturating by the weights'
// range, see kByteSampleTop), vpmaddwd with ones into the 32-bit lanes.
#include "predictor.h"

#include <cstring>
#include <immintrin.h>

namespace skalora::nnedi3 {

namespace {

#include "avx2_ops.h"
#include "maddubs_steps.h"

struct BytePrims : Avx2Ops {
    static I load(const int8_t* p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    static I pairs(I samples, I weights) { return _mm256_maddubs_epi16(samples, weights); }
    static I add_pairs(I a, I b) { return _mm256_add_epi16(a, b); }
    static I widen_into(I acc, I pairs) {
        return _mm256_add_epi32(acc, _mm256_madd_epi16(pairs, _mm256_set1_epi16(1)));
    }
};
using Ops = MaddubsSteps<BytePrims, false>;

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
