/*
 * Runs real processes through a ToolProcess and checks how their ends are told: exit, crash,
 * cancellation, a failed start, the death of the caller. Tests on the fixture start a shell
 * snippet, then spin the Qt event loop until the finished signal has filled `ending`, with
 * progress reports collected on the way. The lifetime tests do without that loop.
 */
#include "job/ToolProcess.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <thread>

namespace {

using namespace skalora::job;
using Clock = std::chrono::steady_clock;

// Runs a shell snippet as the tool and waits, with the event loop running, for its end.
class ToolProcessTest : public testing::Test {
protected:
    int start(const QString& script) { return tool.start("/bin/sh", {"-c", script}); }

    // The timer matters: WaitForMoreEvents blocks until something happens, so without a wake-up
    // every 20 ms a silent tool would keep the loop from ever looking at its deadline.
    template <typename Condition> bool waitUntil(Condition condition) {
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        QTimer wakeUp;
        wakeUp.start(20);
        while (!condition() && Clock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        return condition();
    }

    // After a timeout the expectation fails and a default ending is returned, so the caller never
    // reads an empty optional.
    ToolEnding waitForEnd() {
        EXPECT_TRUE(waitUntil([this] { return ending.has_value(); }));
        return ending.value_or(ToolEnding{});
    }

    // Connected before any start, so no signal is missed. The handlers also check the order: one
    // end at most, and no progress after it.
    void SetUp() override {
        QObject::connect(&tool, &ToolProcess::finished, [this](ToolEnding end) {
            EXPECT_FALSE(ending.has_value()) << "finished twice";
            ending = end;
        });
        QObject::connect(&tool, &ToolProcess::progressed, [this](qint64 done, qint64 total) {
            EXPECT_FALSE(ending.has_value()) << "progress after the end";
            progress.emplace_back(done, total);
        });
    }

    ToolProcess tool;
    std::optional<ToolEnding> ending;
    std::vector<std::pair<qint64, qint64>> progress;
};

TEST_F(ToolProcessTest, ReportsProgressMessagesAndTheExitCode) {
    // The last progress line comes right before the exit, so it must still be read once the
    // process is gone. Neither progress lines nor stdout may show up among the messages.
    ASSERT_EQ(start("echo 'skalora-progress 1 3' >&2; sleep 0.1; echo 'Plug-in fehlt' >&2;"
                    "echo 'auf stdout'; echo 'skalora-progress 3 3' >&2; exit 4"),
              0);
    EXPECT_TRUE(tool.isRunning());
    EXPECT_GT(tool.processId(), 0);
    const ToolEnding end = waitForEnd();
    EXPECT_EQ(end.kind, ToolEnding::Kind::Exited);
    EXPECT_EQ(end.code, 4);
    EXPECT_FALSE(tool.isRunning());
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), std::make_pair(qint64(1), qint64(3)));
    EXPECT_EQ(progress.back(), std::make_pair(qint64(3), qint64(3)));
    EXPECT_EQ(tool.report().lastMessages(), QStringList{"Plug-in fehlt"});
}

TEST_F(ToolProcessTest, ACrashIsToldApartFromAnExit) {
    ASSERT_EQ(start("kill -ABRT $$"), 0);
    const ToolEnding end = waitForEnd();
    EXPECT_EQ(end.kind, ToolEnding::Kind::Crashed);
    EXPECT_EQ(end.code, SIGABRT);
}

// The background sleep inherits the error output and keeps it open for 5 s. Waiting for that pipe
// to close would break the 4 s limit.
TEST_F(ToolProcessTest, EndIsSeenWhileSomethingItLeftStillHoldsItsErrorOutput) {
    const auto started = Clock::now();
    ASSERT_EQ(start("sleep 5 & echo 'Tschüss' >&2; exit 0"), 0);
    EXPECT_EQ(waitForEnd().kind, ToolEnding::Kind::Exited);
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(4));
    EXPECT_EQ(tool.report().lastMessages(), QStringList{QString::fromUtf8("Tschüss")});
}

