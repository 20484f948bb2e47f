/*
 * Turns raw network weights into a FilterSetup that the kernels can evaluate. make_filter_setup
 * drives it: it checks the parameters, prepares one predictor per quality step and at most one
 * prescreener, then derives the settings that depend on the finished predictors. Preparing a
 * predictor removes means, quantises each neuron to 16 and to 8 bits, and only then regroups the
 * integers into the kernels' memory layouts. The search for a fused input order works on those
 * 8-bit weights, so it and its extra packing come last. No state is kept between calls; results
 * travel in the returned structs.
 */
#include "networks.h"

#include "error.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace skalora::nnedi3 {

namespace {

// Each size becomes a key of the packed maps. Sizes above a network's half are skipped, so
// packed_for, which uses map::at, throws for them.
constexpr int kPackGroups[] = {8, 16, 32};

// The half must be a multiple of every group size not above it, because the last group would
// otherwise run from the softmax rows into the elliott rows. The inputs must be even, since only
// whole pairs are copied.
void pack_for_vectors(PredictorNetwork& net) {
    const int pairs = net.inputs / 2;
    for (const int group : kPackGroups) {
        if (group > net.half) {
            continue;
        }
        CacheLineVector<int16_t> packed;
        packed.reserve(net.int_weights.size());
        for (int first = 0; first < net.half; first += group) {
            for (int pair = 0; pair < pairs; ++pair) {
                for (int n = 0; n < 2 * group; ++n) {
                    // The first G lanes are softmax neurons and the next G their elliott partners.
                    // With half 16, group 8 and first 8, n = 3 gives neuron 11 and n = 11 gives 16
                    // + 8 + 11 - 8 = 27, the partner of 11.
                    const int neuron = n < group ? first + n : net.half + first + n - group;
                    const int16_t* row = &net.int_weights[static_cast<size_t>(neuron) * net.inputs];
                    packed.push_back(row[2 * pair]);
                    packed.push_back(row[2 * pair + 1]);
                }
            }
        }
        net.packed[group] = std::move(packed);
    }
}

// Pieces of at most 64 samples (one tile row), all of the same length so that one tile
// configuration serves the whole window.
void pack_for_tiles(PredictorNetwork& net) {
    TileWeights& t = net.tiles;
    t.chunks = (net.inputs + 63) / 64;
    // The even share of the inputs, rounded up to whole groups of four. For 288 inputs there are 5
    // chunks, 292 / 5 = 58 rounds up to 60, and the 300 padded inputs leave 12 zeros at the end.
    // The share is at most 64, so the rounding cannot pass 64 either.
    t.chunk_bytes = ((net.inputs + t.chunks - 1) / t.chunks + 3) / 4 * 4;
    // The zero fill is what pads the last chunk: the inner loop stops at the last real input, and
    // zero weights add nothing whatever the samples there hold. The size counts whole blocks of 16
    // neurons, so the half must be a multiple of 16.
    t.bytes.assign(static_cast<size_t>(net.half / 16) * t.chunks * 4 * t.matrix_bytes(), 0);
    for (int first = 0; first < net.half; first += 16) {
        for (int chunk = 0; chunk < t.chunks; ++chunk) {
            uint8_t* matrices = t.bytes.data() + t.block_offset(first, chunk);
            for (int part = 0; part < 4; ++part) {
                const bool elliott = part >= 2;
                const bool high = part % 2 == 0;
                uint8_t* m = matrices + static_cast<size_t>(part) * t.matrix_bytes();
                for (int n = 0; n < 16; ++n) {
                    const int neuron = (elliott ? net.half : 0) + first + n;
                    const int16_t* row = &net.int_weights[static_cast<size_t>(neuron) * net.inputs];
                    for (int i = 0; i < t.chunk_bytes; ++i) {
                        const int k = chunk * t.chunk_bytes + i;
                        if (k >= net.inputs) {
                            break;
                        }
                        // Byte i lands in matrix row i / 4, in neuron n's cell of four: i = 6, n =
                        // 2 gives 64 + 8 + 2 = 74. The cast of the high byte keeps its bits, so
                        // weight -1 is stored as 255 (high, meaning -1) and 255 (low), and 256 *
                        // -1 + 255 is -1 again.
                        const SplitWeight s = split_weight(row[k]);
                        m[(i / 4) * 64 + n * 4 + i % 4] =
                            high ? static_cast<uint8_t>(s.high) : s.low;
                    }
                }
            }
        }
    }
}

// Halves go towards plus infinity for negative values too: 2.5 becomes 3 and -2.5 becomes -2,
// where std::round would give -3. The clamp has to precede the cast, as converting an out-of-range
// double to an integer is undefined.
int16_t round_half_up_clamped(double u) {
    const double lower = std::floor(u);
    const double r = (u - lower < 0.5) ? lower : std::ceil(u);
    return static_cast<int16_t>(std::clamp(r, -32768.0, 32767.0));
}

// Both bounds are allowed values.
void check_range(const char* name, int value, int low, int high) {
    if (value < low || value > high) {
        throw Nnedi3Error("nnedi3: " + std::string(name) + " must be between " +
                          std::to_string(low) + " and " + std::to_string(high) + " (got " +
                          std::to_string(value) + ")");
    }
}

} // namespace

