#include "predictor.h"

#include <cstring>
#include <immintrin.h>

namespace skalora::nnedi3 {

namespace {

#include "avx2_ops.h"

struct Ops : Avx2Ops {
    static I dot_pairs(I acc, I a, I b) { return _mm256_add_epi32(acc, _mm256_madd_epi16(a, b)); }
};

#include "kernel_impl.h"

} // namespace

// One vector of neurons against five pixels: with two, GCC runs out of the 16 registers.
void predict_avx2(const FilterSetup& setup, const int16_t* windows, const WindowStats* stats,
                  int count, uint8_t* out) {
    predict_vector<1, 5>(setup, windows, stats, count, out);
}

} // namespace skalora::nnedi3
