// Progress of the nnedi3 filters in the engine's work units (about one nanosecond of one core):
// what each doubling pass will take, and the reports while it runs, band by band.
#pragma once

#include "parallel.h"

#include <cstdint>
#include <skalora/plugin_api.h>
#include <vector>

namespace skalora::nnedi3 {

// Cost of one new pixel of one plane in a doubling step, in CPU time on one Zen 5 thread, with
// nsize=0, nns=4, qual=2, pscrn=2 on photographs (bench/progress/calibrate_costs.py: 210 to 320
// for the first step, 75 to 120 for later ones). A later step's pixel costs about a third of a
// first step's: its input is nnedi3's own smooth output, where the prescreener leaves more of
// the new pixels to the cheap interpolation.
inline constexpr std::uint64_t kFirstStepCostPerNewPixel = 250;
inline constexpr std::uint64_t kLaterStepCostPerNewPixel = 90;

// The work of each doubling step of one plane of w x h (step s makes 3 * 4^s * w * h new pixels).
inline std::vector<std::uint64_t> step_work(int width, int height, int steps) {
    std::vector<std::uint64_t> work;
    std::uint64_t pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    for (int s = 0; s < steps; ++s) {
        work.push_back(3 * pixels *
                       (s == 0 ? kFirstStepCostPerNewPixel : kLaterStepCostPerNewPixel));
        pixels *= 4;
    }
    return work;
}

// A Parallelism that runs on the host's pool and reports each band's share of a pass's work to
// the clip. Every for_ranges call is one pass; `pass_work` lists the work of one plane's passes
// in the order they run. A plane that needs no pass at all (a constant one, such as the alpha of
// an opaque picture) is counted in `skipped`, so that the clip can declare that much less.
class WorkReporter {
public:
    WorkReporter(SklHost* host, SklClip* clip, const std::vector<std::uint64_t>& pass_work)
        : host_(host), clip_(clip), pass_work_(pass_work) {}

    Parallelism parallelism() { return {&WorkReporter::run, this}; }

    // Ends a plane; the next for_ranges call is the next plane's first pass.
    void finish_plane() {
        if (next_pass_ == 0) {
            for (const std::uint64_t work : pass_work_) {
                skipped_ += work;
            }
        }
        next_pass_ = 0;
    }
    // The work of the planes that needed no pass.
    std::uint64_t skipped() const { return skipped_; }

private:
    struct Pass {
        WorkReporter* reporter;
        Parallelism::Body body;
        void* context;
        std::uint64_t work;
        int32_t count;
    };

    static void run_band(void* raw, int32_t begin, int32_t end) {
        const auto* pass = static_cast<const Pass*>(raw);
        pass->body(pass->context, begin, end);
        const std::uint64_t done = pass->work * static_cast<std::uint64_t>(end) / pass->count -
                                   pass->work * static_cast<std::uint64_t>(begin) / pass->count;
        SklHost* host = pass->reporter->host_;
        if (host->clip_report_work != nullptr) { // hosts made for tests may track no progress
            host->clip_report_work(host, pass->reporter->clip_, done);
        }
    }

    static void run(void* raw, int32_t count, Parallelism::Body body, void* context) {
        auto* self = static_cast<WorkReporter*>(raw);
        const size_t index = self->next_pass_++;
        Pass pass{self, body, context,
                  index < self->pass_work_.size() ? self->pass_work_[index] : 0, count};
        if (self->host_->parallel_for != nullptr) {
            self->host_->parallel_for(self->host_, count, &WorkReporter::run_band, &pass);
        } else {
            run_band(&pass, 0, count);
        }
    }

    SklHost* host_;
    SklClip* clip_;
    const std::vector<std::uint64_t>& pass_work_;
    size_t next_pass_ = 0;
    std::uint64_t skipped_ = 0;
};

} // namespace skalora::nnedi3