// The largest magnitude maps to 32767, and scale is the factor that turns integers back into
// weights. For {-0.5, 0.25} the factor is 65534, the result {-32767, 16384} and the scale 0.5 /
// 32767. out needs room for as many values as diffs.
void quantise_neuron(std::span<const double> diffs, std::span<int16_t> out, float& scale) {
    double largest = 0.0;
    for (const double d : diffs) {
        largest = std::max(largest, std::abs(d));
    }
    // An all-zero neuron would divide by zero below. With zero weights and a zero scale its
    // products still come out as zero.
    if (largest == 0.0) {
        std::fill(out.begin(), out.end(), int16_t{0});
        scale = 0.0f;
        return;
    }
    const double factor = 32767.0 / largest;
    for (size_t k = 0; k < diffs.size(); ++k) {
        out[k] = round_half_up_clamped(diffs[k] * factor);
    }
    scale = static_cast<float>(largest / 32767.0);
}

// Per group, per quad of inputs, the 2G neurons' four weights: one 32-bit lane each.
void pack_bytes_for_vectors(ByteWeights& form, int inputs, int half) {
    // The inputs must be a multiple of 4, as a remainder would be dropped. One quad of a group
    // takes 2G * 4 bytes, which is 64 bytes for G = 8.
    const int quads = inputs / 4;
    for (const int group : kPackGroups) {
        if (group > half) {
            continue;
        }
        CacheLineVector<int8_t> packed;
        packed.reserve(form.weights.size());
        for (int first = 0; first < half; first += group) {
            for (int quad = 0; quad < quads; ++quad) {
                for (int n = 0; n < 2 * group; ++n) {
                    const int neuron = n < group ? first + n : half + first + n - group;
                    const int8_t* row = &form.weights[static_cast<size_t>(neuron) * inputs];
                    packed.insert(packed.end(), row + 4 * quad, row + 4 * quad + 4);
                }
            }
        }
        form.packed[group] = std::move(packed);
    }
}

// With limit 127, {0.5, -0.25} has the factor 254 and gives 127 and -63, since -63.5 rounds up.
// The limit may not exceed 127, or the values would no longer fit int8_t.
void quantise_neuron_bytes(std::span<const double> diffs, int limit, std::span<int8_t> out,
                           float& scale) {
    double largest = 0.0;
    for (const double d : diffs) {
        largest = std::max(largest, std::abs(d));
    }
    if (largest == 0.0) {
        std::fill(out.begin(), out.end(), int8_t{0});
        scale = 0.0f;
        return;
    }
    const double factor = limit / largest;
    for (size_t k = 0; k < diffs.size(); ++k) {
        const int16_t q = round_half_up_clamped(diffs[k] * factor);
        // Keeps the range symmetric, so -128 cannot occur with a limit of 127.
        out[k] = static_cast<int8_t>(std::clamp<int>(q, -limit, limit));
    }
    scale = static_cast<float>(largest / limit);
}

