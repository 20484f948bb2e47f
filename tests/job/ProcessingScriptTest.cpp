/*
 * Checks the script that drives the upscaling, from the inputs to the bytes on disk.
 * `BuildProcessingScript` turns the inputs into seven lines or throws `ScriptError`, and
 * `SaveProcessingScript` writes such lines to a file. Most tests look at single lines in memory;
 * those on files work in a folder of their own. The tables cover the scale factor, the optional
 * noise and sharpening steps, and the quoting of the source path.
 */
#include "job/ProcessingScript.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <sys/stat.h>

namespace {

using namespace skalora::job;

// The target is 626 x 500 from a source of 250 x 200, ratios of 2.504 and 2.5, which gives factor
// 4. Noise level 3 and sharpening level 5 switch on both optional steps. Other tests change one
// field of this valid set.
ScriptInputs katzeInputs() {
    return ScriptInputs{
        "/opt/Skalora", "/home/anna/Bilder/katze.png", "626", "500", 3, 5, 250, 200};
}

// Binary mode keeps the byte order mark and the line ends as they are. A file that cannot be
// opened reads as empty text.
std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class TempFolder : public testing::Test {
protected:
    void SetUp() override {
        // Process number and test name together keep tests that run at the same time out of each
        // other's folder.
        folder = std::filesystem::temp_directory_path() /
                 ("skalora-script-" + std::to_string(::getpid()) + "-" +
                  testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder);
    }
    void TearDown() override {
        // Gives the owner all rights first, as the content of a folder without them could not be
        // removed.
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
        std::filesystem::remove_all(folder);
    }
    std::filesystem::path folder;
};

using ScriptFileTest = TempFolder;

TEST_F(ScriptFileTest, WorkedExampleIsWrittenByteForByte) {
    const auto file = folder / "temp.avs";
    SaveProcessingScript(BuildProcessingScript(katzeInputs()), file);

    const std::string chain =
        "nnedi3_rpow2(rfactor=4,nsize=0,nns=4,qual=2,etype=0,pscrn=2,cshift=\"LanczosResize\","
        "fwidth=626,fheight=500,ep0=5).ConvertToYUY2().SpatialSoften(16,3,3).ConvertToYV24()."
        "aWarpSharp2(thresh=128, blur=2, type=0, depth=10, chroma=4).ConvertToRGB32";
    // The file starts with the UTF-8 byte order mark, and each line ends in CR LF, the last one
    // too. Colour and alpha run through the same chain, in which sharpening level 5 appears as
    // depth 10.
    const std::string expected =
        "\xEF\xBB\xBF"
        "LoadPlugin(\"/opt/Skalora/data/nnedi3.so\")\r\n"
        "LoadPlugin(\"/opt/Skalora/data/aWarpSharp.so\")\r\n"
        "bild=ImageSource(\"/home/anna/Bilder/katze.png\", 0, 0, 1, true, false, \"RGB32\")\r\n"
        "rgb=bild.ResetMask().ConvertToRGB24()." +
        chain + "\r\nalpha=bild.ShowAlpha().ConvertToRGB24()." + chain +
        "\r\n"
        "rgb.mask(alpha)\r\n"
        "ImageWriter(\"temp_\", 0, 1, \"png\")\r\n";
    EXPECT_EQ(readFile(file), expected);
}

TEST_F(ScriptFileTest, ReplacesAnEarlierFile) {
    const auto file = folder / "temp.avs";
    std::ofstream(file) << std::string(5000, 'x');
    SaveProcessingScript({"a", "b"}, file);
    // The mark stands in a literal of its own because a hex escape takes in every hex digit after
    // it: `\xBFa` would be read as one character.
    EXPECT_EQ(readFile(file), "\xEF\xBB\xBF"
                              "a\r\nb\r\n");
}

TEST_F(ScriptFileTest, FailureNamesTheFileAndTheReason) {
    const auto file = folder / "missing" / "temp.avs";
    try {
        SaveProcessingScript({"a"}, file);
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        // The reason is taken from `strerror`, so the comparison holds in whatever language the
        // system gives its messages.
        EXPECT_EQ(std::string(error.what()), "Datei \"" + file.string() +
                                                 "\" kann nicht erstellt werden. " +
                                                 std::strerror(ENOENT));
    }
}

// One row per case: what the inputs are, and what the upscaler call must say.
struct ScriptCase {
    const char* name;
    ScriptInputs inputs;
    const char* expectedCall; // the nnedi3_rpow2 call with everything after it on line 4
};

class ScriptCaseTest : public testing::TestWithParam<ScriptCase> {};

// Sizes are passed as text because the script repeats them as typed, leading zeros included.
// Sharpening is 0 here, so a case that needs it fills in `ScriptInputs` itself.
ScriptInputs sized(const char* width, const char* height, int noise, int sourceWidth,
                   int sourceHeight) {
    return ScriptInputs{"/p", "/s.png", width, height, noise, 0, sourceWidth, sourceHeight};
}

TEST_P(ScriptCaseTest, Line4HoldsTheExpectedChain) {
    const auto lines = BuildProcessingScript(GetParam().inputs);
    ASSERT_EQ(lines.size(), 7u);
    const std::string expected =
        std::string("rgb=bild.ResetMask().ConvertToRGB24().") + GetParam().expectedCall;
    EXPECT_EQ(lines[3], expected);
    // Line 5 runs the very same chain on the alpha channel.
    EXPECT_EQ(lines[4].substr(lines[4].find(").") + 2), lines[3].substr(lines[3].find(").") + 2));
}

// `#f` turns the factor into text, while `w` and `h` must be string literals, as they are joined
// with their neighbours by the compiler.
#define RPOW2(f, w, h)                                                                             \
    "nnedi3_rpow2(rfactor=" #f ",nsize=0,nns=4,qual=2,etype=0,pscrn=2,cshift=\"LanczosResize\","   \
    "fwidth=" w ",fheight=" h ",ep0=5)"

// The larger of the two ratios decides: 300 x 500 from 300 x 200 gives 1 and 2.5, so factor 4. The
// factor doubles at 2.4, 4.8, 9.6 and 19.2 and stays between 2 and 32. Noise removal passes
// through YUY2, where two neighbouring pixels share their colour, so the width is rounded down to
// even: 625 becomes 624, and 1 becomes 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScriptCaseTest,
    testing::Values(
        ScriptCase{"NoiseOffKeepsOddWidth", sized("625", "500", 0, 250, 200),
                   RPOW2(4, "625", "500") ".ConvertToRGB32"},
        ScriptCase{"NoiseOnMakesWidthEven", sized("625", "500", 2, 250, 200),
                   RPOW2(4, "624", "500") ".ConvertToYUY2().SpatialSoften(16,2,2).ConvertToRGB32"},
        // 627 / 261 would reach 2.4, the even 626 / 261 does not.
        ScriptCase{"EvenWidthDecidesFactor", sized("627", "100", 1, 261, 100),
                   RPOW2(2, "626", "100") ".ConvertToYUY2().SpatialSoften(16,1,1).ConvertToRGB32"},
        ScriptCase{"ExactlyTwoPointFour", sized("600", "100", 0, 250, 100),
                   RPOW2(4, "600", "100") ".ConvertToRGB32"},
        ScriptCase{"JustBelowTwoPointFour", sized("599", "100", 0, 250, 100),
                   RPOW2(2, "599", "100") ".ConvertToRGB32"},
        ScriptCase{"OnlyHeightOverThreshold", sized("300", "500", 0, 300, 200),
                   RPOW2(4, "300", "500") ".ConvertToRGB32"},
        ScriptCase{"ExactlyNineteenPointTwo", sized("1920", "100", 0, 100, 100),
                   RPOW2(32, "1920", "100") ".ConvertToRGB32"},
        ScriptCase{"FarBeyond", sized("99999", "1", 0, 1, 1),
                   RPOW2(32, "99999", "1") ".ConvertToRGB32"},
        ScriptCase{"EightAndSixteen", sized("480", "100", 0, 100, 100),
                   RPOW2(8, "480", "100") ".ConvertToRGB32"},
        ScriptCase{"SixteenFromHeight", sized("100", "960", 0, 100, 100),
                   RPOW2(16, "100", "960") ".ConvertToRGB32"},
        ScriptCase{"DownscaleUsesTwo", sized("10", "10", 0, 100, 100),
                   RPOW2(2, "10", "10") ".ConvertToRGB32"},
        ScriptCase{"TypedTextStaysAsItIs", sized("0640", "0480", 0, 640, 480),
                   RPOW2(2, "0640", "0480") ".ConvertToRGB32"},
        ScriptCase{"WidthOneWithNoiseBecomesZero", sized("1", "300", 4, 100, 100),
                   RPOW2(4, "0", "300") ".ConvertToYUY2().SpatialSoften(16,4,4).ConvertToRGB32"},
        ScriptCase{"SharpenOnly", ScriptInputs{"/p", "/s.png", "200", "200", 0, 9, 100, 100},
                   RPOW2(2, "200", "200") ".ConvertToYV24().aWarpSharp2(thresh=128, blur=2, "
                                          "type=0, depth=18, chroma=4).ConvertToRGB32"}),
    [](const testing::TestParamInfo<ScriptCase>& info) { return std::string(info.param.name); });

