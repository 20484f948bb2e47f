#include "error.h"
#include "predictor.h"

#include <atomic>
#include <cpuid.h>
#include <cstdlib>
#include <string_view>
#include <sys/syscall.h>
#include <unistd.h>

namespace skalora::nnedi3 {

void predict_sse2(const FilterSetup&, const int16_t*, const WindowStats*, int, SampleRange,
                  uint16_t*);
void predict_avx2(const FilterSetup&, const int16_t*, const WindowStats*, int, SampleRange,
                  uint16_t*);
void predict_avx_vnni(const FilterSetup&, const int16_t*, const WindowStats*, int, SampleRange,
                      uint16_t*);
void predict_avx512bw(const FilterSetup&, const int16_t*, const WindowStats*, int, SampleRange,
                      uint16_t*);
void predict_avx512(const FilterSetup&, const int16_t*, const WindowStats*, int, SampleRange,
                    uint16_t*);
void predict_amx(const FilterSetup&, const int16_t*, const WindowStats*, int, SampleRange,
                 uint16_t*);
void predict_avx2_bytes(const FilterSetup&, const int16_t*, const WindowStats*, int, SampleRange,
                        uint16_t*);
void predict_avx_vnni_bytes(const FilterSetup&, const int16_t*, const WindowStats*, int,
                            SampleRange, uint16_t*);
void predict_avx512bw_bytes(const FilterSetup&, const int16_t*, const WindowStats*, int,
                            SampleRange, uint16_t*);
void predict_avx512_bytes(const FilterSetup&, const int16_t*, const WindowStats*, int, SampleRange,
                          uint16_t*);
void predict_avx2_bytes_fused(const FilterSetup&, const int16_t*, const WindowStats*, int,
                              SampleRange, uint16_t*);
void predict_avx512bw_bytes_fused(const FilterSetup&, const int16_t*, const WindowStats*, int,
                                  SampleRange, uint16_t*);

namespace {

// The processor must have the tile unit with its byte products, the kernel must save the tile
// state on task switches, and it must grant this process the use of it (asked only once here,
// before any worker thread runs a kernel; the grant holds for every thread of the process).
bool tile_unit_usable() {
    constexpr unsigned kAmxTile = 1u << 24;
    constexpr unsigned kAmxInt8 = 1u << 25;
    constexpr unsigned kOsXsave = 1u << 27;
    constexpr uint64_t kTileState = (uint64_t{1} << 17) | (uint64_t{1} << 18);
    constexpr long kRequestPermission = 0x1023; // ARCH_REQ_XCOMP_PERM
    constexpr long kTileData = 18;              // XFEATURE_XTILEDATA
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d) ||
        (d & (kAmxTile | kAmxInt8)) != (kAmxTile | kAmxInt8)) {
        return false;
    }
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & kOsXsave)) {
        return false;
    }
    uint32_t low = 0, high = 0;
    asm volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    const uint64_t enabled = (static_cast<uint64_t>(high) << 32) | low;
    if ((enabled & kTileState) != kTileState) {
        return false;
    }
    return syscall(SYS_arch_prctl, kRequestPermission, kTileData) == 0;
}

bool has_avx2() {
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

// The instructions the AVX-512 kernels and the AVX-512 prescreener use; DQ comes with BW on
// every processor that has it.
bool has_avx512bw() {
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
}

bool has_avx512() {
    return has_avx512bw() && __builtin_cpu_supports("avx512vnni");
}

// AVX-VNNI (CPUID 7.1 EAX bit 4), which GCC 12's __builtin_cpu_supports does not know; the
// operating system's saving of the AVX state is implied by AVX2 being usable.
bool has_avx_vnni() {
    constexpr unsigned kAvxVnni = 1u << 4;
    unsigned a = 0, b = 0, c = 0, d = 0;
    return has_avx2() && __get_cpuid_count(7, 1, &a, &b, &c, &d) && (a & kAvxVnni);
}

std::vector<Isa> probe_supported() {
    __builtin_cpu_init();
    std::vector<Isa> isas{Isa::Scalar, Isa::Sse2};
    if (has_avx2()) {
        isas.push_back(Isa::Avx2);
    }
    if (has_avx_vnni()) {
        isas.push_back(Isa::AvxVnni);
    }
    if (has_avx512bw()) {
        isas.push_back(Isa::Avx512Bw);
    }
    if (has_avx512()) {
        isas.push_back(Isa::Avx512);
        if (tile_unit_usable()) {
            isas.push_back(Isa::Amx);
        }
    }
    return isas;
}

const std::vector<Isa>& detected() {
    static const std::vector<Isa> isas = probe_supported();
    return isas;
}

Isa detect_best() {
    return best_isa_within(detected(), std::getenv("SKALORA_ISA"));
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
    case Isa::AvxVnni:
        return "avxvnni";
    case Isa::Avx512Bw:
        return "avx512bw";
    case Isa::Avx512:
        return "avx512";
    case Isa::Amx:
        return "amx";
    }
    return "?";
}

Isa best_isa_within(const std::vector<Isa>& supported, const char* limit) {
    if (limit != nullptr) {
        for (int level = static_cast<int>(Isa::Amx); level >= 0; --level) {
            if (std::string_view(limit) != isa_name(static_cast<Isa>(level))) {
                continue;
            }
            for (auto isa = supported.rbegin(); isa != supported.rend(); ++isa) {
                if (static_cast<int>(*isa) <= level) {
                    return *isa;
                }
            }
        }
    }
    return supported.back();
}

std::vector<Isa> supported_isas() {
    return detected();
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

namespace {

// The 8-bit kernels (every window normalised to bytes first); processors below AVX2 run the
// 8-bit reference. The vpmaddubsw kernels add two steps before widening where the weights have
// an order that keeps that exact.
PredictFn select_byte_predictor(const FilterSetup& setup) {
    const bool fused = !setup.fused_order.empty();
    switch (active_isa()) {
    case Isa::Amx:
    case Isa::Avx512:
        return &predict_avx512_bytes;
    case Isa::Avx512Bw:
        return fused ? &predict_avx512bw_bytes_fused : &predict_avx512bw_bytes;
    case Isa::AvxVnni:
        return &predict_avx_vnni_bytes;
    case Isa::Avx2:
        return fused ? &predict_avx2_bytes_fused : &predict_avx2_bytes;
    case Isa::Sse2:
    case Isa::Scalar:
        break;
    }
    return &predict_scalar_bytes;
}

} // namespace

PredictFn select_predictor(const FilterSetup& setup, bool wide_windows) {
    if (!setup.int_weights || setup.exp_mode != ExpMode::E0) {
        return &predict_scalar;
    }
    if (setup.byte_weights) {
        return select_byte_predictor(setup);
    }
    switch (active_isa()) {
    case Isa::Amx:
        // The tile unit's byte products would need a sample split in two as well as the
        // weights; the VNNI kernel takes the 16-bit samples as they are.
        return wide_windows ? &predict_avx512 : &predict_amx;
    case Isa::Avx512:
        return &predict_avx512;
    case Isa::Avx512Bw:
        return &predict_avx512bw;
    case Isa::AvxVnni:
        return &predict_avx_vnni;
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
