// The vector predictor for integer weights and the e0 exponential, written once over a small
// set of vector operations. Each instruction-set file defines `Ops` and includes this inside its
// own anonymous namespace, after the headers it needs, so every copy is compiled for its target.
//
// Layout: neurons across the lanes, pixels in registers. Per group of G softmax neurons and
// their G elliott partners, the group's weights stay in L1 while a chunk of pixels passes; for
// each block of kPixels pixels the window pairs are broadcast and multiplied with 2G neurons'
// weight pairs at once (a 2*GV x kPixels tile of accumulators), and the float part works on that
// tile straight from the registers.

// The constants of the float part for one group: e0 is exp(z) = bits(z * C + D), with C and D
// folded into the softmax scale and bias (z is clamped through u, which is monotonic in z).
template <int GV> struct GroupFloats {
    typename Ops::F scale[2 * GV];
    typename Ops::F bias[2 * GV];

    GroupFloats(const PredictorNetwork& net, int first) {
        constexpr int L = Ops::kLanes;
        const typename Ops::F exp_scale = Ops::set1(12102203.0f);
        const typename Ops::F exp_offset = Ops::set1(1064866816.0f);
        for (int v = 0; v < GV; ++v) {
            scale[v] = Ops::mul(Ops::loadf(&net.scales[first + v * L]), exp_scale);
            bias[v] = Ops::mul_add(Ops::loadf(&net.biases[first + v * L]), exp_scale, exp_offset);
            scale[GV + v] = Ops::loadf(&net.scales[net.half + first + v * L]);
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
    const typename Ops::F t =
        Ops::mul(ze, Ops::reciprocal(Ops::add(Ops::set1(1.0f), Ops::abs(ze))));
    weighted = Ops::mul_add(e, t, weighted);
    total = Ops::add(total, e);
}

// One block of kPixels pixels (`x` their windows) against one group of weights.
template <int GV, int kPixels>
[[gnu::always_inline]] inline void
run_block(const int16_t* group, int pairs, const int16_t* const x[kPixels],
          const GroupFloats<GV>& floats, const WindowStats* stats, int valid, float* softmax_sums,
          float* weighted_sums) {
    constexpr int L = Ops::kLanes;
    constexpr int G = GV * L;
    // Only constant-bound, fully unrolled loops touch acc, so it stays in registers.
    typename Ops::I acc[2 * GV][kPixels];
#pragma GCC unroll 8
    for (int v = 0; v < 2 * GV; ++v) {
#pragma GCC unroll 8
        for (int q = 0; q < kPixels; ++q) {
            acc[v][q] = Ops::zero();
        }
    }
    const int16_t* w = group;
    for (int pair = 0; pair < pairs; ++pair, w += 4 * G) {
        typename Ops::I weights[2 * GV];
#pragma GCC unroll 8
        for (int v = 0; v < 2 * GV; ++v) {
            weights[v] = Ops::load(w + v * 2 * L);
        }
#pragma GCC unroll 8
        for (int q = 0; q < kPixels; ++q) {
            const typename Ops::I samples = Ops::broadcast_pair(x[q] + 2 * pair);
#pragma GCC unroll 8
            for (int v = 0; v < 2 * GV; ++v) {
                acc[v][q] = Ops::dot_pairs(acc[v][q], weights[v], samples);
            }
        }
    }
#pragma GCC unroll 8
    for (int q = 0; q < kPixels; ++q) {
        if (q >= valid) {
            break;
        }
        const typename Ops::F inv_sigma = Ops::set1(stats[q].inv_sigma);
        typename Ops::F total = Ops::loadf(softmax_sums + q * L);
        typename Ops::F weighted = Ops::loadf(weighted_sums + q * L);
#pragma GCC unroll 8
        for (int v = 0; v < GV; ++v) {
            add_neurons(acc[v][q], acc[GV + v][q], floats.scale[v], floats.bias[v],
                        floats.scale[GV + v], floats.bias[GV + v], inv_sigma, total, weighted);
        }
        Ops::storef(softmax_sums + q * L, total);
        Ops::storef(weighted_sums + q * L, weighted);
    }
}

template <int GV, int kPixels>
void run_group_blocks(const PredictorNetwork& net, const int16_t* windows, const WindowStats* stats,
                      int count, float* softmax_sums, float* weighted_sums) {
    constexpr int L = Ops::kLanes;
    constexpr int G = GV * L;
    const int pairs = net.inputs / 2;
    const int16_t* packed = net.packed_for(G).data();
    for (int first = 0; first < net.half; first += G) {
        const int16_t* group = packed + static_cast<size_t>(first / G) * pairs * 4 * G;
        const GroupFloats<GV> floats(net, first);
        for (int block = 0; block < count; block += kPixels) {
            const int16_t* x[kPixels];
            for (int q = 0; q < kPixels; ++q) {
                const int p = block + q < count ? block + q : count - 1;
                x[q] = windows + static_cast<size_t>(p) * net.inputs;
            }
            run_block<GV, kPixels>(group, pairs, x, floats, stats + block, count - block,
                                   softmax_sums + block * L, weighted_sums + block * L);
        }
    }
}

constexpr int kKernelChunk = 96;

// The frame every vector kernel shares: chunks of pixels, per network the lane sums of the
// softmax and the weighted elliott outputs, then the final value in the reference's order.
// `Runner` provides begin_chunk(windows, count, inputs), called once per chunk before any
// network, and run(net, windows, stats, count, softmax_sums, weighted_sums), which adds each
// pixel's kLanes partial sums.
template <class Runner>
void predict_chunks(const FilterSetup& setup, const int16_t* windows, const WindowStats* stats,
                    int count, uint8_t* out, Runner& runner) {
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
            for (int i = 0; i < chunk * L; ++i) {
                softmax_sums[i] = 0.0f;
                weighted_sums[i] = 0.0f;
            }
            runner.run(net, w, s, chunk, softmax_sums, weighted_sums);
            for (int p = 0; p < chunk; ++p) {
                float total = 0.0f;
                float weighted = 0.0f;
                for (int l = 0; l < L; ++l) {
                    total += softmax_sums[p * L + l];
                    weighted += weighted_sums[p * L + l];
                }
                float y = s[p].mean;
                if (total > 1e-10f) {
                    y = ((5.0f * weighted) / total) * s[p].sigma + s[p].mean;
                }
                network_sum[p] += y;
            }
        }
        for (int p = 0; p < chunk; ++p) {
            out[begin + p] = round_prediction(network_sum[p], setup.params.qual);
        }
    }
}

template <int kPixels> struct GroupBlockRunner {
    void begin_chunk(const int16_t*, int, int) {}
    void run(const PredictorNetwork& net, const int16_t* windows, const WindowStats* stats,
             int count, float* softmax_sums, float* weighted_sums) {
        if (net.half >= 2 * Ops::kLanes) {
            run_group_blocks<2, kPixels>(net, windows, stats, count, softmax_sums, weighted_sums);
        } else {
            run_group_blocks<1, kPixels>(net, windows, stats, count, softmax_sums, weighted_sums);
        }
    }
};

template <int kPixels>
void predict_vector(const FilterSetup& setup, const int16_t* windows, const WindowStats* stats,
                    int count, uint8_t* out) {
    GroupBlockRunner<kPixels> runner;
    predict_chunks(setup, windows, stats, count, out, runner);
}
