// The vector predictor for integer weights and the e0 exponential, written once over a small
// set of vector operations. Each instruction-set file defines `Ops` and includes this inside its
// own anonymous namespace, after the headers it needs, so every copy is compiled for its target.
//
// Layout: neurons across the lanes, pixels in registers. Per group of G softmax neurons and
// their G elliott partners, the group's weights stay in L1 while a chunk of pixels passes; for
// each block of kPixels pixels the window pairs are broadcast and multiplied with 2G neurons'
// weight pairs at once (a 2*GV x kPixels tile of accumulators). The float part of a block runs
// straight from that tile, or, where 32 registers leave room, parked in L1 beside the next
// block's multiplications (see run_block).
//
// Two forms of weights: 16-bit weights against 16-bit samples, two inputs per 32-bit lane
// (Ops::Weight int16_t), or the 8-bit form, bytes against the samples as unsigned bytes, four
// inputs per lane (Ops::Weight int8_t; the windows are normalised to bytes once per chunk).

using Weight = typename Ops::Weight;
using Sample = typename Ops::Sample;
constexpr bool kByteForm = sizeof(Weight) == 1;
constexpr int kInputsPerLane = 4 / static_cast<int>(sizeof(Weight));

// Templates, so that only the form's own branch is compiled.
template <class O = Ops> const float* neuron_scales(const PredictorNetwork& net) {
    if constexpr (sizeof(typename O::Weight) == 1) {
        return net.bytes.scales.data();
    } else {
        return net.scales.data();
    }
}

template <bool kFused, class O = Ops>
const typename O::Weight* packed_weights(const PredictorNetwork& net, int group) {
    if constexpr (kFused) {
        return net.bytes.fused_packed.at(group).data();
    } else if constexpr (sizeof(typename O::Weight) == 1) {
        return net.bytes.packed_for(group).data();
    } else {
        return net.packed_for(group).data();
    }
}

// The constants of the float part for one group: e0 is exp(z) = bits(z * C + D), with C and D
// folded into the softmax scale and bias (z is clamped through u, which is monotonic in z).
template <int GV> struct GroupFloats {
    typename Ops::F scale[2 * GV];
    typename Ops::F bias[2 * GV];

    void load(const PredictorNetwork& net, int first) {
        constexpr int L = Ops::kLanes;
        const typename Ops::F exp_scale = Ops::set1(12102203.0f);
        const typename Ops::F exp_offset = Ops::set1(1064866816.0f);
        for (int v = 0; v < GV; ++v) {
            const float* scales = neuron_scales(net);
            scale[v] = Ops::mul(Ops::loadf(&scales[first + v * L]), exp_scale);
            bias[v] = Ops::mul_add(Ops::loadf(&net.biases[first + v * L]), exp_scale, exp_offset);
            scale[GV + v] = Ops::loadf(&scales[net.half + first + v * L]);
            bias[GV + v] = Ops::loadf(&net.biases[net.half + first + v * L]);
        }
    }
};

// Adds one vector of softmax logit sums and its elliott partners to a pixel's lane sums.
[[gnu::always_inline]] inline void
add_neurons(typename Ops::I softmax_sum, typename Ops::I elliott_sum, typename Ops::F softmax_scale,
            typename Ops::F softmax_bias, typename Ops::F elliott_scale,
            typename Ops::F elliott_bias, typename Ops::F inv_sigma, typename Ops::F& total,
            typename Ops::F& weighted) {
    const typename Ops::F exp_low = Ops::set1(-80.0f * 12102203.0f + 1064866816.0f);
    const typename Ops::F exp_high = Ops::set1(80.0f * 12102203.0f + 1064866816.0f);
    const typename Ops::F us =
        Ops::mul_add(Ops::to_float(softmax_sum), Ops::mul(softmax_scale, inv_sigma), softmax_bias);
    const typename Ops::F ze =
        Ops::mul_add(Ops::to_float(elliott_sum), Ops::mul(elliott_scale, inv_sigma), elliott_bias);
    const typename Ops::F e = Ops::float_bits(Ops::min(Ops::max(us, exp_low), exp_high));
    const typename Ops::F r = Ops::reciprocal(Ops::add(Ops::set1(1.0f), Ops::abs(ze)));
    if constexpr (Ops::kBoundByMultipliers) {
        // The elliott output z / (1 + |z|) is sign(z) * (1 - r): e times it takes one
        // multiplication instead of two, at the price of more work for the other units.
        const typename Ops::F signed_e = Ops::with_sign_of(e, ze);
        weighted = Ops::neg_mul_add(signed_e, r, Ops::add(weighted, signed_e));
    } else {
        weighted = Ops::mul_add(e, Ops::mul(ze, r), weighted);
    }
    total = Ops::add(total, e);
}