// Only the exact text 1 counts; an unset variable or any other text means no. The null test must
// come first, because a string_view may not be built from a null pointer.
bool byte_weights_requested() {
    const char* value = std::getenv("SKALORA_NNEDI3_8BIT");
    return value != nullptr && std::string_view(value) == "1";
}

// raw holds 2P rows of N weights, softmax rows first, then 2P biases: with P = 16 and N = 48 the
// biases start at 1536 and end at 1567. Neither the length of raw nor the two indexes are checked
// here, so callers must have done so.
PredictorNetwork prepare_predictor(int nsize, int nns, std::span<const float> raw) {
    PredictorNetwork net;
    net.window_width = window_width(nsize);
    net.window_height = window_height(nsize);
    const int n = net.window_width * net.window_height;
    const int p = neurons_per_half(nns);
    net.inputs = n;
    net.half = p;
    const float* w = raw.data();
    const float* b = raw.data() + static_cast<size_t>(2 * p) * n;

    // Subtracting a row's own mean makes its weights sum to zero, up to rounding, so adding a
    // constant to all samples leaves its dot product unchanged.
    std::vector<double> neuron_mean(2 * p);
    for (int j = 0; j < 2 * p; ++j) {
        double sum = 0.0;
        for (int k = 0; k < n; ++k) {
            sum += w[static_cast<size_t>(j) * n + k];
        }
        neuron_mean[j] = sum / n;
    }
    // What the softmax rows have in common at each input. Taking it from all of them shifts their
    // activations equally, which cancels once softmax results are divided by their sum. The
    // elliott rows have no such division and keep theirs. This mean needs neuron_mean complete
    // first.
    std::vector<double> softmax_filter_mean(n, 0.0);
    for (int k = 0; k < n; ++k) {
        double sum = 0.0;
        for (int j = 0; j < p; ++j) {
            sum += w[static_cast<size_t>(j) * n + k] - neuron_mean[j];
        }
        softmax_filter_mean[k] = sum / p;
    }
    // The same common shift for the biases, again over the softmax half only.
    double bias_sum = 0.0;
    for (int j = 0; j < p; ++j) {
        bias_sum += b[j];
    }
    const double softmax_bias_mean = bias_sum / p;

    net.weights.resize(static_cast<size_t>(2 * p) * n);
    net.int_weights.resize(net.weights.size());
    net.biases.resize(2 * p);
    net.scales.resize(2 * p);
    net.bytes.weights.resize(net.weights.size());
    net.bytes.scales.resize(2 * p);
    std::vector<double> diffs(n);
    for (int j = 0; j < 2 * p; ++j) {
        const bool softmax = j < p;
        for (int k = 0; k < n; ++k) {
            double d = w[static_cast<size_t>(j) * n + k] - neuron_mean[j];
            if (softmax) {
                d -= softmax_filter_mean[k];
            }
            diffs[k] = d;
            net.weights[static_cast<size_t>(j) * n + k] = static_cast<float>(d);
        }
        // Both quantisers read the double differences rather than the stored floats, so neither
        // form inherits the float rounding.
        quantise_neuron(diffs, std::span(net.int_weights).subspan(static_cast<size_t>(j) * n, n),
                        net.scales[j]);
        quantise_neuron_bytes(diffs, kByteWeightLimit,
                              std::span(net.bytes.weights).subspan(static_cast<size_t>(j) * n, n),
                              net.bytes.scales[j]);
        net.biases[j] = softmax ? static_cast<float>(b[j] - softmax_bias_mean) : b[j];
    }
    // The packers copy from the integer weights, so every row has to be final here. A later change
    // to the weights would need the packing repeated.
    pack_for_vectors(net);
    pack_bytes_for_vectors(net.bytes, n, p);
    pack_for_tiles(net);
    return net;
}

