// Where nnedi3's time goes, for finding what to speed up: with SKALORA_FILTER_TIMES set (the
// variable that makes the engine time each script function), the passes add up the time of
// their stages per doubling step, and the totals are printed on stderr when the plug-in is
// unloaded. The times are each thread's own, summed over the threads.
#pragma once

#include <chrono>
#include <cstdint>

namespace skalora::nnedi3 {

enum class Stage {
    RotatedPass, // the whole widening pass, with its prescreener and predictor
    UprightPass, // the whole heightening pass, likewise
    Prescreener, // decisions and the cubic values, both passes
    Predictor,   // the network kernels, both passes
    Count,
};

// Steps past the last are counted with it.
inline constexpr int kTimedSteps = 4;

bool stage_times_enabled();
void add_stage_time(int step, Stage stage, std::int64_t nanoseconds);

// Times its own lifetime into (step, stage) when the stage times are enabled.
class StageTimer {
public:
    StageTimer(int step, Stage stage)
        : step_(step), stage_(stage), enabled_(stage_times_enabled()),
          start_(enabled_ ? std::chrono::steady_clock::now()
                          : std::chrono::steady_clock::time_point{}) {}
    ~StageTimer() {
        if (enabled_) {
            const auto spent = std::chrono::steady_clock::now() - start_;
            add_stage_time(step_, stage_,
                           std::chrono::duration_cast<std::chrono::nanoseconds>(spent).count());
        }
    }
    StageTimer(const StageTimer&) = delete;
    StageTimer& operator=(const StageTimer&) = delete;

private:
    int step_;
    Stage stage_;
    bool enabled_;
    std::chrono::steady_clock::time_point start_;
};

} // namespace skalora::nnedi3