// Where the float part of one block of pixels goes.
template <int GV> struct BlockTarget {
    const GroupFloats<GV>* floats = nullptr;
    const WindowStats* stats = nullptr;
    float* softmax_sums = nullptr;
    float* weighted_sums = nullptr;
    int valid = 0;      // pixels of the block that are real (the last block may repeat one)
    bool first = false; // the network's first group: the lane sums start here, unread
};

// Adds the logit sums of pixel q of a block to the pixel's lane sums.
template <int GV>
[[gnu::always_inline]] inline void finish_pixel(const BlockTarget<GV>& target, int q,
                                                const typename Ops::I sums[2 * GV]) {
    constexpr int L = Ops::kLanes;
    const GroupFloats<GV>& floats = *target.floats;
    const typename Ops::F inv_sigma = Ops::set1(target.stats[q].inv_sigma);
    float* total_at = target.softmax_sums + q * L;
    float* weighted_at = target.weighted_sums + q * L;
    typename Ops::F total = target.first ? Ops::set1(0.0f) : Ops::loadf(total_at);
    typename Ops::F weighted = target.first ? Ops::set1(0.0f) : Ops::loadf(weighted_at);
#pragma GCC unroll 8
    for (int v = 0; v < GV; ++v) {
        add_neurons(sums[v], sums[GV + v], floats.scale[v], floats.bias[v], floats.scale[GV + v],
                    floats.bias[GV + v], inv_sigma, total, weighted);
    }
    Ops::storef(total_at, total);
    Ops::storef(weighted_at, weighted);
}

// The logit sums of one block, parked in L1 so that their float part runs while the next
// block's multiplications keep the multipliers busy.
template <int GV, int kPixels> struct ParkedBlock {
    alignas(64) int32_t sums[kPixels][2 * GV][Ops::kLanes];
    BlockTarget<GV> target;

    void finish(int q) const {
        if (q >= target.valid) {
            return;
        }
        typename Ops::I loaded[2 * GV];
#pragma GCC unroll 8
        for (int v = 0; v < 2 * GV; ++v) {
            loaded[v] = Ops::load32(sums[q][v]);
        }
        finish_pixel(target, q, loaded);
    }
};

// Every window has a multiple of 16 samples, so the lanes' pairs or quads come in steps of four.
constexpr int kPairsPerStep = 4;
constexpr bool kHideFloatPart = Ops::kRegisters >= 32;

// The pairs (or quads) of inputs per step of run_block's loop: the most, up to four, that still
// give as many steps as the block has pixels to finish beside them. The 8x6 window's 12 quads
// against a block of four pixels take four steps of three: in three steps of four the last
// pixel's float part ran alone after the multiplications (7 % of the 8-bit AVX-512 kernel).
template <int kPixels, bool kFused = false> constexpr int steps_for(int pairs) {
    if (kFused) {
        // Steps come in pairs (windows have a multiple of 16 inputs, so quads of four).
        return kHideFloatPart ? kPairsPerStep : 2;
    }
    if (!kHideFloatPart) {
        // Unrolled further, GCC regroups the integer sums of a 16-register tile and spills them.
        return 1;
    }
    for (int step = kPairsPerStep; step > 1; --step) {
        if (pairs % step == 0 && pairs / step >= kPixels) {
            return step;
        }
    }
    // Too few pairs for any step to finish every pixel beside them: the fewest loop rounds.
    return pairs >= kPixels ? 1 : kPairsPerStep;
}

// Two steps' products of one vector in one accumulator (Ops::dot_two, the vpmaddubsw kernels
// with FilterSetup::fused_order); a template, so that only those kernels compile the call.
template <class O = Ops>
[[gnu::always_inline]] inline typename O::I
dot_two(typename O::I acc, typename O::I w0, typename O::I s0, typename O::I w1, typename O::I s1) {
    return O::dot_two(acc, w0, s0, w1, s1);
}

