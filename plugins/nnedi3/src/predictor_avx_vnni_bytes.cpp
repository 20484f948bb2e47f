// The 8-bit kernel with the AVX-VNNI byte dot product (the VEX-encoded vpdpbusd).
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
    // Despite its name this takes four bytes, the group that vpdpbusd multiplies within one 32-bit
    // lane; memcpy reads them at any alignment.
    static I broadcast_pair(const uint8_t* p) {
        int32_t v;
        std::memcpy(&v, p, 4);
        return _mm256_set1_epi32(v);
    }
    static constexpr bool kBoundByMultipliers = true;
    static I dot_pairs(I acc, I weights, I samples) {
        // The instruction takes its second operand as unsigned and its third as signed, so samples
        // must come before weights; swapped, a sample of 200 would count as -56.
        return _mm256_dpbusd_avx_epi32(acc, samples, weights);
    }
};

#include "kernel_impl.h"

} // namespace

void predict_avx_vnni_bytes(const FilterSetup& setup, const int16_t* windows,
                            const WindowStats* stats, int count, SampleRange range, uint16_t* out) {
    predict_vector<1, 6>(setup, windows, stats, count, range, out);
}

} // namespace skalora::nnedi3
