// Progress of the nnedi3 filters in the engine's work units (about one nanosecond of one core).
// A frame's work is what its passes actually do: every new pixel costs a little (prescreener,
// interpolation), and each one the prescreener hands to the predictor costs far more. The
// passes count both (PassCounters); the reporter turns the counts into work as bands finish, so
// the bar follows detailed and flat parts of a picture alike. Before a frame is made the work
// is estimated from the predicted share typical for photographs; after each plane the estimate
// for the remaining planes follows the planes done.
#pragma once

#include "doubling.h"
#include "parallel.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <skalora/plugin_api.h>
#include <vector>

namespace skalora::nnedi3 {

// Costs with nsize=0, nns=4, qual=2, pscrn=2 on one Zen 5 thread: about 36 for every new pixel
// and 660 more for a predicted one. The ratio comes from bench_nnedi3 BM_PredictedPixels with
// pscrn 0 and 2, the scale from whole runs on a photograph (bench/progress/calibrate_costs.py:
// about 220 a new pixel in the first step, where 28 % were predicted). A constant plane needs
// no pass at all; its new pixels are only filled in.
inline constexpr std::uint64_t kCostPerNewPixel = 36;
inline constexpr std::uint64_t kCostPerPredictedPixel = 660;
inline constexpr std::uint64_t kCostPerFilledPixel = 6;
// The share of new pixels the prescreener predicts in photographs, in percent: about 30 in the
// first doubling step (28 to 46 in crops of photographs), far fewer in later ones, whose input
// is nnedi3's own smooth output.
inline constexpr std::uint64_t kFirstStepPredictedPercent = 30;
inline constexpr std::uint64_t kLaterStepPredictedPercent = 8;

inline std::uint64_t estimated_work(std::uint64_t new_pixels, std::uint64_t predicted_percent) {
    return new_pixels * kCostPerNewPixel +
           new_pixels * predicted_percent / 100 * kCostPerPredictedPixel;
}

// The estimated work of one plane of w x h through `steps` doubling steps (step s makes
// 3 * 4^s * w * h new pixels).
inline std::uint64_t plane_step_work(int width, int height, int steps) {
    std::uint64_t work = 0;
    std::uint64_t pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    for (int s = 0; s < steps; ++s) {
        work += estimated_work(3 * pixels,
                               s == 0 ? kFirstStepPredictedPercent : kLaterStepPredictedPercent);
        pixels *= 4;
    }
    return work;
}

// The work of one frame, reported to its clip while the frame's planes are made. Pass
// `counters()` and `parallelism()` to the passes and call finish_plane() after each plane; the
// reporter re-declares the clip's work as the estimate improves, through `declared_work` (the
// clip's whole declaration, all frames).
class WorkReporter {
public:
    WorkReporter(SklHost* host, SklClip* clip, std::uint64_t& declared_work,
                 std::uint64_t plane_estimate, int planes)
        : host_(host), clip_(clip), declared_work_(declared_work),
          frame_declared_(plane_estimate * static_cast<std::uint64_t>(planes)), planes_(planes) {}

    Parallelism parallelism() { return {&WorkReporter::run, this}; }
    PassCounters* counters() { return &counters_; }

    // After a plane: the planes done so far predict the rest of the frame.
    void finish_plane() {
        const std::int64_t plane_pixels = counters_.new_pixels.load() - new_before_plane_;
        if (!pass_in_plane_) {
            filled_ += static_cast<std::uint64_t>(plane_pixels);
        }
        new_before_plane_ += plane_pixels;
        pass_in_plane_ = false;
        report();
        ++planes_done_;
        const std::uint64_t done = work_done();
        const std::uint64_t frame =
            done / planes_done_ * planes_ + done % planes_done_ * planes_ / planes_done_;
        declared_work_ = declared_work_ - std::min(declared_work_, frame_declared_) + frame;
        frame_declared_ = frame;
        if (host_->clip_declare_work != nullptr) { // hosts made for tests may track no progress
            host_->clip_declare_work(host_, clip_, declared_work_);
        }
    }

private:
    struct Pass {
        WorkReporter* reporter;
        Parallelism::Body body;
        void* context;
    };

    std::uint64_t work_done() const {
        const auto made = static_cast<std::uint64_t>(counters_.new_pixels.load());
        const std::uint64_t filled = filled_.load();
        return (made - std::min(made, filled)) * kCostPerNewPixel + filled * kCostPerFilledPixel +
               static_cast<std::uint64_t>(counters_.predicted.load()) * kCostPerPredictedPixel;
    }

    // Reports the work counted since the last report; any thread, once per unit.
    void report() {
        const std::uint64_t now = work_done();
        std::uint64_t before = reported_.load();
        while (now > before && !reported_.compare_exchange_weak(before, now)) {
        }
        if (now > before && host_->clip_report_work != nullptr) {
            host_->clip_report_work(host_, clip_, now - before);
        }
    }

    static void run_band(void* raw, int32_t begin, int32_t end) {
        auto* pass = static_cast<Pass*>(raw);
        pass->body(pass->context, begin, end);
        pass->reporter->report();
    }

    static void run(void* raw, int32_t count, Parallelism::Body body, void* context) {
        auto* self = static_cast<WorkReporter*>(raw);
        self->pass_in_plane_ = true;
        Pass pass{self, body, context};
        if (self->host_->parallel_for != nullptr) {
            self->host_->parallel_for(self->host_, count, &WorkReporter::run_band, &pass);
        } else {
            run_band(&pass, 0, count);
        }
    }

    SklHost* host_;
    SklClip* clip_;
    std::uint64_t& declared_work_;
    std::uint64_t frame_declared_;
    int planes_;
    int planes_done_ = 0;
    PassCounters counters_;
    std::atomic<std::uint64_t> reported_{0};
    // New pixels of planes that needed no pass; changed only between passes.
    std::atomic<std::uint64_t> filled_{0};
    std::int64_t new_before_plane_ = 0;
    bool pass_in_plane_ = false;
};

} // namespace skalora::nnedi3
