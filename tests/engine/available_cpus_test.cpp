// The engine's pool follows the CPUs a run is given, not the machine's processor count.
#include "available_cpus.h"
#include "thread_pool.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <sched.h>
#include <string>
#include <vector>

namespace skalora::engine {
namespace {

struct CpuCase {
    const char* what;
    int affinityCpus;
    std::vector<std::string> cpuMaxTexts; // the process's cgroup first, then its parents
    int expected;
};

TEST(AvailableCpus, TheSmallerOfMaskAndQuotaRoundedUp) {
    const CpuCase cases[] = {
        {"no cgroup files", 15, {}, 15},
        {"no quota", 15, {"max 100000\n"}, 15},
        {"two CPUs of quota", 15, {"200000 100000\n"}, 2},
        {"a CPU and a half counts as two", 15, {"150000 100000\n"}, 2},
        {"half a CPU is still one", 15, {"50000 100000\n"}, 1},
        {"a sliver of a CPU is still one", 15, {"1 1000000\n"}, 1},
        {"other period", 15, {"30000 10000"}, 3},
        {"a quota alone runs over the default period", 15, {"250000"}, 3},
        {"the mask is smaller than the quota", 2, {"800000 100000\n"}, 2},
        {"a parent's quota binds", 15, {"max 100000\n", "300000 100000\n"}, 3},
        {"the tightest along the path",
         15,
         {"400000 100000\n", "max 100000\n", "600000 100000"},
         4},
        {"cgroup v1 without a limit", 15, {"-1 100000"}, 15},
        {"cgroup v1 with a limit", 15, {"350000 100000"}, 4},
        {"a quota far above the mask", 8, {"18446744073709551615 1"}, 8},
        {"unreadable texts limit nothing", 6, {"", "abc", "100000 0", "0 100000", "1x 100"}, 6},
        {"at least one CPU", 0, {}, 1},
    };
    for (const CpuCase& c : cases)
        EXPECT_EQ(countAvailableCpus(c.affinityCpus, c.cpuMaxTexts), c.expected) << c.what;
}

// Runs with the calling thread confined to the first `count` CPUs of its mask, then puts the
// mask and the shared pool back as they were.
class RestrictedAffinity : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(sched_getaffinity(0, sizeof original_, &original_), 0);
        if (const char* threads = std::getenv("SKALORA_THREADS"))
            savedThreads_ = threads;
        unsetenv("SKALORA_THREADS");
    }
    void TearDown() override {
        sched_setaffinity(0, sizeof original_, &original_);
        if (savedThreads_)
            setenv("SKALORA_THREADS", savedThreads_->c_str(), 1);
        setEngineThreadCount(0);
    }

    // False when the mask holds fewer CPUs.
    bool confineTo(int count) {
        cpu_set_t confined;
        CPU_ZERO(&confined);
        int taken = 0;
        for (int cpu = 0; cpu < CPU_SETSIZE && taken < count; ++cpu)
            if (CPU_ISSET(cpu, &original_)) {
                CPU_SET(cpu, &confined);
                ++taken;
            }
        return taken == count && sched_setaffinity(0, sizeof confined, &confined) == 0;
    }

    cpu_set_t original_{};
    std::optional<std::string> savedThreads_;
};

TEST_F(RestrictedAffinity, ThePoolHasOneThreadPerCpuOfTheMask) {
    ASSERT_TRUE(confineTo(1));
    setEngineThreadCount(0);
    EXPECT_EQ(enginePool().threadCount(), 1);

    if (confineTo(2)) {
        setEngineThreadCount(0);
        // A CPU quota below two CPUs may make it one.
        EXPECT_GE(enginePool().threadCount(), 1);
        EXPECT_LE(enginePool().threadCount(), 2);
    }
}

TEST_F(RestrictedAffinity, SkaloraThreadsStillDecides) {
    ASSERT_TRUE(confineTo(1));
    setenv("SKALORA_THREADS", "3", 1);
    setEngineThreadCount(0);
    EXPECT_EQ(enginePool().threadCount(), 3);
}

} // namespace
} // namespace skalora::engine
