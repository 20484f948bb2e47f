#include "stage_times.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace skalora::nnedi3 {

namespace {

constexpr int kStages = static_cast<int>(Stage::Count);

struct Totals {
    std::atomic<std::int64_t> nanoseconds[kTimedSteps][kStages] = {};

    ~Totals() {
        bool any = false;
        for (const auto& step : nanoseconds) {
            for (const auto& stage : step) {
                any = any || stage.load() != 0;
            }
        }
        if (!any) {
            return;
        }
        // Passes include their prescreener and predictor; the rest of a pass is the window
        // statistics, the copying of windows and lines, and the flat windows.
        std::fprintf(stderr, "nnedi3 stage times (thread time summed over threads, ms):\n");
        std::fprintf(stderr, "  %-6s %12s %12s %12s %12s %12s\n", "step", "rotated pass",
                     "upright pass", "prescreener", "predictor", "rest");
        for (int s = 0; s < kTimedSteps; ++s) {
            auto ms = [&](Stage stage) {
                return static_cast<double>(nanoseconds[s][static_cast<int>(stage)].load()) * 1e-6;
            };
            const double passes = ms(Stage::RotatedPass) + ms(Stage::UprightPass);
            if (passes == 0.0) {
                continue;
            }
            std::fprintf(stderr, "  %-6d %12.1f %12.1f %12.1f %12.1f %12.1f\n", s,
                         ms(Stage::RotatedPass), ms(Stage::UprightPass), ms(Stage::Prescreener),
                         ms(Stage::Predictor),
                         passes - ms(Stage::Prescreener) - ms(Stage::Predictor));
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

void add_stage_time(int step, Stage stage, std::int64_t nanoseconds) {
    const int row = std::clamp(step, 0, kTimedSteps - 1);
    totals().nanoseconds[row][static_cast<int>(stage)].fetch_add(nanoseconds,
                                                                 std::memory_order_relaxed);
}

} // namespace skalora::nnedi3
