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

// Two vectors of neurons against three pixels. The tile needs one register more than the 16,
// so GCC takes half of the weights straight from L1 as operands of vpmaddwd; those loads fuse
// with the multiplication, and each step then issues fewer instructions per product than with
// one vector against five or six pixels (on a Skylake-SP 15 to 30 % more pixels per second).
void predict_avx2(const FilterSetup& setup, const int16_t* windows, const WindowStats* stats,
                  int count, SampleRange range, uint16_t* out) {
    predict_vector<2, 3>(setup, windows, stats, count, range, out);
}

} // namespace skalora::nnedi3
