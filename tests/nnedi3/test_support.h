// Small networks and pictures made in the tests, and the reduced reference file.
#pragma once

#include "networks.h"
#include "plane.h"
#include "weights_store.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <vector>

namespace skalora::nnedi3::testing {

// Draws from the caller's generator and advances it, so the values depend on what was drawn before
// as well as on the seed.
inline std::vector<float> random_values(size_t count, float scale, std::mt19937& rng) {
    std::uniform_real_distribution<float> dist(-scale, scale);
    std::vector<float> v(count);
    for (float& x : v) {
        x = dist(rng);
    }
    return v;
}

// A store with random networks for every predictor key asked for, and the prescreeners.
inline WeightsStore random_store(const std::vector<std::pair<int, int>>& nsize_nns,
                                 uint32_t seed = 1) {
    // One generator feeds all records in a fixed order. The same seed and key list give the same
    // store; adding or reordering keys changes the records drawn after them.
    std::mt19937 rng(seed);
    WeightsStore store;
    for (const auto& [nsize, nns] : nsize_nns) {
        // Both values of etype and both networks are filled, so a setup with qual 2 finds its
        // second network as well.
        for (int etype = 0; etype < 2; ++etype) {
            for (int network = 0; network < 2; ++network) {
                const auto key = WeightsKey::predictor(nsize, nns, etype, network);
                // Dividing by the root of the input count keeps the spread of a neuron's weighted
                // sum about equal for small and large windows. A window of 32 inputs gets weights
                // up to about 0.53, one of 128 inputs up to about 0.27.
                const float inputs = static_cast<float>(window_width(nsize) * window_height(nsize));
                store.add(
                    {key, random_values(record_float_count(key), 3.0f / std::sqrt(inputs), rng)});
            }
        }
    }
    // The old prescreener's last layer reduces to "cubic when a_0 >= 0", so that it splits a
    // picture instead of sending everything one way.
    auto old = random_values(kOldPrescreenerFloats, 0.3f, rng);
    // The first 216 values stay random, so the earlier layers still respond to the picture; from
    // there on just the three values set below differ from zero.
    std::fill(old.begin() + 216, old.end(), 0.0f);
    old[216] = 1.0f;
    old[249] = -100.0f;
    old[251] = -100.0f;
    store.add({WeightsKey::old_prescreener(), old});
    for (int level = 0; level < 3; ++level) {
        store.add(
            {WeightsKey::new_prescreener(level), random_values(kNewPrescreenerFloats, 0.3f, rng)});
    }
    return store;
}

// Sets five fields and leaves the others, such as etype and cubic_clamp_254, at their defaults;
// tests that need them change the returned object.
inline FilterParams params(int nsize, int nns, int qual, int pscrn, int fapprox = 15) {
    FilterParams p;
    p.nsize = nsize;
    p.nns = nns;
    p.qual = qual;
    p.pscrn = pscrn;
    p.fapprox = fapprox;
    return p;
}

// Both bounds are inclusive and must lie within 0 to 255, because the cast to a byte would wrap
// other values. Samples are drawn row by row, so a seed and size fix the picture.
inline Plane random_plane(int w, int h, uint32_t seed, int low = 0, int high = 255) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> dist(low, high);
    Plane p(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            p.at(x, y) = static_cast<uint8_t>(dist(rng));
        }
    }
    return p;
}

// Smooth shapes with edges, closer to a photograph than noise (so prescreeners split).
inline Plane photo_like_plane(int w, int h, uint32_t seed) {
    // The seed drives the noise and also shifts the phase of the wave below, so two seeds differ
    // in their shapes too.
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> noise(-3, 3);
    Plane p(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            double v = 128 + 60 * std::sin(x * 0.07 + seed) * std::cos(y * 0.05);
            // A bright disc of radius w / 4, centred halfway across and a third of the way down.
            // The integer division makes the limit 0 for widths below 4, and then no pixel
            // qualifies.
            if ((x - w / 2) * (x - w / 2) + (y - h / 3) * (y - h / 3) < (w * w) / 16) {
                v = 230;
            }
            // Tested after the disc, so this dark, finely striped area wins where the two overlap.
            // Its values run from 25 to 31 before the noise.
            if (x > w * 2 / 3 && y > x / 2) {
                v = 25 + (x + y) % 7;
            }
            p.at(x, y) = static_cast<uint8_t>(std::clamp(v + noise(rng), 0.0, 255.0));
        }
    }
    return p;
}

// The environment variable takes precedence; the fallback is relative, so it depends on the
// directory the tests are started from.
inline std::filesystem::path shared_dir() {
    const char* dir = std::getenv("SKALORA_SHARED_DIR");
    return dir ? std::filesystem::path(dir) : std::filesystem::path("../shared");
}

// The reduced reference networks (window 8x4 as nsize 4 and 8x6 as nsize 0, etype 0,
// network 1), converted to the official per-network layout; nullopt when the file is absent.
inline std::optional<WeightsStore> reduced_reference_store() {
    const auto path = shared_dir() / "ref" / "nnedi3-reduced-weights.bin";
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    // The size follows from the loops below: the neuron counts 16 to 256 add up to 496, and 496 *
    // 68 + 496 * 100 = 83328 floats.
    std::vector<float> all(83328);
    in.read(reinterpret_cast<char*>(all.data()), static_cast<std::streamsize>(all.size() * 4));
    // A file that is too short is treated like an absent one and gives nullopt, not an error.
    if (in.gcount() != static_cast<std::streamsize>(all.size() * 4)) {
        return std::nullopt;
    }
    std::vector<WeightsRecord> records;
    size_t offset = 0;
    for (int tall = 0; tall < 2; ++tall) {
        const int n = tall ? 48 : 32;
        for (int nns = 0; nns < 5; ++nns) {
            const int p = 16 << nns;
            // Holds 2p rows of n weights followed by 2p biases. For n = 32 and p = 16 that is 1024
            // weights and 32 biases, 1056 floats.
            std::vector<float> net(static_cast<size_t>(2 * p) * (n + 1));
            for (int j = 0; j < p; ++j) {
                // The source keeps the two neurons of a pair together in one record of 2n + 4
                // floats: n weights for each, then their two biases. The last two floats are not
                // copied.
                const float* rec = &all[offset + static_cast<size_t>(j) * (2 * n + 4)];
                for (int k = 0; k < n; ++k) {
                    // Splits each pair, so that the first neurons fill rows 0 to p - 1 and the
                    // second ones rows p to 2p - 1. Their biases are split the same way behind the
                    // weights.
                    net[static_cast<size_t>(j) * n + k] = rec[k];
                    net[static_cast<size_t>(p + j) * n + k] = rec[n + k];
                }
                net[static_cast<size_t>(2 * p) * n + j] = rec[2 * n];
                net[static_cast<size_t>(2 * p) * n + p + j] = rec[2 * n + 1];
            }
            // The key counts networks from 0, so network 1 is stored under 0.
            records.push_back({WeightsKey::predictor(tall ? 0 : 4, nns, 0, 0), std::move(net)});
            // Must advance by the source size, not by the size of the converted network: for n =
            // 32 and p = 16 that is 1088 floats against 1056.
            offset += static_cast<size_t>(p) * (2 * n + 4);
        }
    }
    // Going through the container format means the records pass the same parsing as a weights
    // file.
    const auto bytes = write_container(records);
    return WeightsStore::from_container(bytes, "reduced reference");
}

} // namespace skalora::nnedi3::testing
