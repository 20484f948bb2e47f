// Where nnedi3's time goes, for finding what to speed up: with SKALORA_FILTER_TIMES set (the
// variable that makes the engine time each script function), the passes add up the time of
// their stages per doubling step, and the totals are printed on stderr when the plug-in is
// unloaded.
//
// The table gives processor time summed over the threads, since on a shared machine wall time
// mostly measures the other programs. Reading a thread's processor clock is a system call,
// too slow for every line's prescreener, so only whole bands read it; the prescreener and the
// predictor are timed on the (cheap) wall clock and given their share of their passes'
// processor time. Waiting for the processor stretches every stage alike, so the shares hold.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>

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
void add_stage_time(int step, Stage stage, std::int64_t wall_ns, std::int64_t processor_ns);
// The new pixels a pass made and how many of them the predictor made (counted when enabled).
void add_stage_pixels(int step, std::int64_t new_pixels, std::int64_t predicted);

inline std::int64_t wall_nanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// This thread's processor time.
inline std::int64_t processor_nanoseconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Times its own lifetime into (step, stage) when the stage times are enabled; the passes also
// read the processor clock.
class StageTimer {
public:
    StageTimer(int step, Stage stage)
        : step_(step), stage_(stage), enabled_(stage_times_enabled()),
          with_processor_(enabled_ && (stage == Stage::RotatedPass || stage == Stage::UprightPass)),
          wall_(enabled_ ? wall_nanoseconds() : 0),
          processor_(with_processor_ ? processor_nanoseconds() : 0) {}
    ~StageTimer() {
        if (enabled_) {
            add_stage_time(step_, stage_, wall_nanoseconds() - wall_,
                           with_processor_ ? processor_nanoseconds() - processor_ : 0);
        }
    }
    StageTimer(const StageTimer&) = delete;
    StageTimer& operator=(const StageTimer&) = delete;

private:
    int step_;
    Stage stage_;
    bool enabled_;
    bool with_processor_;
    std::int64_t wall_;
    std::int64_t processor_;
};

} // namespace skalora::nnedi3
