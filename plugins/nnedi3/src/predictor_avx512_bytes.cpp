// The 8-bit AVX-512 kernel: vpdpbusd multiplies four unsigned samples with four signed weights
// and adds them to a 32-bit lane in one instruction, twice the products of vpdpwssd.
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
    static I dot_pairs(I acc, I weights, I samples) {
        return _mm512_dpbusd_epi32(acc, samples, weights);
    }
};

#include "kernel_impl.h"

} // namespace

// Two vectors of neurons against four pixels: on a Zen 5 7 % more pixels per second than against
// five (the 16-bit kernel's tile), where the float part of the wider block no longer hides.
void predict_avx512_bytes(const FilterSetup& setup, const int16_t* windows,
                          const WindowStats* stats, int count, SampleRange range, uint16_t* out) {
    predict_vector<2, 4>(setup, windows, stats, count, range, out);
}

} // namespace skalora::nnedi3