TEST_F(ToolProcessTest, CancelAsksPolitelyFirst) {
    QTemporaryDir folder;
    const QString marker = folder.filePath("asked");
    ASSERT_EQ(start("trap 'echo asked > \"" + marker +
                    "\"; exit 0' TERM;"
                    "echo 'skalora-progress 0 1' >&2; while :; do sleep 0.05; done"),
              0);
    // The snippet reports progress only after setting its trap, so the request cannot arrive
    // before the trap is there.
    ASSERT_TRUE(waitUntil([this] { return !progress.empty(); }));
    const pid_t pid = tool.processId();
    tool.cancel(std::chrono::seconds(5));
    EXPECT_EQ(waitForEnd().kind, ToolEnding::Kind::Cancelled);
    EXPECT_TRUE(std::ifstream(marker.toStdString()).good());
    // Signal 0 only asks whether the process exists. A zombie would still be found, so -1 means it
    // was reaped too.
    EXPECT_EQ(::kill(pid, 0), -1);
}

TEST_F(ToolProcessTest, CancelForcesAToolThatIgnoresTheRequest) {
    // An ignored TERM stays ignored across exec, so the sleep itself withstands the request.
    ASSERT_EQ(start("trap '' TERM; echo 'skalora-progress 0 1' >&2; exec sleep 30"), 0);
    ASSERT_TRUE(waitUntil([this] { return !progress.empty(); }));
    const auto cancelled = Clock::now();
    tool.cancel(std::chrono::milliseconds(200));
    EXPECT_EQ(waitForEnd().kind, ToolEnding::Kind::Cancelled);
    const auto took = Clock::now() - cancelled;
    // The lower bound shows that the grace period was waited out, the upper one that the 30 s
    // sleep was cut short.
    EXPECT_GE(took, std::chrono::milliseconds(200));
    EXPECT_LT(took, std::chrono::seconds(5));
}

TEST_F(ToolProcessTest, CancelAfterTheEndDoesNothing) {
    ASSERT_EQ(start("exit 0"), 0);
    EXPECT_EQ(waitForEnd().kind, ToolEnding::Kind::Exited);
    tool.cancel();
    // Gives a second finished signal the chance to arrive, which the handler would report.
    QCoreApplication::processEvents();
    EXPECT_EQ(ending->kind, ToolEnding::Kind::Exited);
}

TEST(ToolProcessLifetimeTest, DestroyingARunningToolEndsIt) {
    pid_t pid = 0;
    {
        ToolProcess tool;
        ASSERT_EQ(tool.start("/bin/sh", {"-c", "trap '' TERM; exec sleep 30"}), 0);
        pid = tool.processId();
        tool.cancel(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

TEST(ToolProcessLifetimeTest, AFailedStartReturnsTheSystemsCode) {
    ToolProcess tool;
    EXPECT_EQ(tool.start("/nicht/vorhanden", {}), ENOENT);
    EXPECT_FALSE(tool.isRunning());
}

// Whether the process has ended: gone, or a zombie its new parent has not reaped yet.
bool hasEnded(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return true;
    // The name in parentheses may itself hold spaces or ")", so the last ")" counts: in "12 (a) b)
    // Z 1" the state two places after it is "Z".
    const auto afterName = line.rfind(')');
    return afterName == std::string::npos || line.substr(afterName + 2, 1) == "Z";
}

// A SIGKILL leaves the caller no chance to end its tool: the tool ends with it all the same, in
// the window as on the command line, instead of working on to its end for nobody.
TEST(ToolProcessLifetimeTest, TheToolEndsWhenItsCallerIsKilled) {
    QTemporaryDir folder;
    const QString marker = folder.filePath("worked-on");
    QProcess caller;
    caller.start(QStringLiteral(SKALORA_TOOL_CALLER),
                 {"/bin/sh", "-c", QStringLiteral("sleep 2; touch '%1'").arg(marker)});
    ASSERT_TRUE(caller.waitForReadyRead(30000));
    const pid_t tool = pid_t(caller.readLine().trimmed().toInt());
    // An unreadable line gives 0, and hasEnded(0) would find no such entry and let the test pass
    // for nothing.
    ASSERT_GT(tool, 0);
    ::kill(pid_t(caller.processId()), SIGKILL);
    ASSERT_TRUE(caller.waitForFinished(30000));
    // Far longer than the tool's 2 s of work, so a tool that lived on would end in time as well;
    // the marker tells the two apart.
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!hasEnded(tool) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(hasEnded(tool));
    EXPECT_FALSE(QFileInfo::exists(marker)) << "the tool worked on after its caller was killed";
}

} // namespace
