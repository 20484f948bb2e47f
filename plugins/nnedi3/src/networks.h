// Networks prepared for evaluation: the load-time preprocessing of the raw weights.
#pragma once

#include "weights_store.h"

#include <array>
#include <cstdint>
#include <map>
#include <new>
#include <optional>
#include <span>
#include <vector>

namespace skalora::nnedi3 {

// Storage on whole cache lines: the kernels load 64 bytes of packed weights at a time, and a load
// that straddles two lines costs two.
template <class T> struct CacheLineAllocator {
    using value_type = T;
    static constexpr std::align_val_t kAlignment{64};
    CacheLineAllocator() = default;
    template <class U> CacheLineAllocator(const CacheLineAllocator<U>&) noexcept {}
    T* allocate(size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), kAlignment)); }
    void deallocate(T* p, size_t) noexcept { ::operator delete(p, kAlignment); }
    template <class U> bool operator==(const CacheLineAllocator<U>&) const noexcept { return true; }
};
template <class T> using CacheLineVector = std::vector<T, CacheLineAllocator<T>>;

enum class ExpMode { Exact, E1, E0 };

// A 16-bit weight as two bytes the tile unit multiplies with unsigned samples: w = 256*high + low,
// exact for every int16 (low unsigned, so full-scale weights need no special case).
struct SplitWeight {
    int8_t high;
    uint8_t low;
};
constexpr SplitWeight split_weight(int16_t w) {
    return {static_cast<int8_t>(w >> 8), static_cast<uint8_t>(w & 0xff)};
}

// The integer weights as byte matrices for the tile kernel. The window is cut into `chunks`
// pieces of `chunk_bytes` samples (the last zero-padded); per block of 16 softmax neurons and
// their 16 elliott partners, per piece: softmax high, softmax low, elliott high, elliott low,
// each chunk_bytes/4 rows of 16 neurons x 4 consecutive inputs.
struct TileWeights {
    int chunk_bytes = 0;
    int chunks = 0;
    std::vector<uint8_t> bytes;

    int padded_inputs() const { return chunk_bytes * chunks; }
    int matrix_bytes() const { return chunk_bytes * 16; }
    size_t block_offset(int first_neuron, int chunk) const {
        return (static_cast<size_t>(first_neuron / 16) * chunks + chunk) * 4 * matrix_bytes();
    }
    const uint8_t* block(int first_neuron, int chunk) const {
        return bytes.data() + block_offset(first_neuron, chunk);
    }
};

// The 8-bit form of a network's weights: per neuron scaled to +-kByteWeightLimit, derived from
// the same mean-removed weights as int_weights, with its own scales; packed like int_weights,
// but per quad of inputs. The 8-bit kernels multiply them with windows normalised to
// 0..kByteSampleTop (normalise_window). vpmaddubsw adds pairs of products into 16 bits with
// saturation: 2 * 127 * 127 = 32258 stays below 32767, so no pair saturates, and every 8-bit
// kernel (vpdpbusd or vpmaddubsw) computes the same exact sums.
constexpr int kByteWeightLimit = 127;
constexpr int kByteSampleTop = 127;
struct ByteWeights {
    std::vector<int8_t> weights; // 2P x N
    std::vector<float> scales;   // 2P
    std::map<int, CacheLineVector<int8_t>> packed;
    // The same packing with the inputs in FilterSetup::fused_order (empty without one).
    std::map<int, CacheLineVector<int8_t>> fused_packed;

    const CacheLineVector<int8_t>& packed_for(int group) const { return packed.at(group); }
};

struct PredictorNetwork {
    int window_width = 0;
    int window_height = 0;
    int inputs = 0;                   // N
    int half = 0;                     // P: softmax neurons, followed by as many elliott neurons
    std::vector<float> weights;       // 2P x N, mean-removed
    std::vector<float> biases;        // 2P
    std::vector<int16_t> int_weights; // 2P x N, scaled per neuron to +-32767
    std::vector<float> scales;        // 2P
    // int_weights regrouped for the vector kernels, keyed by group size G: per group of G
    // softmax neurons and their G elliott partners, per input pair, the 2G neurons' pairs.
    std::map<int, CacheLineVector<int16_t>> packed;
    TileWeights tiles;
    ByteWeights bytes;

    const CacheLineVector<int16_t>& packed_for(int group) const { return packed.at(group); }
};

// Raw values in the layout of one official predictor network.
PredictorNetwork prepare_predictor(int nsize, int nns, std::span<const float> raw);

