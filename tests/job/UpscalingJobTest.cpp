/*
 * Runs UpscalingJob against shell scripts that stand in for the pipe tool, and checks the
 * messages, the outcome and the files left behind. The fixture makes a program folder and a
 * separate scratch base. Its run() starts a job, turns the event loop until the job has finished
 * and hands the outcome to a recording window. Tests that cancel, follow progress or keep an
 * outcome build the job themselves and set the scratch base before start(). The last tests check
 * how environment variables and free space decide where the scratch folder goes, and put the
 * variables back afterwards.
 */
#include "job/UpscalingJob.h"

#include "job/ScratchFolder.h"
#include "job/ToolRunner.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <optional>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace skalora::job;

// Compared as a whole, so it has to match the job's message character for character.
const QString noResult = "Berechnung nicht möglich! Evtl. ist die Ziel-Auflösung zu hoch.";

// What a window would have shown of the jobs: their messages and their results. A result is
// read as the window's reader would, on the job's reading thread.
class RecordingWindow {
public:
    // Nothing locks failDecoding, so a test has to set it before the job starts. The exception
    // leaves through the job's callback and comes back as an outcome of kind Error.
    QVariant readResult(const QString& resultFile) const {
        std::ifstream in(resultFile.toStdString(), std::ios::binary);
        std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (failDecoding)
            throw std::runtime_error("Ungültiges Bild");
        return QVariant(QByteArray::fromStdString(content));
    }
    // Shows the outcome; an error nobody foresaw is thrown, as the window's handler would.
    void show(const JobOutcome& outcome) {
        // Appended before the throw below, so the messages of a run that ends in an error are
        // recorded too. Several runs in one test add up in the same list.
        messages << outcome.messages;
        if (outcome.kind == JobOutcome::Kind::Succeeded)
            shownResults.push_back(outcome.result.toByteArray().toStdString());
        if (outcome.kind == JobOutcome::Kind::Error)
            throw std::runtime_error(outcome.errorText.toStdString());
    }
    QStringList messages;
    std::vector<std::string> shownResults;
    bool failDecoding = false;
};

// Runs a job to its end while the event loop goes on.
JobOutcome runToEnd(UpscalingJob& job) {
    std::optional<JobOutcome> outcome;
    // Connected before start(), so that an end reported from within start() is not missed. The
    // connection refers to a local of this function and lives as long as the job, so the job must
    // not be started again after this returns.
    QObject::connect(&job, &UpscalingJob::finished,
                     [&outcome](const JobOutcome& ended) { outcome = ended; });
    job.start();
    // There is no time limit here: a job that never reports its end hangs the test. Use
    // waitUntil() where that matters.
    while (!outcome)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    return *outcome;
}

// A program folder with a stand-in pipe tool: a shell script that records the script it was
// given and writes a result beside it, or not.
class UpscalingJobTest : public testing::Test {
protected:
    void SetUp() override {
        programDir = folder.path().toStdString() + "/Skalora";
        data = fs::path(programDir) / "data";
        fs::create_directories(data);
        std::ofstream(data / "nnedi3.so") << "plug-in";
        // The script's own folder goes with the run, so the script is kept in data/.
        writeTool("cp \"$1\" \"" + data.string() +
                  "/seen.avs\"\n"
                  "printf fresh > \"$(dirname \"$1\")/temp_000000.png\"\n");
    }

    // Replaces any earlier tool, because opening the stream truncates the file. The body sees the
    // path of the script as $1.
    void writeTool(const std::string& body) {
        const fs::path tool = data / "avs2pipemod";
        // The stream is a temporary, so the file is closed at the end of this statement. Linux
        // refuses to execute a file that is still open for writing.
        std::ofstream(tool) << "#!/bin/sh\n" << body;
        fs::permissions(tool, fs::perms::owner_all);
    }

    // Job and outcome are both gone when this returns, and with them the last hold on the result
    // file. That is why tests may expect an empty scratch base right after it. An outcome of kind
    // Error leaves as an exception from show().
    void run(JobInputs inputs = validInputs()) {
        UpscalingJob job(programDir, inputs,
                         [this](const QString& file) { return window.readResult(file); });
        job.setScratchBase(scratchBase.path().toStdString());
        window.show(runToEnd(job));
    }

    // Every scratch folder the runs leave behind is in here.
    bool scratchBaseIsEmpty() const { return QDir(scratchBase.path()).isEmpty(); }

