/*
 * Estimates the remaining time by carrying the average pace between the first and the latest
 * report on to the end.
 */
#include "job/TimeLeft.h"

#include <cmath>

namespace skalora::job {
namespace {

constexpr double leastProgress = 0.01;
constexpr std::chrono::milliseconds leastTime{1000};

} // namespace

void TimeLeftEstimate::update(double fractionDone, Clock::time_point now) {
    const Sample sample{fractionDone, now};
    if (!first_)
        first_ = sample;
    last_ = sample;
}

std::optional<std::chrono::seconds> TimeLeftEstimate::timeLeft() const {
    if (!first_ || !last_)
        return std::nullopt;
    const double progress = last_->fraction - first_->fraction;
    const auto elapsed = last_->time - first_->time;
    // This also keeps zero or backward progress out of the division below.
    if (progress < leastProgress || elapsed < leastTime)
        return std::nullopt;
    // From 0.2 to 0.4 in 10 s leaves 10 * 0.6 / 0.2 = 30 s. Taking off 1e-9 stops a tiny
    // floating-point excess from rounding up to 31.
    const double secondsLeft =
        std::chrono::duration<double>(elapsed).count() * (1.0 - last_->fraction) / progress;
    return std::chrono::seconds(std::lround(std::ceil(std::max(0.0, secondsLeft - 1e-9))));
}

} // namespace skalora::job
