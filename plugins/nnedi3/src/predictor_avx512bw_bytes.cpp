// The 8-bit AVX-512 kernel without VNNI: vpmaddubsw adds pairs of sample-weight products into
// 16 bits (which the weights' range keeps from saturating, see kByteSampleTop), vpmaddwd with
// ones adds those pairs into the 32-bit lane: the sums of vpdpbusd, exactly.
#include "predictor.h"

#include <cstring>
#include <immintrin.h>

namespace skalora::nnedi3 {

namespace {

#include "avx512_ops.h"

struct Ops : Avx512Ops {
    using Weight = int8_t;
    using Sample = uint8_t;
    static I load(const int8_t* p) { return _mm512_loadu_si512(p); }
    static I broadcast_pair(const uint8_t* p) {
        int32_t v;
        std::memcpy(&v, p, 4);
        return _mm512_set1_epi32(v);
    }
    // The empty asm keeps GCC from reassociating the additions into trees that spill the tile.
    // Two steps in one: their pair sums added in 16 bits (exact in FilterSetup::fused_order,
    // see fused_pairs_fit), then widened once: three multiplying operations for two steps
    // instead of four.
    static I dot_two(I acc, I w0, I s0, I w1, I s1) {
        const I pairs =
            _mm512_add_epi16(_mm512_maddubs_epi16(s0, w0), _mm512_maddubs_epi16(s1, w1));
        I sum = _mm512_add_epi32(acc, _mm512_madd_epi16(pairs, _mm512_set1_epi16(1)));
        asm("" : "+v"(sum));
        return sum;
    }
    static I dot_pairs(I acc, I weights, I samples) {
        const I pairs = _mm512_maddubs_epi16(samples, weights);
        I sum = _mm512_add_epi32(acc, _mm512_madd_epi16(pairs, _mm512_set1_epi16(1)));
        asm("" : "+v"(sum));
        return sum;
    }
};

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