struct OldPrescreener {
    std::array<std::array<float, 48>, 4> weights{};
    std::array<std::array<int16_t, 48>, 4> int_weights{};
    std::array<float, 4> scales{};
    std::array<float, 4> biases{};
    std::array<std::array<float, 4>, 4> layer2{}; // [i][j]
    std::array<float, 4> layer2_biases{};
    std::array<std::array<float, 8>, 4> layer3{}; // [i][j]
    std::array<float, 4> layer3_biases{};
};
OldPrescreener prepare_old_prescreener(std::span<const float> raw);

struct NewPrescreener {
    std::array<std::array<int16_t, 64>, 4> int_weights{}; // [neuron][k]
    std::array<float, 4> scales{};
    std::array<float, 4> biases{};
    std::array<std::array<float, 4>, 4> layer2{}; // [j][i]: hidden j to output i
    std::array<float, 4> layer2_biases{};
};
NewPrescreener prepare_new_prescreener(std::span<const float> raw);

struct FilterParams {
    int nsize = 0;
    int nns = 3;
    int qual = 1;
    int etype = 0;
    int pscrn = 2;
    int fapprox = 15;
    bool cubic_clamp_254 = false; // the original release's clamp; Skalora follows the fork
};

// Everything one filter configuration evaluates, ready to run.
struct FilterSetup {
    FilterParams params;
    std::vector<PredictorNetwork> predictors; // qual of them
    std::optional<OldPrescreener> old_prescreener;
    std::optional<NewPrescreener> new_prescreener;
    bool int_weights = true;
    // The passes that read 8-bit samples run the 8-bit weights (where a kernel has them).
    bool byte_weights = false;
    bool old_prescreener_int = true;
    ExpMode exp_mode = ExpMode::E0;
    // Fraction bits of the wide planes between the passes of an enlargement (plane.h).
    int wide_bits = 0;
    // An order of the window's inputs (position p of a reordered window holds input
    // fused_order[p]) in which the vpmaddubsw kernels may add two steps' pair sums in 16 bits
    // exactly (fused_pairs_fit); empty where the 8-bit weights have none.
    std::vector<int> fused_order;
};

// Two steps of vpmaddubsw pair sums added in 16 bits: the four products in one 16-bit half
// (inputs 8m + 2h, +1 and 8m + 4 + 2h, +1 of the reordered window) against samples of
// 0..kByteSampleTop reach at most kByteSampleTop times the larger of their positive and their
// negative weights' sum (the samples are never negative), which must stay within 32767.
constexpr int kFusedWeightSum = 32767 / kByteSampleTop;
bool fused_pairs_fit(const std::vector<PredictorNetwork>& predictors,
                     const std::vector<int>& order);
// Searches an order in which fused_pairs_fit holds for every neuron of every network (all of
// the same window), from the natural one by swaps of inputs that lower the excess; empty when
// none is found.
std::vector<int> find_fused_order(const std::vector<PredictorNetwork>& predictors);
// Packs each network's 8-bit weights like pack_bytes_for_vectors, in `order`.
void pack_fused_bytes(std::vector<PredictorNetwork>& predictors, const std::vector<int>& order);

// The most fraction bits (up to kMostWideBits) that samples may carry without any partial sum
// of a neuron's integer products leaving 32 bits.
constexpr int kMostWideBits = 2;
int wide_fraction_bits(const std::vector<PredictorNetwork>& predictors);

// Checks the parameter ranges and fetches the networks; throws Nnedi3Error naming what is
// out of range or which weights are missing.
FilterSetup make_filter_setup(const WeightsStore& store, const FilterParams& params);
void check_filter_params(const FilterParams& params);

// The integer weight rule shared by the predictor and the prescreeners.
void quantise_neuron(std::span<const double> diffs, std::span<int16_t> out, float& scale);
// Regroups the 8-bit weights into their packed copies (prepare_predictor calls it).
void pack_bytes_for_vectors(ByteWeights& form, int inputs, int half);
// The same rule for the 8-bit weights, to +-limit.
void quantise_neuron_bytes(std::span<const double> diffs, int limit, std::span<int8_t> out,
                           float& scale);
// Whether the 8-bit predictor was asked for: SKALORA_NNEDI3_8BIT=1 (for measurement; the
// 16-bit weights stay the default until the 8-bit networks meet the quality bar).
bool byte_weights_requested();

} // namespace skalora::nnedi3
