// The pipe tool as the window runs it: a separate process, a script file, an exit code and
// messages on stderr.
#include "progress_lines.h"

#include <array>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <sstream>
#include <string_view>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#ifdef SKALORA_TEST_HAVE_IMAGEIO
#include "environment.h"
#include "skalora/imageio.h"
#endif

namespace {

namespace fs = std::filesystem;

// An exit code of -1 stands both for a shell that could not be started and for one that did not
// exit normally. Real exit codes lie between 0 and 255, so the two cannot be confused.
struct Outcome {
    int exitCode = -1;
    std::string output; // stdout and stderr together
};

// Builds one line for the shell. The arguments are passed on as shell text, so callers quote their
// own paths; the folder stands in single quotes and must not contain one itself.
Outcome runTool(const std::string& arguments, const fs::path& workingFolder) {
    std::string command = "cd '";
    command += workingFolder.string();
    // With && a failed cd ends the command, so the tool cannot run in the wrong folder and its
    // absence shows as a non-zero exit code.
    command += "' && '" PIPE_TOOL_PATH "' ";
    command += arguments;
    // popen hands back stdout only; this sends the tool's stderr into the same pipe, so messages
    // can be searched for in one string.
    command += " 2>&1";
    Outcome outcome;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return outcome;
    std::array<char, 4096> buffer{};
    std::size_t read = 0;
    // Drains the pipe to its end before pclose, since a tool facing a full pipe would block. The
    // count is passed along because the buffer carries no terminating zero.
    while ((read = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        outcome.output.append(buffer.data(), read);
    const int status = pclose(pipe);
    // pclose returns a wait status, not the exit code itself, so the code has to be unpacked, and
    // only after a normal exit.
    outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

struct SplitOutcome {
    int exitCode = -1;
    std::vector<std::string> errorLines; // stderr, line by line
};

// A file that does not exist gives an empty list, which the SIGTERM test relies on while it polls
// for a file the child may not have created yet.
std::vector<std::string> linesOf(const fs::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file, std::ios::binary);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Runs the tool with stderr kept apart from stdout.
SplitOutcome runToolSplit(const std::string& arguments, const fs::path& workingFolder) {
    const fs::path errors = workingFolder / "stderr.txt";
    const std::string command = "cd '" + workingFolder.string() + "' && '" PIPE_TOOL_PATH "' " +
                                arguments + " >/dev/null 2>'" + errors.string() + "'";
    const int status = std::system(command.c_str());
    SplitOutcome outcome;
    outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.errorLines = linesOf(errors);
    // Removed after reading, so the working folder keeps only what the tool itself left there.
    fs::remove(errors);
    return outcome;
}

struct ProgressLine {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
};

// Reads a decimal number without sign or leading zero that is the whole of `text`.
bool readDecimal(std::string_view text, std::uint64_t& value) {
    if (text.empty() || text.size() > 19 || (text.size() > 1 && text[0] == '0') ||
        text.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    value = std::stoull(std::string(text));
    return true;
}

// The progress lines among stderr's lines; any malformed one fails the test.
std::vector<ProgressLine> progressLines(const std::vector<std::string>& lines) {
    constexpr std::string_view kPrefix = "skalora-progress ";
    std::vector<ProgressLine> progress;
    for (const std::string& line : lines) {
        if (line.rfind("skalora-progress", 0) != 0)
            continue;
        const std::string_view rest =
            std::string_view(line).substr(std::min(line.size(), kPrefix.size()));
        const std::size_t space = rest.find(' ');
        ProgressLine parsed;
        const bool wellFormed = line.starts_with(kPrefix) && space != std::string_view::npos &&
                                readDecimal(rest.substr(0, space), parsed.done) &&
                                readDecimal(rest.substr(space + 1), parsed.total) &&
                                parsed.total > 0;
        EXPECT_TRUE(wellFormed) << line;
        if (wellFormed)
            progress.push_back(parsed);
    }
    return progress;
}

// The rules every run's progress keeps: one total, done never falling or passing it, and the
// total reached at most in the last line.
void expectWellFormed(const std::vector<ProgressLine>& progress) {
    // An empty list passes, so tests that need progress lines check for them on their own.
    for (std::size_t i = 0; i < progress.size(); ++i) {
        EXPECT_EQ(progress[i].total, progress[0].total) << "line " << i;
        EXPECT_LE(progress[i].done, progress[i].total) << "line " << i;
        if (i > 0) {
            EXPECT_GE(progress[i].done, progress[i - 1].done) << "line " << i;
        }
        // Strictly below for all lines but the last: 0, 500, 1000 of 1000 passes, 0, 1000, 1000
        // does not.
        if (i + 1 < progress.size()) {
            EXPECT_LT(progress[i].done, progress[i].total) << "line " << i;
        }
    }
}

// The quotes are meant for the shell that runs the command. Nothing inside is escaped, so the path
// must be free of characters that stay special within double quotes.
std::string quoted(const fs::path& path) {
    std::string text = "\"";
    text += path.string();
    text += '"';
    return text;
}

// Gives each test a fresh pair of sibling folders. The script lies in data while the tool runs in
// elsewhere, so a result path resolved against the working folder instead of the script's folder
// is noticed.
class PipeTool : public ::testing::Test {
protected:
    PipeTool() {
        // The process id keeps test programs running at the same time apart; tests within one
        // process run in turn and reuse the name after the destructor has removed the folder.
        root = fs::temp_directory_path() / ("skalora-pipe-test-" + std::to_string(getpid()));
        data = root / "data";
        elsewhere = root / "elsewhere";
        fs::create_directories(data);
        fs::create_directories(elsewhere);
    }
    ~PipeTool() override { fs::remove_all(root); }

    // Each call overwrites the same temp.avs. Binary mode keeps byte order marks and line ends as
    // given, and the temporary stream closes at the end of its statement, so the file is complete
    // before the path is returned.
    fs::path writeScript(const std::string& text) {
        const fs::path script = data / "temp.avs";
        std::ofstream(script, std::ios::binary) << text;
        return script;
    }

    // The command line the window writes, with the script and the engine quoted.
    std::string commandFor(const fs::path& script) {
        return quoted(script) + " -dll=\"" ENGINE_LIBRARY_PATH "\" -benchmark";
    }

    fs::path root, data, elsewhere;
};

TEST_F(PipeTool, ErrorsExitNonZeroAndNameTheLine) {
    struct Case {
        const char* script;
        const char* message;
    };
    for (const Case c : {Case{"\xEF\xBB\xBFx = 1\r\ny = 1 + 2\r\n", "temp.avs, line 2, column 7)"},
                         Case{"x = 1\nNichtDa(1)\n", "There is no function named 'NichtDa'.\n"},
                         Case{"x = 1\n", "return value was not a video clip"},
                         Case{"ImageSource(\"fehlt.png\")\n", "line 1)"},
                         Case{"LoadPlugin(\"temp.avs\")\n", "LoadPlugin"}}) {
        const Outcome outcome = runTool(commandFor(writeScript(c.script)), elsewhere);
        EXPECT_NE(outcome.exitCode, 0) << c.script;
        EXPECT_NE(outcome.output.find(c.message), std::string::npos) << outcome.output;
    }
    // Checked once after the loop, because all cases share the data folder and none of them may
    // leave a picture.
    EXPECT_FALSE(fs::exists(data / "temp_000000.png"));
}

TEST_F(PipeTool, CommandLineMistakesAreReported) {
    const fs::path script = writeScript("x = 1\n");
    EXPECT_NE(runTool("-benchmark -dll=\"" ENGINE_LIBRARY_PATH "\"", elsewhere).exitCode, 0);
    // The script doubles as the engine library: a file that exists but is no shared library, so it
    // is the loading that fails and not the search for the file.
    const Outcome badLibrary =
        runTool(quoted(script) + " -dll=" + quoted(script) + " -benchmark", elsewhere);
    EXPECT_NE(badLibrary.exitCode, 0);
    EXPECT_NE(badLibrary.output.find("failed to load the script engine"), std::string::npos)
        << badLibrary.output;
    // Here the library is a good one and stands before the script, so the only thing left to
    // complain about is the missing script.
    const Outcome missingScript =
        runTool("-dll=\"" ENGINE_LIBRARY_PATH "\" " + quoted(data / "fehlt.avs") + " -benchmark",
                elsewhere);
    EXPECT_NE(missingScript.exitCode, 0);
    EXPECT_NE(missingScript.output.find("cannot open the script"), std::string::npos);
}

TEST(ProgressLines, MoveForwardAndReachTheTotalOnlyAtTheEnd) {
    struct Step {
        std::uint64_t done, engineTotal;
        const char* line; // "" for no line
    };
    // The total given here is the one printed; the engine's numbers are scaled to it, so 250 of
    // 500 becomes 500 of 1000.
    skalora::pipe::ProgressLines lines(1000);
    for (const Step step : {
             // A line appears only when the scaled value rises: 300 of 1000 after a printed 500
             // gives nothing. Until finish is called the value stops at 999, so 1000 of 1000
             // prints 999 and 1200 of 1000 adds no new line.
             Step{0, 1000, "skalora-progress 0 1000\n"},
             Step{0, 1000, ""},
             Step{250, 1000, "skalora-progress 250 1000\n"},
             Step{250, 500, "skalora-progress 500 1000\n"},   // the engine's total shrank
             Step{300, 1000, ""},                             // it grew again: no step back
             Step{1000, 1000, "skalora-progress 999 1000\n"}, // all done, but not yet written
             Step{1200, 1000, ""},
         })
        EXPECT_EQ(lines.update(step.done, step.engineTotal), step.line)
            << step.done << " of " << step.engineTotal;
    EXPECT_EQ(lines.finish(), "skalora-progress 1000 1000\n");
    // A run without any declared work still has a total above 0.
    EXPECT_EQ(skalora::pipe::ProgressLines(0).finish(), "skalora-progress 1 1\n");
}

#ifdef SKALORA_TEST_HAVE_IMAGEIO
namespace imageio = skalora::imageio;

// 16x16 RGBA: a transparent top-left corner, colours everywhere else.
void writeTestPicture(const fs::path& file) {
    std::vector<std::uint8_t> rgba(16 * 16 * 4);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            std::uint8_t* p = rgba.data() + 4 * (16 * y + x);
            // Red grows to the right and green downwards, up to 16 * 15 = 240, which still fits a
            // byte. A mirrored, flipped or channel-swapped result therefore differs from the
            // expected one.
            p[0] = static_cast<std::uint8_t>(16 * x);
            p[1] = static_cast<std::uint8_t>(16 * y);
            p[2] = 128;
            p[3] = x < 4 && y < 4 ? 0 : 255;
        }
    imageio::writePng(file, 16, 16, rgba.data(), 16 * 4);
}

// The processing script's shape around `chain`, writing temp_000000.png beside the script.
std::string pictureScript(const fs::path& picture, const std::string& chain,
                          const std::string& writer = "ImageWriter(\"temp_\", 0, 1, \"png\")") {
    return "\xEF\xBB\xBF"
           "bild=ImageSource(\"" +
           picture.string() + "\", 0, 0, 1, true, false, \"RGB32\")\r\nrgb=bild.ResetMask()" +
           chain + "\r\nalpha=bild.ShowAlpha()" + chain + "\r\nrgb.mask(alpha)\r\n" + writer +
           "\r\n";
}

TEST_F(PipeTool, ProcessesAPictureAndWritesTheResultBesideTheScript) {
    writeTestPicture(root / "bild.png");
    const std::string chain = ".ConvertToRGB24().ConvertToYUY2().SpatialSoften(16,4,4)"
                              ".ConvertToYV24().LanczosResize(24, 20, taps=5).ConvertToRGB32";
    const std::string picture = "bild=ImageSource(\"" + (root / "bild.png").string() +
                                "\", 0, 0, 1, true, false, \"RGB32\")\r\n" +
                                "rgb=bild.ResetMask()" + chain + "\r\nalpha=bild.ShowAlpha()" +
                                chain + "\r\nrgb.mask(alpha)\r\n";
    const fs::path script = writeScript(pictureScript(root / "bild.png", chain));
    const Outcome outcome = runTool(commandFor(script), elsewhere);
    ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
    EXPECT_NE(outcome.output.find("fps"), std::string::npos);
    const imageio::Picture result = imageio::readPicture(data / "temp_000000.png");
    ASSERT_EQ(result.width, 24);
    ASSERT_EQ(result.height, 20);

    // The same chain computed here, without the file round trip, gives the same pixels.
    skalora::engine::Environment env;
    const skalora::engine::FramePtr expected =
        env.evaluateText(picture, "same.avs", root).clip->frame(0);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 24; ++x) {
            const std::uint8_t* want = skalora::engine::row(*expected, 0, y) + 4 * x;
            const std::uint8_t* got = result.rgba.data() + 4 * (24 * y + x);
            ASSERT_EQ((std::array{got[0], got[1], got[2], got[3]}),
                      (std::array{want[2], want[1], want[0], want[3]}))
                << x << "," << y;
        }
    // Upright and with its alpha: the transparent corner stays at the top left.
    EXPECT_EQ(result.rgba[3], 0);
    EXPECT_EQ(result.rgba[4 * (24 * 19 + 23) + 3], 255);
    EXPECT_FALSE(fs::exists(elsewhere / "temp_000000.png"));
}
// Whatever stands at the result's name and is not a picture file of its own, a FIFO, a device
// node or a folder, stays what it is: the run fails with the refusal instead of removing it and
// writing a regular file in its place.
TEST_F(PipeTool, TheWriterLeavesWhatIsNotARegularFileInPlace) {
    writeTestPicture(root / "bild.png");
    const fs::path target = data / "temp_000000.png";
    struct Case {
        const char* name;
        std::function<bool()> make;
        fs::file_type type;
    };
    const Case cases[] = {
        {"FIFO", [&] { return ::mkfifo(target.c_str(), 0600) == 0; }, fs::file_type::fifo},
        // A copy of /dev/null's node, made here (only where the test may make device nodes).
        {"device", [&] { return ::mknod(target.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0; },
         fs::file_type::character},
        {"empty folder", [&] { return fs::create_directory(target); }, fs::file_type::directory},
    };
    for (const Case& c : cases) {
        if (!c.make()) {
            std::cerr << "skipped: cannot make a " << c.name << " here\n";
            continue;
        }
        const Outcome outcome =
            runTool(commandFor(writeScript(pictureScript(root / "bild.png", ""))), elsewhere);
        EXPECT_NE(outcome.exitCode, 0) << c.name << ": " << outcome.output;
        EXPECT_NE(outcome.output.find("temp_000000.png"), std::string::npos) << outcome.output;
        EXPECT_EQ(fs::symlink_status(target).type(), c.type) << c.name;
        fs::remove(target);
    }
}

std::string repeated(std::string_view text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

// Scripts that overflowed the tool's stack (a segmentation fault): each ends with a script error
// naming its line and exit code 1.
TEST_F(PipeTool, DeepAndLongScriptsAreScriptErrorsNotCrashes) {
    writeTestPicture(root / "bild.png");
    const std::string source = "a=ImageSource(\"" + (root / "bild.png").string() +
                               "\", 0, 0, 1, true, false, \"RGB32\")\n";
    struct Case {
        std::string script;
        const char* place;
    };
    const Case cases[] = {
        {repeated("(", 50000) + "1" + repeated(")", 50000) + "\n", "temp.avs, line 1, column"},
        {repeated("Abs(", 50000) + "1" + repeated(")", 50000) + "\n", "temp.avs, line 1, column"},
        {source + "a" + repeated(".ResetMask()", 100000) + "\n", "temp.avs, line 2, column"},
        {source + repeated("a=a.ResetMask()\n", 100000) + "a\n", "temp.avs, line 1001)"}};
    for (const Case& c : cases) {
        const Outcome outcome = runTool(commandFor(writeScript(c.script)), elsewhere);
        EXPECT_EQ(outcome.exitCode, 1) << outcome.output.substr(0, 300);
        EXPECT_NE(outcome.output.find("zu tief verschachtelt"), std::string::npos)
            << outcome.output;
        EXPECT_NE(outcome.output.find(c.place), std::string::npos) << outcome.output;
    }
}

TEST_F(PipeTool, RefusesAJobWhoseFramesCannotFitBeforeRenderingIt) {
    std::vector<std::uint8_t> rgba(16 * 16 * 4, 200);
    imageio::writePng(root / "bild.png", 16, 16, rgba.data(), 16 * 4);
    // Each frame alone fits in this computer's memory (about 45 % of it in RGB32), but the
    // resize and the conversions after it together cannot.
    const double physical =
        static_cast<double>(sysconf(_SC_PHYS_PAGES)) * static_cast<double>(sysconf(_SC_PAGESIZE));
    const int side = static_cast<int>(std::sqrt(0.45 * physical / 4));
    const std::string size = std::to_string(side);
    const fs::path script = writeScript("ImageSource(\"" + (root / "bild.png").string() +
                                        "\", 0, 0, 1, true, false, \"RGB32\")\r\n"
                                        "LanczosResize(" +
                                        size + ", " + size +
                                        ").ConvertToRGB24().ConvertToYV24()"
                                        ".ConvertToRGB32()\r\n"
                                        "ImageWriter(\"temp_\", 0, 1, \"png\")\r\n");
    const Outcome outcome = runTool(commandFor(script), elsewhere);
    EXPECT_EQ(outcome.exitCode, 1) << outcome.output;
    EXPECT_NE(outcome.output.find("MB of memory at once, but only"), std::string::npos)
        << outcome.output;
    EXPECT_EQ(outcome.output.find("fps"), std::string::npos) << outcome.output;
    EXPECT_FALSE(fs::exists(data / "temp_000000.png"));
}

TEST_F(PipeTool, ReportsProgressOnStderrAndEndsWithTheTotal) {
    writeTestPicture(root / "bild.png");
    const std::string chain = ".ConvertToRGB24().LanczosResize(1600, 1200, taps=5)"
                              ".ConvertToYUY2().SpatialSoften(4,4,4).ConvertToRGB32";
    const fs::path script = writeScript(pictureScript(root / "bild.png", chain));
    const SplitOutcome outcome = runToolSplit(commandFor(script), elsewhere);
    ASSERT_EQ(outcome.exitCode, 0);
    // Nothing but progress on stderr, and the last line says all is done.
    const std::vector<ProgressLine> progress = progressLines(outcome.errorLines);
    // Equal counts mean that each line on stderr was a well-formed progress line.
    ASSERT_EQ(progress.size(), outcome.errorLines.size()) << outcome.errorLines.front();
    ASSERT_GE(progress.size(), 2u);
    expectWellFormed(progress);
    EXPECT_EQ(progress.front().done, 0u);
    EXPECT_EQ(progress.back().done, progress.back().total);
    EXPECT_TRUE(fs::exists(data / "temp_000000.png"));
}

TEST_F(PipeTool, TheReasonOfAFailureIsTheLastThingOnStderr) {
    writeTestPicture(root / "bild.png");
    struct Case {
        std::string script;
        const char* lastLine; // how stderr ends
    };
    const std::string chain = ".ConvertToRGB24().LanczosResize(800, 600).ConvertToRGB32";
    for (const Case& c : {
             Case{"\xEF\xBB\xBFLoadPlugin(\"fehlt/nnedi3.so\")\r\n", "/temp.avs, line 1)"},
             // Fails while frames are made, after progress lines have started.
             Case{pictureScript(root / "bild.png", chain,
                                "ImageWriter(\"fehlt/temp_\", 0, 1, \"png\")"),
                  "/temp.avs, line 5)"},
         }) {
        const SplitOutcome outcome = runToolSplit(commandFor(writeScript(c.script)), elsewhere);
        EXPECT_NE(outcome.exitCode, 0);
        ASSERT_GE(outcome.errorLines.size(), 2u);
        EXPECT_TRUE(outcome.errorLines.back().ends_with(c.lastLine)) << outcome.errorLines.back();
        // A failure ends with two lines, the reason and then the place in the script, so the
        // reason is the last but one.
        const std::string& reason = outcome.errorLines[outcome.errorLines.size() - 2];
        EXPECT_EQ(reason.rfind("avs2pipemod: ", 0), 0u) << reason;
        EXPECT_NE(reason.find("fehlt"), std::string::npos) << reason;
        const std::vector<ProgressLine> progress = progressLines(outcome.errorLines);
        expectWellFormed(progress);
        // The plug-in case can fail before any progress is printed, and back() needs a non-empty
        // list.
        if (!progress.empty()) {
            EXPECT_LT(progress.back().done, progress.back().total);
        }
    }
    EXPECT_FALSE(fs::exists(data / "temp_000000.png"));
}

TEST_F(PipeTool, SigtermEndsARunPromptlyWithoutAResult) {
    writeTestPicture(root / "bild.png");
    // Long enough to be still at work when the signal comes.
    const std::string chain = ".ConvertToRGB24().LanczosResize(4000, 4000)"
                              ".ConvertToYUY2().SpatialSoften(16,4,4).ConvertToRGB32";
    const fs::path script = writeScript(pictureScript(root / "bild.png", chain));
    const fs::path errors = elsewhere / "stderr.txt";
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child has no test to fail: without its streams it ends, and the wait below
        // reports that no progress came.
        if (!std::freopen(errors.c_str(), "w", stderr) || !std::freopen("/dev/null", "w", stdout))
            _exit(126);
        // Started with the signal ignored, as some callers leave it; the tool restores it.
        std::signal(SIGTERM, SIG_IGN);
        execl(PIPE_TOOL_PATH, PIPE_TOOL_PATH, script.c_str(), "-dll=" ENGINE_LIBRARY_PATH,
              "-benchmark", static_cast<char*>(nullptr));
        _exit(127);
    }
    // Wait until it works (its first progress line), then ask it to stop.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (progressLines(linesOf(errors)).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(progressLines(linesOf(errors)).empty());
    const auto sent = std::chrono::steady_clock::now();
    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(2));
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    EXPECT_FALSE(fs::exists(data / "temp_000000.png"));
    const std::vector<ProgressLine> progress = progressLines(linesOf(errors));
    expectWellFormed(progress);
    EXPECT_LT(progress.back().done, progress.back().total);
}
#endif

} // namespace
