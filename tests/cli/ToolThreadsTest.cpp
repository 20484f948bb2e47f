// skalora-cli shares the CPUs it is given among the tools it runs at once.
#include "cli/ToolThreads.h"

#include <QByteArray>
#include <gtest/gtest.h>
#include <optional>
#include <sched.h>

namespace skalora::cli {
namespace {

// Checks how CPUs are divided among tools, first as plain arithmetic in threadsPerTool, then
// through the SKALORA_THREADS variable that shareCpusAmongTools leaves behind. The fixture changes
// the process's CPU mask and environment before each of its tests and puts both back afterwards.
TEST(ToolThreads, EachToolGetsItsShare) {
    struct Case {
        int cpus;
        int tools;
        int expected;
    };
    // Shares round down but never below one: 15 / 2 gives 7, and 2 / 3 gives 1. Zero tools count
    // as one, so 4 / 0 gives 4.
    const Case cases[] = {{15, 1, 15}, {15, 2, 7}, {16, 4, 4}, {2, 2, 1},
                          {2, 3, 1},   {1, 8, 1},  {4, 0, 4}};
    for (const Case& c : cases)
        EXPECT_EQ(threadsPerTool(c.cpus, c.tools), c.expected) << c.cpus << " / " << c.tools;
}

// SKALORA_THREADS as the tools inherit it, with this process confined to two CPUs.
class ToolShare : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(sched_getaffinity(0, sizeof original_, &original_), 0);
        if (qEnvironmentVariableIsSet("SKALORA_THREADS"))
            saved_ = qgetenv("SKALORA_THREADS");
        // A value already set would be kept, as the last test shows, and would hide the computed
        // share.
        qunsetenv("SKALORA_THREADS");
        cpu_set_t two;
        CPU_ZERO(&two);
        int taken = 0;
        // Takes the lowest CPUs the process may already use, as others could be refused.
        for (int cpu = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
            if (CPU_ISSET(cpu, &original_)) {
                CPU_SET(cpu, &two);
                ++taken;
            }
        ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
    }
    void TearDown() override {
        sched_setaffinity(0, sizeof original_, &original_);
        qunsetenv("SKALORA_THREADS");
        if (saved_)
            qputenv("SKALORA_THREADS", *saved_);
    }

    cpu_set_t original_{};
    // Empty when the variable was not set, so TearDown leaves it unset.
    std::optional<QByteArray> saved_;
};

TEST_F(ToolShare, TwoToolsOnTwoCpusGetOneThreadEach) {
    shareCpusAmongTools(2);
    EXPECT_EQ(qgetenv("SKALORA_THREADS"), QByteArray("1"));
}

TEST_F(ToolShare, OneToolSizesItsOwnPool) {
    shareCpusAmongTools(1);
    EXPECT_FALSE(qEnvironmentVariableIsSet("SKALORA_THREADS"));
}

TEST_F(ToolShare, TheUsersValueStays) {
    qputenv("SKALORA_THREADS", "6");
    shareCpusAmongTools(3);
    EXPECT_EQ(qgetenv("SKALORA_THREADS"), QByteArray("6"));
}

} // namespace
} // namespace skalora::cli