// One block of kPixels pixels (`x` their windows) against one group of weights. With 32
// registers each step of the multiplications also finishes one pixel of the parked block,
// which then takes this block's sums; with 16 the tile leaves no room for that, and the float
// part follows the multiplications straight from the registers.
template <int GV, int kPixels, int kStep, bool kFused>
[[gnu::always_inline]] inline void
run_block(const Weight* group, int pairs, const Sample* const x[kPixels],
          const BlockTarget<GV>& target, ParkedBlock<GV, kPixels>& parked) {
    constexpr int L = Ops::kLanes;
    constexpr int G = GV * L;
    // Only constant-bound, fully unrolled loops touch acc, so it stays in registers.
    typename Ops::I acc[kPixels][2 * GV];
#pragma GCC unroll 8
    for (int q = 0; q < kPixels; ++q) {
#pragma GCC unroll 8
        for (int v = 0; v < 2 * GV; ++v) {
            acc[q][v] = Ops::zero();
        }
    }
    const Weight* w = group;
    int step = 0;
    for (int pair = 0; pair < pairs; pair += kStep, ++step) {
        if constexpr (kFused) {
            constexpr int kNext = kInputsPerLane * 2 * G; // weights of the following step
#pragma GCC unroll 2
            for (int u = 0; u < kStep; u += 2, w += 2 * kNext) {
                typename Ops::I first[2 * GV], second[2 * GV];
#pragma GCC unroll 8
                for (int v = 0; v < 2 * GV; ++v) {
                    first[v] = Ops::load(w + v * kInputsPerLane * L);
                    second[v] = Ops::load(w + kNext + v * kInputsPerLane * L);
                }
#pragma GCC unroll 8
                for (int q = 0; q < kPixels; ++q) {
                    const Sample* at = x[q] + kInputsPerLane * (pair + u);
                    const typename Ops::I s0 = Ops::broadcast_pair(at);
                    const typename Ops::I s1 = Ops::broadcast_pair(at + kInputsPerLane);
#pragma GCC unroll 8
                    for (int v = 0; v < 2 * GV; ++v) {
                        acc[q][v] = dot_two(acc[q][v], first[v], s0, second[v], s1);
                    }
                }
            }
        } else {
#pragma GCC unroll 4
            for (int u = 0; u < kStep; ++u, w += kInputsPerLane * 2 * G) {
                typename Ops::I weights[2 * GV];
#pragma GCC unroll 8
                for (int v = 0; v < 2 * GV; ++v) {
                    weights[v] = Ops::load(w + v * kInputsPerLane * L);
                }
#pragma GCC unroll 8
                for (int q = 0; q < kPixels; ++q) {
                    const typename Ops::I samples =
                        Ops::broadcast_pair(x[q] + kInputsPerLane * (pair + u));
#pragma GCC unroll 8
                    for (int v = 0; v < 2 * GV; ++v) {
                        acc[q][v] = Ops::dot_pairs(acc[q][v], weights[v], samples);
                    }
                }
            }
        }
        if (kHideFloatPart && step < kPixels) {
            parked.finish(step);
        }
    }
    if constexpr (kHideFloatPart) {
        for (; step < kPixels; ++step) {
            parked.finish(step);
        }
#pragma GCC unroll 8
        for (int q = 0; q < kPixels; ++q) {
#pragma GCC unroll 8
            for (int v = 0; v < 2 * GV; ++v) {
                Ops::store(parked.sums[q][v], acc[q][v]);
            }
        }
        parked.target = target;
    } else {
#pragma GCC unroll 8
        for (int q = 0; q < kPixels; ++q) {
            if (q < target.valid) {
                finish_pixel(target, q, acc[q]);
            }
        }
    }
}