// raw is read up to index 251: 4 x 48 weights, 4 biases from 192, 16 second-layer weights from 196
// and 4 biases from 212, then 32 third-layer weights from 216 and 4 biases from 248.
OldPrescreener prepare_old_prescreener(std::span<const float> raw) {
    OldPrescreener ps;
    for (int j = 0; j < 4; ++j) {
        double sum = 0.0;
        for (int k = 0; k < 48; ++k) {
            sum += raw[48 * j + k];
        }
        const double mean = sum / 48.0;
        std::array<double, 48> diffs{};
        for (int k = 0; k < 48; ++k) {
            // The division ends up in the float weights and in the scales. The integers hardly
            // depend on it, as each neuron is rescaled to its own largest value. The biases are
            // taken undivided.
            diffs[k] = (raw[48 * j + k] - mean) / 127.5;
            ps.weights[j][k] = static_cast<float>(diffs[k]);
        }
        quantise_neuron(diffs, ps.int_weights[j], ps.scales[j]);
        ps.biases[j] = raw[192 + j];
    }
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            ps.layer2[i][j] = raw[196 + 4 * i + j];
        }
        ps.layer2_biases[i] = raw[212 + i];
        for (int j = 0; j < 8; ++j) {
            ps.layer3[i][j] = raw[216 + 8 * i + j];
        }
        ps.layer3_biases[i] = raw[248 + i];
    }
    return ps;
}

NewPrescreener prepare_new_prescreener(std::span<const float> raw) {
    NewPrescreener ps;
    for (int j = 0; j < 4; ++j) {
        std::array<double, 64> weights{};
        double sum = 0.0;
        for (int k = 0; k < 64; ++k) {
            // The four neurons' weights are interleaved in runs of eight: neuron 1's k = 10 is at
            // 32 + 8 + 2 = 42. The first 256 values hold them all, with the biases following.
            weights[k] = raw[32 * (k / 8) + 8 * j + (k % 8)];
            sum += weights[k];
        }
        const double mean = sum / 64.0;
        for (double& w : weights) {
            w = (w - mean) / 127.5;
        }
        quantise_neuron(weights, ps.int_weights[j], ps.scales[j]);
        ps.biases[j] = raw[256 + j];
    }
    for (int j = 0; j < 4; ++j) {
        for (int i = 0; i < 4; ++i) {
            ps.layer2[j][i] = raw[260 + 4 * j + i];
        }
        ps.layer2_biases[j] = raw[276 + j];
    }
    return ps;
}

// Stops at the first value out of range. The minimum of 1 for qual also ensures at least one
// predictor, which the fused order search relies on when it calls front().
void check_filter_params(const FilterParams& params) {
    check_range("nsize", params.nsize, 0, 6);
    check_range("nns", params.nns, 0, 4);
    check_range("qual", params.qual, 1, 2);
    check_range("etype", params.etype, 0, 1);
    check_range("pscrn", params.pscrn, 0, 4);
    check_range("fapprox", params.fapprox, 0, 15);
}

// Any partial sum of w_k * x_k with 0 <= x_k <= top lies between -top * (negative weights'
// magnitudes) and top * (positive weights), whatever order a kernel adds the products in.
int wide_fraction_bits(const std::vector<PredictorNetwork>& predictors) {
    int64_t largest_side = 0;
    for (const auto& net : predictors) {
        for (int j = 0; j < 2 * net.half; ++j) {
            int64_t positive = 0;
            int64_t negative = 0;
            for (int k = 0; k < net.inputs; ++k) {
                const int w = net.int_weights[static_cast<size_t>(j) * net.inputs + k];
                (w > 0 ? positive : negative) += std::abs(w);
            }
            largest_side = std::max({largest_side, positive, negative});
        }
    }
    int bits = kMostWideBits;
    // The product is formed in 64 bits because it can exceed 32 itself. Two bits are kept up to a
    // largest side of 2105376 (1020 times it is 2147483520), one bit up to 4210752.
    while (bits > 0 && (int64_t{255} << bits) * largest_side > INT32_MAX) {
        --bits;
    }
    return bits;
}

