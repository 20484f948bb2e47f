// Windows normalised to bytes for the 8-bit kernels with AVX2, sixteen samples per step: the
// compiler keeps the smallest and largest sample of normalise_window's loop in scalar registers,
// one sample at a time, which cost about a fifth of an 8-bit kernel's time.
#include "predictor.h"

#include <immintrin.h>

namespace skalora::nnedi3 {

namespace {

// phminposuw finds the smallest of eight unsigned 16-bit lanes. Flipping the sign bit maps the
// signed order onto the unsigned one; flipping the other fifteen bits as well reverses it, which
// turns the largest sample into the smallest.
int smallest_signed(__m128i v) {
    const __m128i flip = _mm_set1_epi16(static_cast<int16_t>(0x8000));
    const int found = _mm_cvtsi128_si32(_mm_minpos_epu16(_mm_xor_si128(v, flip)));
    return static_cast<int16_t>((found ^ 0x8000) & 0xffff);
}

int largest_signed(__m128i v) {
    const __m128i flip = _mm_set1_epi16(0x7fff);
    const int found = _mm_cvtsi128_si32(_mm_minpos_epu16(_mm_xor_si128(v, flip)));
    return static_cast<int16_t>((found ^ 0x7fff) & 0xffff);
}

// normalise_window's ((x - low) * stretch + 2^15) >> 16 in 16-bit lanes. With stretch = high *
// 2^16 + low16, the product is (x - low) * high * 2^16 + (x - low) * low16, and only the second
// part needs rounding: its upper half plus the top bit of its lower half. (x - low) * high stays
// below 128 (the result's own bound), and x - low, at most 65535, is exact as unsigned lanes.
__m256i stretch_samples(__m256i x, __m256i low, __m256i high_part, __m256i low_part) {
    const __m256i d = _mm256_sub_epi16(x, low);
    const __m256i whole = _mm256_mullo_epi16(d, high_part);
    const __m256i upper = _mm256_mulhi_epu16(d, low_part);
    const __m256i carry = _mm256_srli_epi16(_mm256_mullo_epi16(d, low_part), 15);
    return _mm256_add_epi16(_mm256_add_epi16(whole, upper), carry);
}

template <int kInputs>
[[gnu::always_inline]] inline float normalise_one(const int16_t* x, int inputs, uint8_t* out) {
    const int n = kInputs > 0 ? kInputs : inputs;
    __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x));
    __m256i high = low;
    for (int k = 16; k < n; k += 16) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + k));
        low = _mm256_min_epi16(low, v);
        high = _mm256_max_epi16(high, v);
    }
    const int smallest = smallest_signed(
        _mm_min_epi16(_mm256_castsi256_si128(low), _mm256_extracti128_si256(low, 1)));
    const int largest = largest_signed(
        _mm_max_epi16(_mm256_castsi256_si128(high), _mm256_extracti128_si256(high, 1)));
    const int range = largest - smallest;
    if (range == 0) {
        for (int k = 0; k < n; k += 16) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_setzero_si128());
        }
        return 0.0f;
    }
    const int stretch = ((kByteSampleTop << 16) + range / 2) / range;
    const __m256i shift = _mm256_set1_epi16(static_cast<int16_t>(smallest));
    const __m256i high_part = _mm256_set1_epi16(static_cast<int16_t>(stretch >> 16));
    const __m256i low_part = _mm256_set1_epi16(static_cast<int16_t>(stretch & 0xffff));
    for (int k = 0; k < n; k += 16) {
        const __m256i v =
            stretch_samples(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + k)), shift,
                            high_part, low_part);
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(out + k),
            _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
    }
    return 65536.0f / static_cast<float>(stretch);
}

template <int kInputs>
void normalise_all(const int16_t* windows, int count, int inputs, uint8_t* bytes, float* units) {
    for (int p = 0; p < count; ++p) {
        const size_t at = static_cast<size_t>(p) * inputs;
        units[p] = normalise_one<kInputs>(windows + at, inputs, bytes + at);
    }
}

} // namespace

void normalise_windows_avx2(const int16_t* windows, int count, int inputs, uint8_t* bytes,
                            float* units) {
    // The project profile's 8x6 window with its size known to the compiler, which unrolls it.
    if (inputs == 48) {
        normalise_all<48>(windows, count, inputs, bytes, units);
    } else {
        normalise_all<0>(windows, count, inputs, bytes, units);
    }
}

} // namespace skalora::nnedi3