    static JobInputs validInputs() {
        return JobInputs{"/bilder/katze.png", "626", "500", 3, 5, 250, 200};
    }

    QTemporaryDir folder;
    // Kept apart from the program folder, so that leftovers of a run cannot be mistaken for files
    // the fixture put there.
    QTemporaryDir scratchBase;
    std::string programDir;
    fs::path data;
    RecordingWindow window;
};

TEST_F(UpscalingJobTest, SuccessfulRunShowsTheResultAndCleansUp) {
    run();
    EXPECT_TRUE(window.messages.isEmpty());
    ASSERT_EQ(window.shownResults.size(), 1u);
    EXPECT_EQ(window.shownResults[0], "fresh");
    EXPECT_FALSE(fs::exists(data / "temp.avs"));
    EXPECT_FALSE(fs::exists(data / "temp_000000.png"));
    std::ifstream seen(data / "seen.avs", std::ios::binary);
    std::string firstLine;
    std::getline(seen, firstLine);
    // The script starts with the UTF-8 byte order mark and ends its lines with CR LF. getline()
    // splits at the LF only, so the CR is still at the end of the line.
    EXPECT_EQ(firstLine, "\xEF\xBB\xBFLoadPlugin(\"" + programDir + "/data/nnedi3.so\")\r");
}

TEST_F(UpscalingJobTest, MissingFilesAreReportedInCheckingOrder) {
    // Now both files are missing, yet only the plug-in is reported: the check stops at the first
    // miss. The second run has the plug-in back and so gets as far as the missing tool.
    fs::remove_all(data);
    run();
    fs::create_directories(data);
    std::ofstream(data / "nnedi3.so") << "plug-in";
    run();
    EXPECT_EQ(window.messages,
              QStringList({"NNEDI3.so nicht gefunden!", "avs2pipemod nicht gefunden!"}));
    EXPECT_TRUE(window.shownResults.empty());
    EXPECT_FALSE(fs::exists(data / "temp.avs"));
}

TEST_F(UpscalingJobTest, InvalidSizesAreRefusedBeforeAnythingIsWritten) {
    // Each pair spoils one field: empty width, empty height, zero, letters, and a number followed
    // by a space, which is refused rather than trimmed.
    for (const auto& [width, height] : std::vector<std::pair<QString, QString>>{
             {"", "500"}, {"626", ""}, {"0", "5"}, {"abc", "5"}, {"12 ", "5"}}) {
        JobInputs inputs = validInputs();
        inputs.widthText = width;
        inputs.heightText = height;
        run(inputs);
    }
    EXPECT_EQ(window.messages, QStringList(5, "Keine gültige Auflösung!"));
    // Only the tool writes seen.avs, so its absence shows that the tool was never started.
    EXPECT_FALSE(fs::exists(data / "seen.avs"));
}

TEST_F(UpscalingJobTest, PathTheScriptCannotHoldIsReportedAndNothingIsWritten) {
    JobInputs inputs = validInputs();
    // A line break would split the script line that holds the path.
    inputs.sourcePath = "/bilder/a\nb.png";
    run(inputs);
    ASSERT_EQ(window.messages.size(), 1);
    EXPECT_TRUE(window.messages[0].contains("Zeilenumbruch"));
    EXPECT_FALSE(fs::exists(data / "seen.avs"));
    EXPECT_FALSE(fs::exists(data / "temp.avs"));
}

// Runs once shared data/ for their scratch files; a result left there by such a run is
// neither this run's result nor this run's to remove.
TEST_F(UpscalingJobTest, RunWithoutResultSaysSoEvenWithAStaleResultAround) {
    // Has the same name as the picture the tool would write, but lies in data/ instead of the
    // run's scratch folder.
    std::ofstream(data / "temp_000000.png") << "stale";
    writeTool("exit 1\n");
    run();
    EXPECT_EQ(window.messages, QStringList{noResult});
    EXPECT_TRUE(window.shownResults.empty());
    std::ifstream stale(data / "temp_000000.png");
    // The unchanged text shows that the run neither removed nor overwrote the file; the empty
    // result list above shows that it was not taken for a result either.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stale), {}), "stale");
    EXPECT_TRUE(scratchBaseIsEmpty());
}

TEST_F(UpscalingJobTest, FailedLaunchShowsTheReasonThenNoResult) {
    // Without the execute bit the file is still found, so the job passes its check for missing
    // files and fails only at the launch, with EACCES.
    fs::permissions(data / "avs2pipemod", fs::perms::owner_read | fs::perms::owner_write);
    run();
    ASSERT_EQ(window.messages.size(), 2);
    EXPECT_EQ(window.messages[0], systemErrorText(EACCES));
    EXPECT_EQ(window.messages[1], noResult);
}