// Not inlined: inlined into the chunk loop, GCC 12 allocated the tile's registers worse and
// spilled, which cost the 8-bit kernels 7 to 25 % (the AVX-VNNI one the most).
template <int GV, int kPixels, int kStep, bool kFused>
[[gnu::noinline]] void run_group_blocks(const PredictorNetwork& net, const Sample* windows,
                                        const WindowStats* stats, int count, float* softmax_sums,
                                        float* weighted_sums) {
    constexpr int L = Ops::kLanes;
    constexpr int G = GV * L;
    constexpr int kGroupsAtMost = 256 / G; // 256 neurons per half at most
    const int pairs = net.inputs / kInputsPerLane;
    const Weight* packed = packed_weights<kFused>(net, G);
    // One parked block carries over from group to group, so only the network's last block
    // finishes without multiplications beside it.
    ParkedBlock<GV, kPixels> parked;
    GroupFloats<GV> floats[kGroupsAtMost];
    for (int first = 0; first < net.half; first += G) {
        const Weight* group =
            packed + static_cast<size_t>(first / G) * pairs * kInputsPerLane * 2 * G;
        floats[first / G].load(net, first);
        for (int block = 0; block < count; block += kPixels) {
            const Sample* x[kPixels];
            for (int q = 0; q < kPixels; ++q) {
                const int p = block + q < count ? block + q : count - 1;
                x[q] = windows + static_cast<size_t>(p) * net.inputs;
            }
            const BlockTarget<GV> target{&floats[first / G],
                                         stats + block,
                                         softmax_sums + block * L,
                                         weighted_sums + block * L,
                                         count - block < kPixels ? count - block : kPixels,
                                         first == 0};
            run_block<GV, kPixels, kStep, kFused>(group, pairs, x, target, parked);
        }
    }
    for (int q = 0; q < kPixels; ++q) {
        parked.finish(q);
    }
}

constexpr int kKernelChunk = 120;

// Whether `Runner` writes the lane sums itself (see predict_chunks).
template <class Runner> constexpr bool starts_lane_sums() {
    if constexpr (requires { Runner::kStartsLaneSums; }) {
        return Runner::kStartsLaneSums;
    } else {
        return false;
    }
}

// The frame every vector kernel shares: chunks of pixels, per network the lane sums of the
// softmax and the weighted elliott outputs, then the final value in the reference's order.
// `Runner` provides begin_chunk(windows, count, inputs), called once per chunk before any
// network, and run(net, windows, stats, count, softmax_sums, weighted_sums), which adds each
// pixel's kLanes partial sums; a Runner whose kStartsLaneSums is true writes them instead, and
// the frame leaves them unset.
template <class Runner>
void predict_chunks(const FilterSetup& setup, const int16_t* windows, const WindowStats* stats,
                    int count, SampleRange range, uint16_t* out, Runner& runner) {
    constexpr int L = Ops::kLanes;
    alignas(64) float softmax_sums[kKernelChunk * L];
    alignas(64) float weighted_sums[kKernelChunk * L];
    float network_sum[kKernelChunk];
    const int n = setup.predictors.front().inputs;
    for (int begin = 0; begin < count; begin += kKernelChunk) {
        const int chunk = count - begin < kKernelChunk ? count - begin : kKernelChunk;
        const int16_t* w = windows + static_cast<size_t>(begin) * n;
        const WindowStats* s = stats + begin;
        runner.begin_chunk(w, chunk, n);
        for (int p = 0; p < chunk; ++p) {
            network_sum[p] = 0.0f;
        }
        for (const auto& net : setup.predictors) {
            if constexpr (!starts_lane_sums<Runner>()) {
                for (int i = 0; i < chunk * L; ++i) {
                    softmax_sums[i] = 0.0f;
                    weighted_sums[i] = 0.0f;
                }
            }
            runner.run(net, w, s, chunk, softmax_sums, weighted_sums);
            for (int p = 0; p < chunk; ++p) {
                const float total = Ops::sum_lanes(Ops::loadf(softmax_sums + p * L));
                const float weighted = Ops::sum_lanes(Ops::loadf(weighted_sums + p * L));
                float y = s[p].mean;
                if (total > 1e-10f) {
                    y = ((5.0f * weighted) / total) * s[p].sigma + s[p].mean;
                }
                network_sum[p] += y;
            }
        }
        for (int p = 0; p < chunk; ++p) {
            out[begin + p] = round_prediction(network_sum[p], setup.params.qual, range);
        }
    }
}

// kVectors vectors of softmax neurons (and as many elliott) against kPixels pixels per block;
// small networks take one vector at a time.
// The widest window: 48 x 6 samples.
constexpr int kMostInputs = 288;

