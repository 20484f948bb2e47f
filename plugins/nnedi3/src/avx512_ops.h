// The AVX-512 operations of the vector kernels, shared by the AVX-512 kernels and the tile kernel
// so that all evaluate the float part identically; each adds its own dot_pairs. Include inside an
// anonymous namespace, after <cstring> and <immintrin.h>, in a file compiled for AVX-512 (F, BW,
// DQ, VL).

struct Avx512Ops {
    // The 16-bit form; the 8-bit kernels override both.
    using Weight = int16_t;
    using Sample = int16_t;
    using I = __m512i;
    using F = __m512;
    static constexpr int kLanes = 16;
    static constexpr int kRegisters = 32;
    // The 512-bit dot products keep both multiplying units busy while the others idle.
    static constexpr bool kBoundByMultipliers = true;

    static I zero() { return _mm512_setzero_si512(); }
    static I load(const int16_t* p) { return _mm512_loadu_si512(p); }
    static I load32(const int32_t* p) { return _mm512_loadu_si512(p); }
    static void store(int32_t* p, I v) { _mm512_storeu_si512(p, v); }
    static I broadcast_pair(const int16_t* p) {
        int32_t v;
        std::memcpy(&v, p, 4);
        return _mm512_set1_epi32(v);
    }
    static F set1(float v) { return _mm512_set1_ps(v); }
    static F loadf(const float* p) { return _mm512_loadu_ps(p); }
    static void storef(float* p, F v) { _mm512_storeu_ps(p, v); }
    static F to_float(I v) { return _mm512_cvtepi32_ps(v); }
    static F add(F a, F b) { return _mm512_add_ps(a, b); }
    static F mul(F a, F b) { return _mm512_mul_ps(a, b); }
    static F mul_add(F a, F b, F c) { return _mm512_fmadd_ps(a, b, c); }
    static F neg_mul_add(F a, F b, F c) { return _mm512_fnmadd_ps(a, b, c); }
    // |magnitude| (non-negative) with the sign of `sign`: magnitude | (sign & -0.0f).
    static F with_sign_of(F magnitude, F sign) {
        return _mm512_castsi512_ps(
            _mm512_ternarylogic_epi32(_mm512_castps_si512(magnitude), _mm512_castps_si512(sign),
                                      _mm512_set1_epi32(static_cast<int32_t>(0x80000000u)), 0xf8));
    }
    static F abs(F v) { return _mm512_abs_ps(v); }
    static float sum_lanes(F v) { return _mm512_reduce_add_ps(v); }
    // 14 correct bits: the elliott output only weights a softmax average, where 6e-5 of
    // relative error moves a pixel by far less than one level.
    static F reciprocal(F d) { return _mm512_rcp14_ps(d); }
    static F min(F a, F b) { return _mm512_min_ps(a, b); }
    static F max(F a, F b) { return _mm512_max_ps(a, b); }
    // The integer value of v, read as the bits of a float.
    static F float_bits(F v) { return _mm512_castsi512_ps(_mm512_cvttps_epi32(v)); }
};