TEST_F(UpscalingJobTest, UnusableScratchPlaceIsThrownBeforeTheToolRuns) {
    // A regular file in place of the base makes creating a folder below it fail with ENOTDIR.
    const fs::path notAFolder = folder.path().toStdString() + "/not-a-folder";
    std::ofstream(notAFolder) << "file";
    UpscalingJob job(programDir, validInputs(), [](const QString&) { return QVariant(); });
    job.setScratchBase(notAFolder);
    // Run directly instead of through run(), which would turn the Error outcome into an exception
    // and hide its kind.
    const JobOutcome outcome = runToEnd(job);
    EXPECT_EQ(outcome.kind, JobOutcome::Kind::Error);
    EXPECT_EQ(outcome.errorText, "Ordner \"" + QString::fromStdString(notAFolder.string()) +
                                     "\" kann nicht verwendet werden. " + strerror(ENOTDIR));
    EXPECT_FALSE(fs::exists(data / "seen.avs"));
}

TEST_F(UpscalingJobTest, UndecodableResultIsThrownAndRemoved) {
    window.failDecoding = true;
    EXPECT_THROW(run(), std::runtime_error);
    EXPECT_FALSE(fs::exists(data / "temp_000000.png"));
    EXPECT_FALSE(fs::exists(data / "temp.avs"));
    EXPECT_TRUE(scratchBaseIsEmpty());
}

} // namespace

namespace {

using Clock = std::chrono::steady_clock;

// A file that cannot be opened gives an empty string, so a missing log shows up as a failed
// comparison.
std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Waits, with the event loop running, until the condition holds or ten seconds have passed.
template <typename Condition> bool waitUntil(Condition condition) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    QTimer wakeUp;
    // processEvents() below sleeps until an event comes. Conditions that depend on a file or on
    // another thread cause none, so the timer wakes the loop every 20 ms to look again.
    wakeUp.start(20);
    while (!condition() && Clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    // Asked once more after the loop, so the condition is evaluated many times and must not change
    // anything.
    return condition();
}

TEST_F(UpscalingJobTest, EachRunHasAFreshPrivateScratchFolderThatGoesWithIt) {
    // The tool notes its folder, the folder's mode and its contents in data/, where the notes
    // outlive the run. It lists the contents before it writes the picture, so the picture is not
    // among them.
    writeTool("dir=$(dirname \"$1\")\n"
              "echo \"$dir\" >> '" +
              data.string() +
              "/folders'\n"
              "stat -c %a \"$dir\" >> '" +
              data.string() +
              "/modes'\n"
              "ls -A \"$dir\" >> '" +
              data.string() +
              "/contents'\n"
              "printf fresh > \"$dir/temp_000000.png\"\n");
    run();
    run();
    EXPECT_EQ(window.shownResults, (std::vector<std::string>{"fresh", "fresh"}));
    std::istringstream folders(readAll(data / "folders"));
    std::string first, second;
    // Extraction splits at white space, which works as long as the temporary paths contain none.
    folders >> first >> second;
    EXPECT_NE(first, second);
    for (const std::string& used : {first, second}) {
        // The scratch folder lies directly below the base, with no level in between.
        EXPECT_EQ(fs::path(used).parent_path(), fs::path(scratchBase.path().toStdString()));
        EXPECT_FALSE(fs::exists(used));
    }
    // One line for each run: only the owner may enter the folder.
    EXPECT_EQ(readAll(data / "modes"), "700\n700\n");
    // The lock file that tells the folder is in use, and the script.
    EXPECT_EQ(readAll(data / "contents"), ".lock\ntemp.avs\n.lock\ntemp.avs\n");
    EXPECT_TRUE(scratchBaseIsEmpty());
}

// The tool reads the source named in the script, waits until the other run has started too,
// and hands the source back as the result, so a result that went to the wrong run shows.
TEST_F(UpscalingJobTest, TwoJobsAtOnceEachGetTheirOwnResult) {
    const std::string log = data.string() + "/log";
    // sed takes the third script line and cuts out the path between the first quotes. The loop
    // then waits until the log holds two "started" lines, for at most 200 rounds of 0.05 s, about
    // ten seconds. "together" is written only if the other run turned up in time, so jobs run one
    // after the other would fail the log comparison.
    writeTool("dir=$(dirname \"$1\")\n"
              "source=$(sed -n 3p \"$1\" | sed 's/^bild=ImageSource(\"\\([^\"]*\\)\".*/\\1/')\n"
              "echo started >> '" +
              log +
              "'\n"
              "i=0\n"
              "while [ $(grep -c started '" +
              log +
              "') -lt 2 ] && [ $i -lt 200 ]; do\n"
              "  sleep 0.05; i=$((i+1))\n"
              "done\n"
              "[ $i -lt 200 ] && echo together >> '" +
              log +
              "'\n"
              "cp \"$source\" \"$dir/temp_000000.png\"\n");
    std::vector<std::unique_ptr<UpscalingJob>> jobs;
    // Sized before the jobs start, because the handlers write to outcomes[i] in whichever order
    // the runs end.
    std::vector<std::optional<JobOutcome>> outcomes(2);
    for (int i = 0; i < 2; ++i) {
        const std::string source = folder.path().toStdString() + "/bild" + std::to_string(i);
        std::ofstream(source) << "picture " << i;
        JobInputs inputs = validInputs();
        inputs.sourcePath = QString::fromStdString(source);
        jobs.push_back(std::make_unique<UpscalingJob>(
            programDir, inputs, [this](const QString& file) { return window.readResult(file); }));
        jobs.back()->setScratchBase(scratchBase.path().toStdString());
        QObject::connect(jobs.back().get(), &UpscalingJob::finished,
                         [&outcomes, i](const JobOutcome& outcome) { outcomes[i] = outcome; });
    }
    for (auto& job : jobs)
        job->start();
    ASSERT_TRUE(waitUntil([&] { return outcomes[0] && outcomes[1]; }));
    // Neither tool can write "together" before both have written "started", so the order of the
    // four lines is fixed.
    EXPECT_EQ(readAll(log), "started\nstarted\ntogether\ntogether\n");
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(outcomes[i]->kind, JobOutcome::Kind::Succeeded) << i;
        EXPECT_EQ(outcomes[i]->result.toByteArray(), QByteArray("picture ") + char('0' + i));
        EXPECT_EQ(readAll(outcomes[i]->resultFile.path()), "picture " + std::to_string(i));
    }
    // The kept outcomes hold their tool's files; dropping them removes everything.
    outcomes.clear();
    // The jobs are still alive at this point, so an empty base also shows that a finished job
    // keeps no hold on its file.
    EXPECT_TRUE(scratchBaseIsEmpty());
}

