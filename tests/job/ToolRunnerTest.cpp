/*
 * Checks the call that runs a tool to its end, and its helpers. RunToolHidden takes the parameters
 * as one quoted string, handles events while the tool runs and hands a failed launch to a callback
 * as text. That text is compared with systemErrorText, and splitShellWords is tested alone with a
 * table.
 */
#include "job/ToolRunner.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <cerrno>
#include <fstream>
#include <gtest/gtest.h>

namespace {

using skalora::job::RunToolHidden;
using skalora::job::systemErrorText;

QStringList runAndCollectMessages(const QString& file, const QString& parameters) {
    QStringList messages;
    RunToolHidden(file, parameters, [&](const QString& text) { messages << text; });
    return messages;
}

TEST(ToolRunnerTest, WaitsForTheToolAndPassesQuotedParameters) {
    QTemporaryDir dir;
    const QString marker = dir.filePath("a b.txt");
    const auto messages =
        runAndCollectMessages("/bin/sh", "-c 'sleep 0.2; echo \"$0\" > \"$0\"' \"" + marker + "\"");
    EXPECT_TRUE(messages.isEmpty());
    std::ifstream in(marker.toStdString());
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, marker.toStdString());
}

TEST(ToolRunnerTest, EventsAreHandledWhileTheToolRuns) {
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    timer.start(10);
    runAndCollectMessages("/bin/sleep", "0.5");
    // Half a second has room for about 50 ticks of 10 ms; asking for 5 leaves leeway on a busy
    // machine.
    EXPECT_GE(ticks, 5);
}

TEST(ToolRunnerTest, QuitRequestDoesNotAbandonTheTool) {
    // The request comes 20 ms into a run of 300 ms, so a wait that gave up on it would end far
    // below the 250 ms asked for.
    QTimer::singleShot(20, [] { QCoreApplication::quit(); });
    QElapsedTimer clock;
    clock.start();
    runAndCollectMessages("/bin/sleep", "0.3");
    EXPECT_GE(clock.elapsed(), 250);
}

struct LaunchFailure {
    const char* name;
    int expectedError;
};

class FailedLaunchTest : public testing::TestWithParam<LaunchFailure> {};

TEST_P(FailedLaunchTest, ReportsTheSystemsTextOnce) {
    QTemporaryDir dir;
    QString file = dir.filePath("missing-tool");
    if (GetParam().expectedError == EACCES) {
        file = dir.filePath("not-executable");
        // A new file gets no execute permission, hence EACCES. The unnamed stream closes at the
        // end of the statement.
        std::ofstream(file.toStdString()) << "#!/bin/sh\n";
    }
    const auto messages = runAndCollectMessages(file, "-x");
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0], systemErrorText(GetParam().expectedError));
    EXPECT_FALSE(messages[0].endsWith('.'));
    EXPECT_FALSE(messages[0].isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Errors, FailedLaunchTest,
                         testing::Values(LaunchFailure{"Missing", ENOENT},
                                         LaunchFailure{"NotExecutable", EACCES}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SystemErrorTextTest, TrailingBlanksControlsAndFullStopsGo) {
    for (int code : {ENOENT, EACCES, ENOEXEC, EINVAL, 0, 99999}) {
        const QString text = systemErrorText(code);
        // back() must not be called on an empty string.
        if (text.isEmpty())
            continue;
        EXPECT_FALSE(text.back().isSpace() || text.back() == u'.') << text.toStdString();
    }
}

} // namespace

namespace {

struct SplitCase {
    const char* parameters;
    QStringList words;
};

class SplitShellWordsTest : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitShellWordsTest, SplitsLikeAShell) {
    EXPECT_EQ(skalora::job::splitShellWords(GetParam().parameters), GetParam().words);
}

// Quoted and bare pieces that touch form one word, so 'it''s' gives its. A pair of empty quotes is
// a word, an empty string has none. Variables and backquotes are not expanded.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitShellWordsTest,
    testing::Values(
        SplitCase{"\"/opt/a b/data/temp.avs\" -dll=\"/opt/a b/data/avisynth.so\" -benchmark",
                  {"/opt/a b/data/temp.avs", "-dll=/opt/a b/data/avisynth.so", "-benchmark"}},
        SplitCase{"  a   b  ", {"a", "b"}}, SplitCase{"", {}}, SplitCase{"\"\"", {""}},
        SplitCase{"'$HOME' \"$HOME\" `x`", {"$HOME", "$HOME", "`x`"}},
        SplitCase{"\"C:\\data\\x\" 'it''s'", {"C:\\data\\x", "its"}},
        SplitCase{"a\\ b \"q\\\"q\"", {"a b", "q\"q"}}));

} // namespace
