// How long a job still needs, judged from how fast its progress has moved so far.
#pragma once

#include <chrono>
#include <optional>

namespace skalora::job {

class TimeLeftEstimate {
public:
    using Clock = std::chrono::steady_clock;

    // The share done (0 to 1) as seen at `now`. The rate counts from the first report on, so
    // the tool's start-up (loading plug-ins, reading the picture) is not taken for its pace.
    void update(double fractionDone, Clock::time_point now);

    // Nothing until the estimate can be trusted: some progress over at least a second since
    // the first report.
    std::optional<std::chrono::seconds> timeLeft() const;

private:
    struct Sample {
        double fraction;
        Clock::time_point time;
    };
    std::optional<Sample> first_;
    std::optional<Sample> last_;
};

} // namespace skalora::job