TEST_F(UpscalingJobTest, ProgressOnlyMovesForwardAndEndsWithTheTool) {
    // Among the good lines, "2 4" goes back, "3 5" changes the total and "x" is no number. None of
    // the three may reach the signal.
    writeTool("for line in '0 4' '1 4' '3 4' '2 4' '3 5' 'x' '4 4'; do\n"
              "  echo \"skalora-progress $line\" >&2; sleep 0.05\n"
              "done\n"
              "printf fresh > \"$(dirname \"$1\")/temp_000000.png\"\n");
    UpscalingJob job(programDir, validInputs(),
                     [this](const QString& file) { return window.readResult(file); });
    job.setScratchBase(scratchBase.path().toStdString());
    std::vector<std::pair<qint64, qint64>> seen;
    QObject::connect(&job, &UpscalingJob::progressed,
                     [&seen](qint64 done, qint64 total) { seen.emplace_back(done, total); });
    EXPECT_EQ(runToEnd(job).kind, JobOutcome::Kind::Succeeded);
    // Stops the test here if nothing was reported, since back() on an empty vector is undefined.
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), std::make_pair(qint64(4), qint64(4)));
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].second, 4);
        if (i > 0) {
            // Strictly greater, so a repeated value would fail as well.
            EXPECT_GT(seen[i].first, seen[i - 1].first);
        }
    }
}

// The body is appended to a common script that every case runs first. lastDetail is compared with
// the start of the first detail line; it is empty where no such line is expected.
struct FailingTool {
    const char* name;
    const char* body;
    const char* lastDetail;
};

class FailingToolTest : public UpscalingJobTest, public testing::WithParamInterface<FailingTool> {};

