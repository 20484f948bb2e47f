/*
 * Feeds timed progress reports to a TimeLeftEstimate and compares the time left that it gives with
 * the expected one. The times are made up from an empty time point plus milliseconds, so nothing
 * waits and the machine's speed does not matter.
 */
#include "job/TimeLeft.h"

#include <gtest/gtest.h>

namespace {

using skalora::job::TimeLeftEstimate;
using namespace std::chrono_literals;

struct EstimateCase {
    const char* name;
    // Reports as (share done, milliseconds after the start).
    std::vector<std::pair<double, int>> reports;
    // Without a value no estimate may be given yet.
    std::optional<std::chrono::seconds> expected;
};

class TimeLeftTest : public testing::TestWithParam<EstimateCase> {};

TEST_P(TimeLeftTest, EstimatesFromThePaceSinceTheFirstReport) {
    TimeLeftEstimate estimate;
    const auto start = TimeLeftEstimate::Clock::time_point{};
    for (const auto& [fraction, milliseconds] : GetParam().reports)
        estimate.update(fraction, start + std::chrono::milliseconds(milliseconds));
    EXPECT_EQ(estimate.timeLeft(), GetParam().expected);
}

// The pace counts from the first report: 0.2 to 0.7 in one second is 0.5 a second, so the
// remaining 0.3 take 0.6 s, which is rounded up to 1 s.
INSTANTIATE_TEST_SUITE_P(
    Cases, TimeLeftTest,
    testing::Values(EstimateCase{"NoReports", {}, std::nullopt},
                    EstimateCase{"OneReport", {{0.5, 5000}}, std::nullopt},
                    EstimateCase{"TooShortAWhile", {{0.0, 0}, {0.3, 900}}, std::nullopt},
                    EstimateCase{"TooLittleProgress", {{0.0, 0}, {0.005, 20000}}, std::nullopt},
                    // 10 % in 2 s after a slow start-up: 90 % take 18 s more.
                    EstimateCase{
                        "StartUpDoesNotCount", {{0.0, 8000}, {0.05, 9000}, {0.1, 10000}}, 18s},
                    EstimateCase{"HalfWay", {{0.0, 0}, {0.5, 30000}}, 30s},
                    EstimateCase{"PartsOfASecondRoundUp", {{0.2, 0}, {0.7, 1000}}, 1s},
                    EstimateCase{"Done", {{0.0, 0}, {1.0, 4000}}, 0s}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