// A ratio of 2.4 has no exact binary form, yet 600 / 250 must count as having reached the
// threshold. 4799 / 250 is 19.196, just below 19.2, and stays at 16.
TEST(ScaleFactorTest, ThresholdsAreReachedExactly) {
    EXPECT_EQ(scaleFactor(600.0L / 250.0L, 0), 4);
    EXPECT_EQ(scaleFactor(1200.0L / 250.0L, 0), 8);
    EXPECT_EQ(scaleFactor(2400.0L / 250.0L, 0), 16);
    EXPECT_EQ(scaleFactor(4800.0L / 250.0L, 0), 32);
    EXPECT_EQ(scaleFactor(4799.0L / 250.0L, 0), 16);
}

struct PathCase {
    const char* path;
    const char* expectedLine3; // nullptr: refused
};

class SourcePathTest : public testing::TestWithParam<PathCase> {};

TEST_P(SourcePathTest, PathIsHeldExactlyOrRefused) {
    ScriptInputs inputs = katzeInputs();
    inputs.sourcePath = GetParam().path;
    if (GetParam().expectedLine3 == nullptr) {
        EXPECT_THROW(BuildProcessingScript(inputs), ScriptError);
        return;
    }
    // The path is in the third line, at index 2, because the two plugins are loaded first.
    EXPECT_EQ(BuildProcessingScript(inputs)[2], GetParam().expectedLine3);
}

