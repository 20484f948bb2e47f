// Progress of a script run: every clip declares the work its frames will take and reports the
// work done, and the run's ledger adds both up over the whole filter graph.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace skalora::engine {

// Work units (see skalora/plugin_api.h): about one nanosecond of one core. The costs of the
// engine's own filters, from CPU time on one Zen 5 thread (bench/progress/calibrate_costs.py),
// adjusted to the time per unit of nnedi3 and SpatialSoften in traces of whole two-thread jobs;
// docs/plugin-interface.md lists them for plug-in authors.
namespace work_cost {
// Clips that declare nothing: conversions, alpha handling, copies, per pixel.
inline constexpr std::uint64_t kDefaultPerPixel = 16;
// One resampling pass, per output byte and kernel tap, in 1/16 units: the horizontal pass
// gathers, the vertical one streams whole rows through vector registers, two taps per
// multiply (half the time of its former 32-bit form); so do horizontal programs that repeat.
inline constexpr std::uint64_t kResampleHorizontalPerSampleTap16 = 16;
inline constexpr std::uint64_t kResampleVerticalPerSampleTap16 = 3;
// SpatialSoften, per pixel of the (2r+1)^2 window of each pixel, in 1/64 units (radius 16:
// about 70 a pixel; the kernel over pixel pairs takes about 0.6 of the time of the byte-offset
// one, which took 0.6 of the one before).
inline constexpr std::uint64_t kSoftenPerWindowPixel64 = 4;
// PNG writing, per pixel, on one thread.
inline constexpr std::uint64_t kPngPerPixel = 28;
} // namespace work_cost

// Sums of the declared and the done work of all clips of one run. Changes come as deltas from
// the clips; all of it is atomic, so any thread may report and any thread may read.
class WorkLedger {
public:
    void change(std::int64_t totalDelta, std::int64_t doneDelta) {
        if (totalDelta != 0)
            total_.fetch_add(totalDelta, std::memory_order_relaxed);
        if (doneDelta != 0)
            done_.fetch_add(doneDelta, std::memory_order_relaxed);
    }
    std::uint64_t total() const { return clampedRead(total_); }
    std::uint64_t done() const { return clampedRead(done_); }

private:
    static std::uint64_t clampedRead(const std::atomic<std::int64_t>& value) {
        const std::int64_t v = value.load(std::memory_order_relaxed);
        return v > 0 ? static_cast<std::uint64_t>(v) : 0;
    }
    std::atomic<std::int64_t> total_{0};
    std::atomic<std::int64_t> done_{0};
};

// The ledger that clips constructed on this thread report to (none outside a script run).
const std::shared_ptr<WorkLedger>& currentWorkLedger();
class WorkLedgerScope {
public:
    explicit WorkLedgerScope(std::shared_ptr<WorkLedger> ledger);
    ~WorkLedgerScope();
    WorkLedgerScope(const WorkLedgerScope&) = delete;
    WorkLedgerScope& operator=(const WorkLedgerScope&) = delete;

private:
    std::shared_ptr<WorkLedger> saved_;
};

} // namespace skalora::engine