// A run without result explains itself with the tool's last words, and leaves nothing behind.
TEST_P(FailingToolTest, DetailsTellWhyAndNothingIsLeft) {
    // Leaves a half-written picture, twelve numbered lines and a progress line, and then ends in
    // the way the case asks for.
    writeTool(std::string("dir=$(dirname \"$1\")\n"
                          "printf half > \"$dir/temp_000000.png.part\"\n"
                          "for i in 1 2 3 4 5 6 7 8 9 10 11 12; do echo \"Zeile $i\" >&2; done\n"
                          "echo 'skalora-progress 1 2' >&2\n") +
              GetParam().body);
    run();
    EXPECT_EQ(window.messages, QStringList{noResult});
    // A second run, because the window records messages but not the details.
    UpscalingJob job(programDir, validInputs(), [](const QString&) { return QVariant(); });
    job.setScratchBase(scratchBase.path().toStdString());
    const JobOutcome outcome = runToEnd(job);
    QStringList details = outcome.details.split(u'\n');
    ASSERT_GE(details.size(), 10);
    // How the tool ended comes first, in German, then its own last lines.
    const QString ending = QString::fromUtf8(GetParam().lastDetail);
    if (!ending.isEmpty()) {
        // Only the beginning is compared, so that a description of the signal may follow its
        // number.
        EXPECT_TRUE(details.first().startsWith(ending)) << details.first().toStdString();
        details.removeFirst();
    }
    // Of twelve lines the last ten are kept, 3 to 12. The progress line came after them and is not
    // counted as one of the tool's words.
    EXPECT_EQ(details.first(), "Zeile 3");
    EXPECT_EQ(details.last(), "Zeile 12");
    EXPECT_TRUE(scratchBaseIsEmpty());
}

// A clean exit with code 0 has no ending line to show, hence the empty text. In the crash case the
// shell sends signal 11, SIGSEGV, to itself.
INSTANTIATE_TEST_SUITE_P(Cases, FailingToolTest,
                         testing::Values(FailingTool{"CleanExitWithoutResult", "exit 0\n", ""},
                                         FailingTool{"ExitCode", "exit 3\n",
                                                     "avs2pipemod endete mit dem Rückgabewert 3."},
                                         FailingTool{"Crash", "kill -SEGV $$\n",
                                                     "avs2pipemod wurde durch das Signal 11"}),
                         [](const auto& info) { return std::string(info.param.name); });

// toolSays is placed between double quotes in a shell script, so it must not contain quotes,
// dollar signs, backticks or backslashes. An empty cause means that none may be named.
struct CauseCase {
    const char* name;
    const char* toolSays;
    const char* cause; // "%1" stands for the scratch base
};

class FailureCauseTest : public UpscalingJobTest, public testing::WithParamInterface<CauseCase> {};

// A cause the tool's words show is named: the general "Ziel-Auflösung zu hoch" would send the
// user the wrong way. Unknown words give no cause; the general message stays for the window.
TEST_P(FailureCauseTest, TheToolsWordsNameTheCause) {
    writeTool(std::string("echo 'skalora-progress 1 2' >&2\necho \"") + GetParam().toolSays +
              "\" >&2\nexit 1\n");
    UpscalingJob job(programDir, validInputs(), [](const QString&) { return QVariant(); });
    job.setScratchBase(scratchBase.path().toStdString());
    const JobOutcome outcome = runToEnd(job);
    EXPECT_EQ(outcome.kind, JobOutcome::Kind::Failed);
    // The general message is there in every case; a recognised cause comes in addition to it and
    // does not replace it.
    EXPECT_EQ(outcome.messages, QStringList{noResult});
    // arg() returns a text without "%1" unchanged, apart from a warning in the log, so one
    // expression serves all cases.
    EXPECT_EQ(outcome.cause, QString::fromUtf8(GetParam().cause).arg(scratchBase.path()));
    EXPECT_TRUE(outcome.details.contains(QString::fromUtf8(GetParam().toolSays)));
}

