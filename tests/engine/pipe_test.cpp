// The pipe tool as the window runs it: a separate process, a script file, an exit code and
// messages on stderr.
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#ifdef SKALORA_TEST_HAVE_IMAGEIO
#include "environment.h"
#include "skalora/imageio.h"
#endif

namespace {

namespace fs = std::filesystem;

struct Outcome {
    int exitCode = -1;
    std::string output; // stdout and stderr together
};

Outcome runTool(const std::string& arguments, const fs::path& workingFolder) {
    std::string command = "cd '";
    command += workingFolder.string();
    command += "' && '" PIPE_TOOL_PATH "' ";
    command += arguments;
    command += " 2>&1";
    Outcome outcome;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return outcome;
    std::array<char, 4096> buffer{};
    std::size_t read = 0;
    while ((read = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        outcome.output.append(buffer.data(), read);
    const int status = pclose(pipe);
    outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

std::string quoted(const fs::path& path) {
    std::string text = "\"";
    text += path.string();
    text += '"';
    return text;
}

class PipeTool : public ::testing::Test {
protected:
    PipeTool() {
        root = fs::temp_directory_path() / ("skalora-pipe-test-" + std::to_string(getpid()));
        data = root / "data";
        elsewhere = root / "elsewhere";
        fs::create_directories(data);
        fs::create_directories(elsewhere);
    }
    ~PipeTool() override { fs::remove_all(root); }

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
    EXPECT_FALSE(fs::exists(data / "temp_000000.png"));
}

TEST_F(PipeTool, CommandLineMistakesAreReported) {
    const fs::path script = writeScript("x = 1\n");
    EXPECT_NE(runTool("-benchmark -dll=\"" ENGINE_LIBRARY_PATH "\"", elsewhere).exitCode, 0);
    const Outcome badLibrary =
        runTool(quoted(script) + " -dll=" + quoted(script) + " -benchmark", elsewhere);
    EXPECT_NE(badLibrary.exitCode, 0);
    EXPECT_NE(badLibrary.output.find("failed to load the script engine"), std::string::npos)
        << badLibrary.output;
    const Outcome missingScript =
        runTool("-dll=\"" ENGINE_LIBRARY_PATH "\" " + quoted(data / "fehlt.avs") + " -benchmark",
                elsewhere);
    EXPECT_NE(missingScript.exitCode, 0);
    EXPECT_NE(missingScript.output.find("cannot open the script"), std::string::npos);
}

#ifdef SKALORA_TEST_HAVE_IMAGEIO
namespace imageio = skalora::imageio;

TEST_F(PipeTool, ProcessesAPictureAndWritesTheResultBesideTheScript) {
    // 16x16 RGBA: a transparent top-left corner, colours everywhere else.
    std::vector<std::uint8_t> rgba(16 * 16 * 4);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            std::uint8_t* p = rgba.data() + 4 * (16 * y + x);
            p[0] = static_cast<std::uint8_t>(16 * x);
            p[1] = static_cast<std::uint8_t>(16 * y);
            p[2] = 128;
            p[3] = x < 4 && y < 4 ? 0 : 255;
        }
    imageio::writePng(root / "bild.png", 16, 16, rgba.data(), 16 * 4);
    const std::string chain = ".ConvertToRGB24().ConvertToYUY2().SpatialSoften(16,4,4)"
                              ".ConvertToYV24().LanczosResize(24, 20, taps=5).ConvertToRGB32";
    const std::string picture = "bild=ImageSource(\"" + (root / "bild.png").string() +
                                "\", 0, 0, 1, true, false, \"RGB32\")\r\n" +
                                "rgb=bild.ResetMask()" + chain + "\r\nalpha=bild.ShowAlpha()" +
                                chain + "\r\nrgb.mask(alpha)\r\n";
    const fs::path script =
        writeScript("\xEF\xBB\xBF" + picture + "ImageWriter(\"temp_\", 0, 1, \"png\")\r\n");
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
#endif

} // namespace