namespace {

// The inputs of fused half lane g (g = 2m + h) of a reordered window: two adjacent ones in each
// of the quads 2m and 2m + 1.
std::array<int, 4> fused_lane(const std::vector<int>& order, int g) {
    // Lane 5 has m = 2 and h = 1, so it starts at 18 and holds positions 18, 19, 22 and 23.
    // lane_of in find_fused_order is the inverse and must change along with this.
    const int m = g / 2, h = g % 2;
    const int first = 8 * m + 2 * h;
    return {order[first], order[first + 1], order[first + 4], order[first + 5]};
}

// By how much the larger signed weight sum of each neuron's lanes exceeds the bound, summed
// over the networks' neurons, for the lanes `lanes` (sets of four inputs).
long fused_excess(const std::vector<PredictorNetwork>& predictors,
                  std::span<const std::array<int, 4>> lanes) {
    long excess = 0;
    for (const auto& net : predictors) {
        for (int j = 0; j < 2 * net.half; ++j) {
            const int8_t* row = &net.bytes.weights[static_cast<size_t>(j) * net.inputs];
            for (const auto& lane : lanes) {
                int positive = 0, negative = 0;
                for (const int k : lane) {
                    (row[k] > 0 ? positive : negative) += std::abs(row[k]);
                }
                // The bound is 32767 / 127 = 258. Weights 127, 100, 40 and -60 have a positive sum
                // of 267 and add 9. The total is zero exactly when every lane of every neuron
                // fits.
                excess += std::max(0, std::max(positive, negative) - kFusedWeightSum);
            }
        }
    }
    return excess;
}

} // namespace

bool fused_pairs_fit(const std::vector<PredictorNetwork>& predictors,
                     const std::vector<int>& order) {
    // Needs at least one network, and the same input count in all of them. A lane spans two quads,
    // hence the multiple of 8. The entries of order are used as indexes unchecked.
    const int n = predictors.front().inputs;
    if (static_cast<int>(order.size()) != n || n % 8 != 0) {
        return false;
    }
    std::vector<std::array<int, 4>> lanes;
    for (int g = 0; g < n / 4; ++g) {
        lanes.push_back(fused_lane(order, g));
    }
    return fused_excess(predictors, lanes) == 0;
}

std::vector<int> find_fused_order(const std::vector<PredictorNetwork>& predictors) {
    const int n = predictors.front().inputs;
    if (n % 8 != 0) {
        return {};
    }
    std::vector<int> order(n);
    for (int k = 0; k < n; ++k) {
        order[k] = k;
    }
    const int lanes = n / 4;
    // Captures order by reference, so a call after a swap measures the swapped lanes.
    auto lane_excess = [&](int g) {
        const std::array<int, 4> lane = fused_lane(order, g);
        return fused_excess(predictors, std::span(&lane, 1));
    };
    // Cached per lane so that a trial recomputes two lanes only; total must stay the sum of these
    // entries.
    std::vector<long> excess(lanes);
    long total = 0;
    for (int g = 0; g < lanes; ++g) {
        excess[g] = lane_excess(g);
        total += excess[g];
    }
    // Position p belongs to lane (p / 8) * 2 + (p / 2) % 2: swaps between two positions only
    // change those two lanes' excess. The search runs at every load of the 8-bit form, so it
    // gives up after a bounded number of neuron lanes looked at (the shipped 8x6 networks fit
    // after a tenth of it, in 6 ms; weights without an order cost at most about 60 ms).
    auto lane_of = [](int p) { return (p / 8) * 2 + (p / 2) % 2; };
    int neurons = 0;
    for (const auto& net : predictors) {
        neurons += 2 * net.half;
    }
    long budget = long{1} << 22;
    for (int round = 0; round < 32 && total > 0 && budget > 0; ++round) {
        bool lowered = false;
        for (int a = 0; a < n && budget > 0; ++a) {
            for (int b = a + 1; b < n && budget > 0; ++b) {
                const int la = lane_of(a), lb = lane_of(b);
                // A swap inside one lane leaves its sums alone, and two lanes without excess
                // cannot improve. Once total reaches zero, this also skips the rest of the round.
                if (la == lb || excess[la] + excess[lb] == 0) {
                    continue;
                }
                // Charges two lanes for every neuron. With 512 neurons a trial costs 1024, so the
                // budget of 4194304 allows 4096 trials.
                budget -= 2 * neurons;
                std::swap(order[a], order[b]);
                const long ea = lane_excess(la), eb = lane_excess(lb);
                // Only a strict gain is kept and a tie is undone, so total falls with every kept
                // swap and the search cannot cycle.
                if (ea + eb < excess[la] + excess[lb]) {
                    total += ea + eb - excess[la] - excess[lb];
                    excess[la] = ea;
                    excess[lb] = eb;
                    lowered = true;
                } else {
                    std::swap(order[a], order[b]);
                }
            }
        }
        // A full round without a gain would repeat itself identically.
        if (!lowered) {
            break;
        }
    }
    // A partly improved order is of no use: any remaining excess means that some 16-bit sum could
    // overflow.
    if (total > 0) {
        return {};
    }
    return order;
}

