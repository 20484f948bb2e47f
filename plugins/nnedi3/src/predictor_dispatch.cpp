#include "error.h"
#include "predictor.h"

#include <atomic>

namespace skalora::nnedi3 {

void predict_sse2(const FilterSetup&, const int16_t*, const WindowStats*, int, uint8_t*);
void predict_avx2(const FilterSetup&, const int16_t*, const WindowStats*, int, uint8_t*);
void predict_avx512(const FilterSetup&, const int16_t*, const WindowStats*, int, uint8_t*);

namespace {

Isa detect_best() {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vnni")) {
        return Isa::Avx512;
    }
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) {
        return Isa::Avx2;
    }
    return Isa::Sse2;
}

std::atomic<Isa>& forced() {
    static std::atomic<Isa> isa{detect_best()};
    return isa;
}

} // namespace

const char* isa_name(Isa isa) {
    switch (isa) {
    case Isa::Scalar:
        return "scalar";
    case Isa::Sse2:
        return "sse2";
    case Isa::Avx2:
        return "avx2";
    case Isa::Avx512:
        return "avx512";
    }
    return "?";
}

std::vector<Isa> supported_isas() {
    std::vector<Isa> isas{Isa::Scalar, Isa::Sse2};
    const Isa best = detect_best();
    if (best == Isa::Avx2 || best == Isa::Avx512) {
        isas.push_back(Isa::Avx2);
    }
    if (best == Isa::Avx512) {
        isas.push_back(Isa::Avx512);
    }
    return isas;
}

void force_isa(Isa isa) {
    for (const Isa s : supported_isas()) {
        if (s == isa) {
            forced() = isa;
            return;
        }
    }
    throw Nnedi3Error(std::string("nnedi3: this processor cannot run the ") + isa_name(isa) +
                      " kernels");
}

Isa active_isa() {
    return forced();
}

PredictFn select_predictor(const FilterSetup& setup) {
    if (!setup.int_weights || setup.exp_mode != ExpMode::E0) {
        return &predict_scalar;
    }
    switch (active_isa()) {
    case Isa::Avx512:
        return &predict_avx512;
    case Isa::Avx2:
        return &predict_avx2;
    case Isa::Sse2:
        return &predict_sse2;
    case Isa::Scalar:
        break;
    }
    return &predict_scalar;
}

} // namespace skalora::nnedi3
