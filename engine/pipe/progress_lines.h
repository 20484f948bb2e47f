// The pipe tool's progress lines, "skalora-progress <done> <total>", from the engine's work
// counts. The line's total is fixed at the start; the engine's total may still shrink (a filter
// finding an opaque picture's alpha constant), so the share done is carried over to the fixed
// total. Lines only move forward and reach the total only in the final line.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

namespace skalora::pipe {

class ProgressLines {
public:
    // `total` is the engine's total when the work begins; a line's total is never 0.
    explicit ProgressLines(std::uint64_t total) : total_(std::max<std::uint64_t>(total, 1)) {}

    std::uint64_t total() const { return total_; }
    std::uint64_t shown() const { return shown_; }

    // The line for the engine's current counts, or an empty string when it would show nothing
    // new. Short of the end, the line stops one unit below the total.
    std::string update(std::uint64_t done, std::uint64_t engineTotal) {
        const std::uint64_t share = scaled(done, engineTotal);
        const std::uint64_t next = std::min(share, total_ - 1);
        if (next <= shown_ && started_)
            return {};
        started_ = true;
        shown_ = std::max(shown_, next);
        return line(shown_);
    }

    // The last line, after the output is complete.
    std::string finish() {
        shown_ = total_;
        return line(total_);
    }

private:
    std::uint64_t scaled(std::uint64_t done, std::uint64_t engineTotal) const {
        if (engineTotal == 0)
            return 0;
        if (done >= engineTotal)
            return total_;
        // done/engineTotal < 1, carried to total_ in floating point; the units are estimates,
        // so a rounding of one unit in 2^53 does not matter.
        return static_cast<std::uint64_t>(static_cast<long double>(done) /
                                          static_cast<long double>(engineTotal) *
                                          static_cast<long double>(total_));
    }
    std::string line(std::uint64_t done) const {
        return "skalora-progress " + std::to_string(done) + " " + std::to_string(total_) + "\n";
    }

    std::uint64_t total_;
    std::uint64_t shown_ = 0;
    bool started_ = false;
};

} // namespace skalora::pipe