// The size in the first expected text comes from validInputs() and has to change with it. The full
// disk is tried in German and in English, because system messages follow the user's language.
INSTANTIATE_TEST_SUITE_P(
    Cases, FailureCauseTest,
    testing::Values(
        CauseCase{"TargetTooSmallForTheResize",
                  "avs2pipemod: Resize: Source image too small for this resize method. "
                  "Width=80, Support=400",
                  "Die Ziel-Auflösung 626 x 500 ist zu klein: so stark lässt sich das Bild nicht "
                  "verkleinern."},
        CauseCase{"ScratchDiskFull",
                  "avs2pipemod: frame 0: ImageWriter: cannot write: Die Datei kann nicht "
                  "geschrieben werden: Auf dem Gerät ist kein Speicherplatz mehr verfügbar",
                  "Im Arbeitsordner „%1“ ist kein Platz mehr für das Ergebnis."},
        CauseCase{"ScratchDiskFullInEnglish", "write failed: No space left on device",
                  "Im Arbeitsordner „%1“ ist kein Platz mehr für das Ergebnis."},
        CauseCase{"QuotaExceeded", "Der zugewiesene Plattenplatz (Quota) ist überschritten",
                  "Im Arbeitsordner „%1“ ist der zugewiesene Plattenplatz (Quota) für das "
                  "Ergebnis zu klein."},
        CauseCase{"UnknownWords", "avs2pipemod: etwas ganz anderes", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The body has to print a progress line, since the test cancels only after seeing one. The flag
// chooses the time limit: at least the grace period if the signal is ignored, less than it
// otherwise.
struct CancelCase {
    const char* name;
    const char* body; // after its first progress line
    bool ignoresPoliteSignal;
};

class CancelTest : public UpscalingJobTest, public testing::WithParamInterface<CancelCase> {};

TEST_P(CancelTest, CancelledRunEndsTheToolShowsNothingAndLeavesNothing) {
    const fs::path pidFile = data / "pid";
    // The shell writes its own process id. The bodies end with exec, which keeps that id, so the
    // file also names the sleep that takes the shell's place.
    writeTool("echo $$ > '" + pidFile.string() + "'\n" + GetParam().body);
    constexpr auto grace = std::chrono::milliseconds(300);
    UpscalingJob job(programDir, validInputs(),
                     [this](const QString& file) { return window.readResult(file); });
    job.setScratchBase(scratchBase.path().toStdString());
    job.setCancelGrace(grace);
    std::optional<JobOutcome> outcome;
    QObject::connect(&job, &UpscalingJob::finished,
                     [&outcome](const JobOutcome& ended) { outcome = ended; });
    bool running = false;
    QObject::connect(&job, &UpscalingJob::progressed, [&running] { running = true; });
    job.start();
    // Waiting for the progress line makes sure that the script has set its trap before the signal
    // arrives.
    ASSERT_TRUE(waitUntil([&] { return running; }));
    // Taken before cancel(), so the measured time includes the whole grace period and cannot come
    // out too short.
    const auto cancelled = Clock::now();
    job.cancel();
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }));
    const auto took = Clock::now() - cancelled;
    EXPECT_EQ(outcome->kind, JobOutcome::Kind::Cancelled);
    EXPECT_TRUE(outcome->messages.isEmpty());
    EXPECT_FALSE(job.isRunning());
    if (GetParam().ignoresPoliteSignal)
        EXPECT_GE(took, grace);
    else
        EXPECT_LT(took, grace);
    EXPECT_TRUE(scratchBaseIsEmpty());
    const pid_t pid = std::stoi(readAll(pidFile));
    // Signal 0 sends nothing and only asks whether the process exists. An ended child that nobody
    // has waited for would still be found, so -1 shows that the tool was collected as well.
    EXPECT_EQ(::kill(pid, 0), -1);
}

// An ignored signal stays ignored across exec, so in the second case sleep withstands TERM too and
// ends only when the job resorts to force after the grace period.
INSTANTIATE_TEST_SUITE_P(
    Cases, CancelTest,
    testing::Values(CancelCase{"Polite",
                               "printf half > \"$(dirname \"$1\")/temp_000000.png.part\"\n"
                               "echo 'skalora-progress 1 9' >&2\nexec sleep 30\n",
                               false},
                    CancelCase{"IgnoresTheSignal",
                               "trap '' TERM\n"
                               "echo 'skalora-progress 1 9' >&2\nexec sleep 30\n",
                               true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpscalingJobTest, CancelWhileTheResultIsReadShowsNoResult) {
    // Set on the reading thread and polled on this one, hence atomic. Declared before the job, so
    // it outlives the callback that refers to it.
    std::atomic<bool> reading = false;
    UpscalingJob job(programDir, validInputs(), [&reading](const QString& file) {
        reading = true;
        // Keeps the reader busy long enough for cancel() to fall into the reading, after the tool
        // has already succeeded.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return QVariant(file);
    });
    job.setScratchBase(scratchBase.path().toStdString());
    std::optional<JobOutcome> outcome;
    QObject::connect(&job, &UpscalingJob::finished,
                     [&outcome](const JobOutcome& ended) { outcome = ended; });
    job.start();
    ASSERT_TRUE(waitUntil([&] { return reading.load(); }));
    job.cancel();
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }));
    // The reader still returns a value, but the cancellation wins and the result is dropped.
    EXPECT_EQ(outcome->kind, JobOutcome::Kind::Cancelled);
    EXPECT_TRUE(outcome->resultFile.isNull());
    EXPECT_TRUE(scratchBaseIsEmpty());
}