// The 8-bit form reads each chunk's windows as bytes, normalised once for all networks and
// groups (normalise_window); their logits' unit is folded into the inverse deviation the float
// part multiplies with.
template <bool kNarrow> struct ChunkSamples {
    const int16_t* begin(const int16_t* windows, int, int, const int*) { return windows; }
    const WindowStats* stats(const WindowStats* exact, int) { return exact; }
};
template <> struct ChunkSamples<true> {
    alignas(64) uint8_t bytes[kKernelChunk * kMostInputs];
    float units[kKernelChunk];
    WindowStats scaled[kKernelChunk];
    bool scaled_ready = false;

    // `order`: FilterSetup::fused_order for the fused kernels, whose weights are packed so.
    const uint8_t* begin(const int16_t* windows, int count, int inputs, const int* order) {
        scaled_ready = false;
        normalise_windows_avx2(windows, count, inputs, bytes, units);
        if (order != nullptr) {
            uint8_t natural[kMostInputs];
            for (int p = 0; p < count; ++p) {
                uint8_t* window = bytes + static_cast<size_t>(p) * inputs;
                std::memcpy(natural, window, static_cast<size_t>(inputs));
                for (int k = 0; k < inputs; ++k) {
                    window[k] = natural[order[k]];
                }
            }
        }
        return bytes;
    }
    const WindowStats* stats(const WindowStats* exact, int count) {
        if (!scaled_ready) {
            for (int p = 0; p < count; ++p) {
                scaled[p] = exact[p];
                scaled[p].inv_sigma = exact[p].inv_sigma * units[p];
            }
            scaled_ready = true;
        }
        return scaled;
    }
};

// Steps of the project profile's 8x6 window where it differs from the usual four.
template <int GV, int kPixels, bool kFused>
void run_groups(const PredictorNetwork& net, const Sample* windows, const WindowStats* stats,
                int count, float* softmax_sums, float* weighted_sums) {
    constexpr int kUsual = steps_for<kPixels, kFused>(kMostInputs / kInputsPerLane);
    constexpr int kProfile = steps_for<kPixels, kFused>(48 / kInputsPerLane);
    if constexpr (kProfile != kUsual) {
        if (steps_for<kPixels, kFused>(net.inputs / kInputsPerLane) == kProfile) {
            run_group_blocks<GV, kPixels, kProfile, kFused>(net, windows, stats, count,
                                                            softmax_sums, weighted_sums);
            return;
        }
    }
    run_group_blocks<GV, kPixels, kUsual, kFused>(net, windows, stats, count, softmax_sums,
                                                  weighted_sums);
}

template <int kVectors, int kPixels, bool kFused> struct GroupBlockRunner {
    // The first group of each network writes the lane sums (BlockTarget::first) instead of
    // adding to them: no zeroing pass per network and chunk, and no loads of zeros (8-bit
    // avx512 +5 % of its ceiling share).
    static constexpr bool kStartsLaneSums = true;
    ChunkSamples<kByteForm> chunk;
    const Sample* samples = nullptr;
    const int* order = nullptr;

    void begin_chunk(const int16_t* windows, int count, int inputs) {
        samples = chunk.begin(windows, count, inputs, order);
    }
    void run(const PredictorNetwork& net, const int16_t*, const WindowStats* exact_stats, int count,
             float* softmax_sums, float* weighted_sums) {
        const WindowStats* stats = chunk.stats(exact_stats, count);
        if (kVectors > 1 && net.half >= kVectors * Ops::kLanes) {
            run_groups<kVectors, kPixels, kFused>(net, samples, stats, count, softmax_sums,
                                                  weighted_sums);
        } else {
            run_groups<1, kPixels, kFused>(net, samples, stats, count, softmax_sums, weighted_sums);
        }
    }
};

// kFused: the inputs in FilterSetup::fused_order (which must not be empty) and two steps' pair
// sums added before they widen (Ops::dot_two).
template <int kVectors, int kPixels, bool kFused = false>
void predict_vector(const FilterSetup& setup, const int16_t* windows, const WindowStats* stats,
                    int count, SampleRange range, uint16_t* out) {
    GroupBlockRunner<kVectors, kPixels, kFused> runner;
    if constexpr (kFused) {
        runner.order = setup.fused_order.data();
    }
    predict_chunks(setup, windows, stats, count, range, out, runner);
}
