// The AVX2 kernel with the AVX-VNNI dot product (the VEX-encoded vpdpwssd), for the many
// processors that have it without AVX-512.
#include "predictor.h"

#include <cstring>
#include <immintrin.h>

namespace skalora::nnedi3 {

namespace {

#include "avx2_ops.h"

// One instruction for the multiply and the add: the 256-bit kernel is then bound by the
// multiplying units alone, like the 512-bit one.
struct Ops : Avx2Ops {
    static constexpr bool kBoundByMultipliers = true;
    static I dot_pairs(I acc, I a, I b) { return _mm256_dpwssd_avx_epi32(acc, a, b); }
};

#include "kernel_impl.h"

} // namespace

// One vector of neurons against six pixels: with two, GCC runs out of the 16 registers.
void predict_avx_vnni(const FilterSetup& setup, const int16_t* windows, const WindowStats* stats,
                      int count, SampleRange range, uint16_t* out) {
    predict_vector<1, 6>(setup, windows, stats, count, range, out);
}

} // namespace skalora::nnedi3