TEST_F(UpscalingJobTest, JobDestroyedWhileRunningEndsTheToolAndLeavesNothing) {
    const fs::path pidFile = data / "pid";
    writeTool("echo $$ > '" + pidFile.string() + "'\nexec sleep 30\n");
    {
        UpscalingJob job(programDir, validInputs(), [](const QString&) { return QVariant(); });
        job.setScratchBase(scratchBase.path().toStdString());
        job.start();
        // The shell creates the file before it writes the id, so existence alone could leave an
        // empty file to parse. The order matters too: file_size() throws if there is no file.
        ASSERT_TRUE(waitUntil([&] { return fs::exists(pidFile) && fs::file_size(pidFile) > 0; }));
    }
    // Checked right after the block, without waiting: the job's destructor must not return before
    // the tool has ended and been collected.
    EXPECT_EQ(::kill(std::stoi(readAll(pidFile)), 0), -1);
    EXPECT_TRUE(scratchBaseIsEmpty());
}

// The window keeps the tool's picture for as long as its tab is open, and saves by copying it.
TEST_F(UpscalingJobTest, SucceededOutcomeKeepsTheToolsFileUntilItsLastHandleGoes) {
    // Declared outside the block, so that the outcome outlives the job it came from.
    std::optional<JobOutcome> outcome;
    {
        UpscalingJob job(programDir, validInputs(),
                         [this](const QString& file) { return window.readResult(file); });
        job.setScratchBase(scratchBase.path().toStdString());
        outcome = runToEnd(job);
    }
    ASSERT_EQ(outcome->kind, JobOutcome::Kind::Succeeded);
    const fs::path file = outcome->resultFile.path();
    // Two levels up from the picture is the base: the picture lies in the run's own folder, and
    // that folder in the base.
    EXPECT_EQ(file.parent_path().parent_path(), fs::path(scratchBase.path().toStdString()));
    EXPECT_EQ(readAll(file), "fresh");
    // Only the picture stays: the script has done its work.
    EXPECT_FALSE(fs::exists(file.parent_path() / "temp.avs"));
    // A second handle to the same file. The file survives the loss of the first handle and goes,
    // together with its folder, when the second is overwritten with an empty one.
    ResultFile kept = outcome->resultFile;
    outcome.reset();
    EXPECT_EQ(readAll(kept.path()), "fresh");
    kept = ResultFile();
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(scratchBaseIsEmpty());
}

TEST_F(UpscalingJobTest, FileReleasedInTheBackgroundIsGoneOnceTheBackgroundWorkIsDone) {
    std::optional<JobOutcome> outcome;
    UpscalingJob job(programDir, validInputs(),
                     [this](const QString& file) { return window.readResult(file); });
    job.setScratchBase(scratchBase.path().toStdString());
    outcome = runToEnd(job);
    ASSERT_FALSE(outcome->resultFile.isNull());
    // Leaves an empty handle in the outcome, so that handed is the only one. With a plain copy the
    // outcome would keep the file alive and the check below would fail.
    ResultFile handed = std::exchange(outcome->resultFile, ResultFile());
    const fs::path file = handed.path();
    releaseInBackground(std::move(handed));
    // The removal need not be done when releaseInBackground() returns, so the checks have to come
    // after this wait.
    waitForBackgroundWork();
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(scratchBaseIsEmpty());
}

// Runs that end without a picture to show hand out no file.
TEST_F(UpscalingJobTest, OutcomesWithoutResultHoldNoFile) {
    window.failDecoding = true;
    UpscalingJob undecodable(programDir, validInputs(),
                             [this](const QString& file) { return window.readResult(file); });
    undecodable.setScratchBase(scratchBase.path().toStdString());
    const JobOutcome unreadable = runToEnd(undecodable);
    EXPECT_EQ(unreadable.kind, JobOutcome::Kind::Error);
    EXPECT_TRUE(unreadable.resultFile.isNull());
    // Replaces the tool only after the first job has ended, so the first still gets a picture that
    // it then fails to read.
    writeTool("exit 1\n");
    UpscalingJob failing(programDir, validInputs(), [](const QString&) { return QVariant(); });
    failing.setScratchBase(scratchBase.path().toStdString());
    const JobOutcome failed = runToEnd(failing);
    EXPECT_EQ(failed.kind, JobOutcome::Kind::Failed);
    EXPECT_TRUE(failed.resultFile.isNull());
    // Both outcomes are still in scope, so the empty base shows that neither holds on to a file.
    EXPECT_TRUE(scratchBaseIsEmpty());
}

