// The 8-bit AVX-512 kernel without VNNI: vpmaddubsw adds pairs of sample-weight products into
// 16 bits (which the weights' range keeps from saturating, see kByteSampleTop), vpmaddwd with
// ones adds those pairs into the 32-bit lane: the sums of vpdpbusd, exactly.
#include "predictor.h"

#include <cstring>
#include <immintrin.h>

namespace skalora::nnedi3 {

namespace {

#include "avx512_ops.h"
#include "maddubs_steps.h"

struct BytePrims : Avx512Ops {
    static I load(const int8_t* p) { return _mm512_loadu_si512(p); }
    static I pairs(I samples, I weights) { return _mm512_maddubs_epi16(samples, weights); }
    static I add_pairs(I a, I b) { return _mm512_add_epi16(a, b); }
    static I widen_into(I acc, I pairs) {
        return _mm512_add_epi32(acc, _mm512_madd_epi16(pairs, _mm512_set1_epi16(1)));
    }
};
using Ops = MaddubsSteps<BytePrims, true>;

#include "kernel_impl.h"

} // namespace

// Two vectors of neurons against four pixels in four steps of three quads: as fast as against
// five in three steps of four, with fewer registers.
void predict_avx512bw_bytes(const FilterSetup& setup, const int16_t* windows,
                            const WindowStats* stats, int count, SampleRange range, uint16_t* out) {
    predict_vector<2, 4>(setup, windows, stats, count, range, out);
}

// The same with two steps per widening, for weights that have a fused order.
void predict_avx512bw_bytes_fused(const FilterSetup& setup, const int16_t* windows,
                                  const WindowStats* stats, int count, SampleRange range,
                                  uint16_t* out) {
    predict_vector<2, 4, true>(setup, windows, stats, count, range, out);
}

} // namespace skalora::nnedi3
