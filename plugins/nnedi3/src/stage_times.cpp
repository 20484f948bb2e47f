/*
 * Adds up times and pixel counts in one process-wide table of atomics, with a row per doubling
 * step and a column per stage, and prints it when the table is destroyed. A StageTimer asks
 * stage_times_enabled() first, which reads the environment once and builds the table, and its
 * destructor then passes the measured spans to add_stage_time(). That function doesn't look at the
 * switch, so its caller must, whereas add_stage_pixels() checks it itself.
 */
#include "stage_times.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace skalora::nnedi3 {

namespace {

constexpr int kStages = static_cast<int>(Stage::Count);

struct Totals {
    std::atomic<std::int64_t> wall[kTimedSteps][kStages] = {};
    std::atomic<std::int64_t> processor[kTimedSteps][kStages] = {};
    std::atomic<std::int64_t> new_pixels[kTimedSteps] = {};
    std::atomic<std::int64_t> predicted[kTimedSteps] = {};

    ~Totals() { print(); }

    void print() const {
        // Only wall times decide whether there is a report: a table that holds nothing but pixel
        // counts prints nothing.
        bool any = false;
        for (const auto& step : wall) {
            for (const auto& stage : step) {
                any = any || stage.load() != 0;
            }
        }
        if (!any) {
            return;
        }
        std::fprintf(stderr, "nnedi3 stage times (processor time summed over threads, ms; the "
                             "prescreener and predictor as their share of the passes):\n");
        std::fprintf(stderr, "  %-6s %12s %12s %12s %12s %12s %12s %10s\n", "step", "rotated pass",
                     "upright pass", "prescreener", "predictor", "rest", "new pixels", "predicted");
        for (int s = 0; s < kTimedSteps; ++s) {
            // Nanoseconds to milliseconds for the current row: 2,500,000 becomes 2.5.
            auto load = [&](const std::atomic<std::int64_t>(&table)[kTimedSteps][kStages],
                            Stage stage) {
                return static_cast<double>(table[s][static_cast<int>(stage)].load()) * 1e-6;
            };
            const double rotated = load(processor, Stage::RotatedPass);
            const double upright = load(processor, Stage::UprightPass);
            const double pass_wall =
                load(wall, Stage::RotatedPass) + load(wall, Stage::UprightPass);
            // A step in which neither pass took time gets no row, and the division below can't be
            // by zero.
            if (pass_wall == 0.0) {
                continue;
            }
            // Wall to processor time, as the passes measured both.
            const double scale = (rotated + upright) / pass_wall;
            // With 80 ms of processor time over 100 ms of pass wall time the scale is 0.8, so a
            // prescreener that took 50 ms by the wall clock is shown as 40.
            const double prescreener = load(wall, Stage::Prescreener) * scale;
            const double predictor = load(wall, Stage::Predictor) * scale;
            const auto made = new_pixels[s].load();
            std::fprintf(stderr, "  %-6d %12.1f %12.1f %12.1f %12.1f %12.1f %12lld %9.1f%%\n", s,
                         rotated, upright, prescreener, predictor,
                         rotated + upright - prescreener - predictor, static_cast<long long>(made),
                         made > 0 ? 100.0 * static_cast<double>(predicted[s].load()) /
                                        static_cast<double>(made)
                                  : 0.0);
        }
    }
};

Totals& totals() {
    static Totals instance;
    return instance;
}

} // namespace

bool stage_times_enabled() {
    static const bool enabled = [] {
        const char* value = std::getenv("SKALORA_FILTER_TIMES");
        if (value == nullptr || *value == '\0') {
            return false;
        }
        totals(); // made before the first time is added, so it outlives the adding
        return true;
    }();
    return enabled;
}

void add_stage_time(int step, Stage stage, std::int64_t wall_ns, std::int64_t processor_ns) {
    // Step 5 lands in row 3 and a negative step in row 0, so the index stays inside the table.
    const int row = std::clamp(step, 0, kTimedSteps - 1);
    const int column = static_cast<int>(stage);
    // Relaxed order is enough: each cell is a sum of its own, and no other data is published
    // through it.
    totals().wall[row][column].fetch_add(wall_ns, std::memory_order_relaxed);
    totals().processor[row][column].fetch_add(processor_ns, std::memory_order_relaxed);
}

void add_stage_pixels(int step, std::int64_t new_pixels, std::int64_t predicted) {
    if (!stage_times_enabled()) {
        return;
    }
    const int row = std::clamp(step, 0, kTimedSteps - 1);
    totals().new_pixels[row].fetch_add(new_pixels, std::memory_order_relaxed);
    totals().predicted[row].fetch_add(predicted, std::memory_order_relaxed);
}

} // namespace skalora::nnedi3