TEST(ScratchFolderTest, BaseIsTheRuntimeFolderWhenSetElseTheTemporaryOne) {
    // The variables belong to the whole process, so the old values are saved and put back at the
    // end. An ASSERT failing in between would return early and leave the made-up values to later
    // tests.
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray temporary = qgetenv("TMPDIR");
    qputenv("XDG_RUNTIME_DIR", "/run/user/4711");
    qputenv("TMPDIR", "/var/tmp/eigen");
    EXPECT_EQ(defaultScratchBase(), "/run/user/4711");
    // Large runs go to the temporary folder, so what they leave is looked for there too.
    EXPECT_EQ(scratchBases(), (std::vector<fs::path>{"/run/user/4711", "/var/tmp/eigen"}));
    qunsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(defaultScratchBase(), "/var/tmp/eigen");
    EXPECT_EQ(scratchBases(), std::vector<fs::path>{"/var/tmp/eigen"});
    // A variable that is set but empty counts as not set. With TMPDIR gone too, /tmp remains.
    qputenv("XDG_RUNTIME_DIR", "");
    qunsetenv("TMPDIR");
    EXPECT_EQ(defaultScratchBase(), "/tmp");
    for (const auto& [name, value] :
         {std::pair{"XDG_RUNTIME_DIR", runtime}, {"TMPDIR", temporary}}) {
        // qgetenv() gives a null array for a variable that was not set, which differs from an
        // empty one. This way an unset variable is unset again and not left as an empty one.
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
}

TEST(ScratchFolderTest, LargeRunsGoToTheTemporaryFolderWhenTheRuntimeFolderLacksRoom) {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray temporary = qgetenv("TMPDIR");
    qputenv("XDG_RUNTIME_DIR", "/run/user/4711");
    qputenv("TMPDIR", "/var/tmp/eigen");
    // Builds a replacement for the free-space query, so that the test does not depend on the
    // machine's disks. An empty optional stands for a folder that cannot be asked.
    const auto space = [](std::optional<std::uintmax_t> runtimeFree,
                          std::optional<std::uintmax_t> temporaryFree) {
        // Captures by value, because the returned function outlives the parameters of the outer
        // one.
        return [=](const std::filesystem::path& folder) {
            return folder == "/run/user/4711" ? runtimeFree : temporaryFree;
        };
    };
    const std::uintmax_t gib = std::uintmax_t{1} << 30;
    struct Case {
        std::optional<std::uintmax_t> runtimeFree, temporaryFree;
        std::uintmax_t bytes;
        const char* expected;
    };
    // In the second row 2 GiB do not fit into the 1 GiB of the runtime folder but do fit into the
    // 100 GiB of the temporary one, which is chosen. In the last row neither folder can be asked,
    // and the usual place stays.
    const Case cases[] = {
        {gib, 100 * gib, gib / 2, "/run/user/4711"},      // room where it usually goes
        {gib, 100 * gib, 2 * gib, "/var/tmp/eigen"},      // too big for the memory folder
        {gib, gib / 2, 2 * gib, "/run/user/4711"},        // no room anywhere: the usual place
        {std::nullopt, 100 * gib, gib, "/var/tmp/eigen"}, // the usual place cannot be asked
        {std::nullopt, std::nullopt, gib, "/run/user/4711"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(scratchBaseWithRoomFor(c.bytes, space(c.runtimeFree, c.temporaryFree)),
                  c.expected)
            << c.bytes;
    qunsetenv("XDG_RUNTIME_DIR");
    // Without a runtime folder the temporary one is the only choice, so it is returned even though
    // 100 GiB are wanted and nothing is free.
    EXPECT_EQ(scratchBaseWithRoomFor(100 * gib, space(0, 0)), "/var/tmp/eigen");
    for (const auto& [name, value] :
         {std::pair{"XDG_RUNTIME_DIR", runtime}, {"TMPDIR", temporary}}) {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
}

} // namespace