// Backslash and percent sign stay as they are. A path with a quote is put in triple quotes, so one
// that ends in a quote shows four in a row. Three quotes together would end such a string early,
// and a line break would split the script line, so these paths are refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, SourcePathTest,
    testing::Values(
        PathCase{"/a b/c\\d%e.png",
                 "bild=ImageSource(\"/a b/c\\d%e.png\", 0, 0, 1, true, false, \"RGB32\")"},
        PathCase{"/x/say \"hi\".png",
                 "bild=ImageSource(\"\"\"/x/say \"hi\".png\"\"\", 0, 0, 1, true, false, "
                 "\"RGB32\")"},
        PathCase{"/x/end\"", "bild=ImageSource(\"\"\"/x/end\"\"\"\", 0, 0, 1, true, false, "
                             "\"RGB32\")"},
        PathCase{"/x/three\"\"\".png", nullptr}, PathCase{"/x/line\nbreak.png", nullptr},
        PathCase{"/x/cr\r.png", nullptr}));

// The factor comes from target size over source size, and a height of 0 leaves no ratio to work
// with.
TEST(ProcessingScriptTest, SourceWithoutSizeIsRefused) {
    ScriptInputs inputs = katzeInputs();
    inputs.sourceHeight = 0;
    EXPECT_THROW(BuildProcessingScript(inputs), ScriptError);
}

// The folder is joined with `/data/` without a look at its end, so `/` gives two slashes. Linux
// reads them as one.
TEST(ProcessingScriptTest, RootProgramDirDoublesTheSeparator) {
    ScriptInputs inputs = katzeInputs();
    inputs.programDir = "/";
    const auto lines = BuildProcessingScript(inputs);
    EXPECT_EQ(lines[0], "LoadPlugin(\"//data/nnedi3.so\")");
    EXPECT_EQ(lines[1], "LoadPlugin(\"//data/aWarpSharp.so\")");
}

} // namespace
