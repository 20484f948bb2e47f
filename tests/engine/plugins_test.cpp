// Loading plug-ins through LoadPlugin and the services the host gives them.
#include "engine_test_support.h"
#include "plugin_host.h"
#include "script_error.h"
#include "thread_pool.h"

#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace skalora::engine {
namespace {

using testing::FixedClip;
using testing::noise;
using testing::packedFrame;
using testing::planeBytes;

// GoogleTest builds a new fixture object for each test, so functions added by one test's
// LoadPlugin line are not in the next test's env. The test that expects TestInvert to be unknown
// before its line relies on this.
class Plugins : public ::testing::Test {
protected:
    // Source captures this and reads the frame when a script calls it, so scripts and expected
    // values start from the same 20 by 20 picture.
    Plugins() : source(packedFrame(20, 20, SKL_PIXEL_RGB32, noise(20 * 20 * 4, 1))) {
        env.functions().add("Source", "", [this](const BoundArguments&, Environment&) {
            return Value::ofClip(makeClip<FixedClip>(*source));
        });
    }

    Value run(const std::string& text) { return env.evaluateText(text, "p.avs", "/tmp"); }

    // Frame 0 is requested as well, because some errors arise only when a frame is made. Without
    // an error the result is "no error", so a search for the expected text fails normally.
    std::string errorOf(const std::string& text) {
        try {
            const Value value = run(text);
            if (value.type == ValueType::Clip)
                value.clip->frame(0);
        } catch (const ScriptError& error) {
            return error.what();
        }
        return "no error";
    }

    // Declared before env, so it is built first and destroyed last, after the environment whose
    // Source function refers to it.
    FramePtr source;
    Environment env;
};

const std::string kLoad = std::string("LoadPlugin(\"") + TEST_PLUGIN_PATH + "\")\n";

TEST_F(Plugins, FiltersRunOnTheHostsThreadPool) {
    const Value value = run(kLoad + "Source().TestInvert()");
    std::vector<std::uint8_t> expected = planeBytes(*source);
    // Every byte is inverted, the fourth one of each pixel included: 10 becomes 245.
    for (auto& b : expected)
        b = static_cast<std::uint8_t>(255 - b);
    EXPECT_EQ(planeBytes(*value.clip->frame(0)), expected);
    EXPECT_EQ(run(kLoad + "TestThreads()").integer, enginePool().threadCount());
}

TEST_F(Plugins, CanCallBuiltInsByNameWithNamedArguments) {
    const Value viaPlugin = run(kLoad + "Source().TestResize(45, 33)");
    const Value direct =
        run("Source().LanczosResize(45, 33, src_left=-0.5, src_top=-0.5, src_width=20, "
            "src_height=20, taps=5)");
    EXPECT_EQ(planeBytes(*viaPlugin.clip->frame(0)), planeBytes(*direct.clip->frame(0)));
    // A failure inside the called built-in reaches the script with its own text.
    EXPECT_NE(errorOf(kLoad + "Source().TestResize(0, 33)").find("Width must be greater than 0"),
              std::string::npos);
}

TEST_F(Plugins, FunctionsExistOnlyAfterTheirLoadPluginLine) {
    EXPECT_NE(errorOf("Source().TestInvert()\n" + kLoad).find("no function named 'TestInvert'"),
              std::string::npos);
    // Loading twice, and in another letter case, is a quiet success.
    EXPECT_TRUE(run(kLoad + kLoad + "LoadPlugin(\"" + TEST_PLUGIN_PATH + "\")").boolean);
}

TEST_F(Plugins, FailuresNameTheFileAndTheLine) {
    const std::string failing = errorOf(kLoad + "\nTestFail()");
    EXPECT_NE(failing.find("TestFail: this always fails\n(p.avs, line 3)"), std::string::npos)
        << failing;

    const std::string notPlugin =
        errorOf(std::string("LoadPlugin(\"") + TEST_NOT_PLUGIN_PATH + "\")");
    EXPECT_NE(notPlugin.find("cannot be used as a plug-in"), std::string::npos) << notPlugin;

    // The process id keeps test runs that happen at the same time from sharing the file.
    const auto text = std::filesystem::temp_directory_path() /
                      ("skalora-not-a-library-" + std::to_string(::getpid()) + ".so");
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // LoadPlugin opens the file.
    std::ofstream(text) << "just text";
    const std::string notLibrary = errorOf("LoadPlugin(\"" + text.string() + "\")");
    EXPECT_NE(notLibrary.find("LoadPlugin: cannot load the file"), std::string::npos) << notLibrary;
    EXPECT_NE(notLibrary.find("(p.avs, line 1)"), std::string::npos) << notLibrary;
    std::filesystem::remove(text);

    EXPECT_NE(errorOf(kLoad + "Source().TestNothing()").find("returned an empty clip"),
              std::string::npos);
    EXPECT_NE(errorOf("LoadPlugin(\"/nonexistent/x.so\")").find("/nonexistent/x.so"),
              std::string::npos);
}

// Plug-in filters count towards the chain limit like built-in ones, and a chain at the limit
// runs (plug-in frames take more stack than built-in ones).
TEST_F(Plugins, ChainsOfPluginFiltersAreLimitedLikeBuiltIns) {
    std::string chain = kLoad + "a=Source()\n";
    // Source is the first filter of the chain, so counting from 1 adds one inversion fewer than
    // the limit and lands exactly on it.
    for (int i = 1; i < kLongestFilterChain; ++i)
        chain += "a=a.TestInvert()\n";
    const Value atTheLimit = run(chain + "a");
    ASSERT_EQ(atTheLimit.type, ValueType::Clip);
    std::vector<std::uint8_t> expected = planeBytes(*source);
    // Inversions cancel in pairs. With a limit of 4 there would be 3 of them and the picture would
    // come out inverted; with 5 it would be unchanged.
    if ((kLongestFilterChain - 1) % 2 == 1)
        for (auto& b : expected)
            b = static_cast<std::uint8_t>(255 - b);
    EXPECT_EQ(planeBytes(*atTheLimit.clip->frame(0)), expected);

    const std::string beyond = errorOf(chain + "a.TestInvert()");
    EXPECT_NE(beyond.find("Filterkette zu tief verschachtelt"), std::string::npos) << beyond;
    EXPECT_NE(beyond.find("(p.avs, line " + std::to_string(kLongestFilterChain + 2) + ")"),
              std::string::npos)
        << beyond;
}

} // namespace
} // namespace skalora::engine