// Only the order of inputs within a row changes, so the neurons keep their scales.
// net.bytes.weights stays in natural order, which fused_excess expects. Samples multiplied with
// fused_packed must be arranged by the same order.
void pack_fused_bytes(std::vector<PredictorNetwork>& predictors, const std::vector<int>& order) {
    for (auto& net : predictors) {
        ByteWeights reordered;
        reordered.weights.resize(net.bytes.weights.size());
        for (int j = 0; j < 2 * net.half; ++j) {
            const size_t row = static_cast<size_t>(j) * net.inputs;
            for (int p = 0; p < net.inputs; ++p) {
                reordered.weights[row + p] = net.bytes.weights[row + order[p]];
            }
        }
        pack_bytes_for_vectors(reordered, net.inputs, net.half);
        net.bytes.fused_packed = std::move(reordered.packed);
    }
}

// The check comes first because the parameters then select weights and window sizes.
FilterSetup make_filter_setup(const WeightsStore& store, const FilterParams& params) {
    check_filter_params(params);
    FilterSetup setup;
    setup.params = params;
    for (int network = 0; network < params.qual; ++network) {
        const auto key = WeightsKey::predictor(params.nsize, params.nns, params.etype, network);
        setup.predictors.push_back(prepare_predictor(params.nsize, params.nns, store.require(key)));
    }
    // pscrn 0 leaves both prescreeners empty; 2 to 4 select the new networks 0 to 2.
    if (params.pscrn == 1) {
        setup.old_prescreener =
            prepare_old_prescreener(store.require(WeightsKey::old_prescreener()));
    } else if (params.pscrn >= 2) {
        setup.new_prescreener =
            prepare_new_prescreener(store.require(WeightsKey::new_prescreener(params.pscrn - 2)));
    }
    setup.wide_bits = wide_fraction_bits(setup.predictors);
    setup.old_prescreener_int = (params.fapprox & 1) != 0;
    setup.int_weights = (params.fapprox & 2) != 0;
    // The environment request has an effect only when fapprox also asks for integer weights.
    setup.byte_weights = setup.int_weights && byte_weights_requested();
    if (setup.byte_weights) {
        setup.fused_order = find_fused_order(setup.predictors);
        // An empty order is no error: the 8-bit weights stay on, with just their ordinary packing.
        if (!setup.fused_order.empty()) {
            pack_fused_bytes(setup.predictors, setup.fused_order);
        }
    }
    // Bits 4 and 8 choose the exponential. Both 8 and 12 reach the default, so fapprox 15 gives
    // E0.
    switch (params.fapprox & 12) {
    case 0:
        setup.exp_mode = ExpMode::Exact;
        break;
    case 4:
        setup.exp_mode = ExpMode::E1;
        break;
    default:
        setup.exp_mode = ExpMode::E0;
        break;
    }
    return setup;
}

} // namespace skalora::nnedi3
