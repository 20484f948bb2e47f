// The resampling programs against the reference coefficient rows, and the resizers built on
// them.
#include "engine_test_support.h"
#include "filters/resample.h"
#include "script_error.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <numeric>
#include <tuple>

namespace skalora::engine {
namespace {

using testing::FixedClip;
using testing::noise;
using testing::packedFrame;
using testing::planeBytes;

// One output position of one program, with the arguments that build it and the weights it must
// have. Weights are fixed-point numbers in which 16384 stands for 1.0.
struct ProgramRow {
    const char* name;
    Kernel kernel;
    int sourceSize;
    double offset;
    double extent;
    int targetSize;
    // Chooses buildBottomUpProgram instead of buildProgram. The two can round the same position
    // differently.
    bool bottomUp;
    int output;
    // Index of the source sample that the first weight applies to; the other weights follow on
    // from it.
    int start;
    std::vector<std::int32_t> weights; // leading part; the rest must be 0
};

class ReferenceRows : public ::testing::TestWithParam<ProgramRow> {};

TEST_P(ReferenceRows, MatchExactly) {
    const ProgramRow& c = GetParam();
    const ResamplingProgram program =
        c.bottomUp ? buildBottomUpProgram(c.kernel, c.sourceSize, c.offset, c.extent, c.targetSize)
                   : buildProgram(c.kernel, c.sourceSize, c.offset, c.extent, c.targetSize);
    // Checked first and fatally: the resize below would otherwise cut expected weights off and
    // compare a shortened row.
    ASSERT_GE(program.filterSize, static_cast<int>(c.weights.size()));
    EXPECT_EQ(program.start[c.output], c.start);
    // Copies all filterSize weights of this output, so that taps beyond the listed ones are
    // compared too.
    std::vector<std::int32_t> weights(program.weights(c.output),
                                      program.weights(c.output) + program.filterSize);
    std::vector<std::int32_t> expected = c.weights;
    // Pads the listed weights with zeros. The bicubic programs here have four taps, so {15420,
    // 964} is compared as {15420, 964, 0, 0}.
    expected.resize(program.filterSize, 0);
    EXPECT_EQ(weights, expected);
}

const Kernel kLanczos5 = Kernel::lanczos(5);
const Kernel kBicubic = Kernel::bicubic(1.0 / 3.0, 1.0 / 3.0);

// Each row adds up to 16384, for example 9115 + 9115 - 2651 + 1179 - 487 + 113. Near the top the
// start stays at 0 and the unused taps trail as zeros. Near the end the start stops where the last
// tap meets the last sample: with 20 samples and ten taps that is 10, so the zeros lead instead.
// Outputs 19 of the two directions differ by one in several weights, which is why both are pinned
// down exactly and not within a tolerance.
INSTANTIATE_TEST_SUITE_P(
    Rows, ReferenceRows,
    ::testing::Values(
        ProgramRow{"lanczos_copy_edge", kLanczos5, 20, -0.5, 20, 20, false, 0, 0, {16384}},
        ProgramRow{"lanczos_1",
                   kLanczos5,
                   20,
                   -0.5,
                   20,
                   20,
                   false,
                   1,
                   0,
                   {9115, 9115, -2651, 1179, -487, 113}},
        ProgramRow{"lanczos_interior",
                   kLanczos5,
                   20,
                   -0.5,
                   20,
                   20,
                   false,
                   10,
                   5,
                   {127, -548, 1329, -2988, 10272, 10273, -2989, 1330, -549, 127}},
        ProgramRow{"lanczos_19",
                   kLanczos5,
                   20,
                   -0.5,
                   20,
                   20,
                   false,
                   19,
                   10,
                   {0, 0, 0, 0, 113, -486, 1178, -2650, 9114, 9115}},
        // Packed RGB builds the vertical program from the bottom: the last row rounds like the
        // first one does from the top.
        ProgramRow{"lanczos_bottom_up_19",
                   kLanczos5,
                   20,
                   -0.5,
                   20,
                   20,
                   true,
                   19,
                   10,
                   {0, 0, 0, 0, 113, -487, 1179, -2651, 9115, 9115}},
        ProgramRow{"lanczos_bottom_up_0", kLanczos5, 20, -0.5, 20, 20, true, 0, 0, {16384}},
        ProgramRow{"bicubic_0", kBicubic, 8, 0.25, 8, 16, false, 0, 0, {15420, 964}},
        ProgramRow{"bicubic_1", kBicubic, 8, 0.25, 8, 16, false, 1, 0, {8467, 8467, -550}},
        ProgramRow{"bicubic_2", kBicubic, 8, 0.25, 8, 16, false, 2, 0, {910, 14564, 910}},
        ProgramRow{"bicubic_3", kBicubic, 8, 0.25, 8, 16, false, 3, 0, {-568, 8760, 8761, -569}},
        ProgramRow{"bicubic_14", kBicubic, 8, 0.25, 8, 16, false, 14, 4, {0, 0, 964, 15420}},
        ProgramRow{"bicubic_15", kBicubic, 8, 0.25, 8, 16, false, 15, 4, {0, 0, 964, 15420}},
        ProgramRow{"lanczos_shrink",
                   kLanczos5,
                   40,
                   -0.5,
                   40,
                   30,
                   false,
                   1,
                   0,
                   {3254, 11255, 3254, -2050, 787, 0, -203, 87}}),
    [](const auto& info) { return std::string(info.param.name); });

// Runs each kernel at equal size, enlarging, and shrinking both strongly and slightly, with
// offsets before and inside the source. The extent is the whole source each time.
TEST(Programs, WeightsAlwaysSumToOne) {
    const Kernel kernels[] = {Kernel::point(),    Kernel::bilinear(), kBicubic,
                              Kernel::lanczos(3), kLanczos5,          Kernel::blackman(4),
                              Kernel::sinc(4),    Kernel::spline16(), Kernel::spline36(),
                              Kernel::spline64(), Kernel::gauss(30)};
    for (const Kernel& kernel : kernels)
        for (const auto& [n, t, offset] : {std::tuple{20, 20, -0.5}, std::tuple{37, 100, 0.3},
                                           std::tuple{100, 13, -2.0}, std::tuple{11, 9, 1.25}}) {
            const ResamplingProgram program = buildProgram(kernel, n, offset, n, t);
            for (int i = 0; i < t; ++i) {
                const std::int32_t* w = program.weights(i);
                // The total must be exact after rounding to integers, not merely close, so that a
                // flat area keeps its value.
                ASSERT_EQ(std::accumulate(w, w + program.filterSize, 0), 16384);
                ASSERT_GE(program.start[i], 0);
                // Together with the check above, this keeps all taps on existing samples: a pass
                // reads filterSize samples from start on without testing for the edge. With 20
                // samples and ten taps, start may be 10 at most.
                ASSERT_LE(program.start[i] + program.filterSize, n);
            }
        }
}

TEST(Programs, TinySourcesFoldTheTapsPastTheEndAndTooSmallOnesFail) {
    // Ten taps do not fit on 6 samples, so the program is narrowed to 6. The source still has to
    // be longer than the kernel's reach to one side: 6 samples are enough for Lanczos with 5 taps
    // and 5 are not, and bicubic fails on 2.
    const ResamplingProgram program = buildProgram(kLanczos5, 6, -0.5, 6, 12);
    EXPECT_EQ(program.filterSize, 6);
    EXPECT_THROW(buildProgram(kLanczos5, 5, 0, 5, 10), ScriptError);
    EXPECT_THROW(buildProgram(kBicubic, 2, 0.25, 2, 4), ScriptError);
}

TEST(Programs, FastVerticalPassAgreesWithTheReference) {
    const ResamplingProgram program = buildProgram(kLanczos5, 30, -0.5, 30, 71);
    // 4100 is 4096 + 4, so a few bytes are also left over after whole groups of 16 or 32.
    const int rowBytes = 4100; // more than one block
    const std::vector<std::uint8_t> source = noise(std::size_t(rowBytes) * 30, 5);
    std::vector<std::uint8_t> fast(std::size_t(rowBytes) * 71), slow(fast.size());
    // The last two arguments are the range of output rows, here all 71 of them.
    resampleRowsVertical(source.data(), rowBytes, fast.data(), rowBytes, rowBytes, program, 0, 71);
    resampleRowsVerticalReference(source.data(), rowBytes, slow.data(), rowBytes, rowBytes, program,
                                  0, 71);
    // Both passes must agree byte for byte; a difference of one in rounding fails the test.
    EXPECT_EQ(fast, slow);
}

// Runs one resizer call as a script on the given frame and returns the finished frame 0. The
// function captures the frame by reference, which is enough because evaluation and the frame
// request both finish before the return. The environment and the clip are gone afterwards; the
// caller keeps just the frame.
FramePtr resize(const SklFrame& in, const std::string& call) {
    Environment env;
    env.functions().add("Source", "", [&](const BoundArguments&, Environment&) {
        return Value::ofClip(makeClip<FixedClip>(in));
    });
    return env.evaluateText("Source()." + call, "s.avs", "/tmp").clip->frame(0);
}

struct BicubicCase {
    const char* name;
    // Named arguments as script text, pasted behind the target size in the call.
    const char* parameters;
    const char* refusal; // nullptr: accepted
};

class BicubicParameters : public ::testing::TestWithParam<BicubicCase> {};

// The presets scripts use, and the ends of the accepted range, resize as the plain reference
// passes do; b and c far outside are refused with the engine's message (c = 7509 overflowed the
// kernels' 32-bit sums and came out as whatever they held).
TEST_P(BicubicParameters, AreAcceptedWithinTheirRangeAndRefusedBeyond) {
    const FramePtr in = packedFrame(16, 12, SKL_PIXEL_Y8, noise(16 * 12, 4));
    const std::string call = std::string("BicubicResize(40, 30, ") + GetParam().parameters + ")";
    // A refused case has to throw. FAIL leaves the test at once if the call is accepted, and the
    // message is searched for the expected part, so a case may give just its beginning.
    if (GetParam().refusal != nullptr) {
        try {
            resize(*in, call);
            FAIL() << call << " accepted";
        } catch (const ScriptError& error) {
            EXPECT_NE(std::string(error.what()).find(GetParam().refusal), std::string::npos)
                << error.what();
        }
        // Without this return the refused call would run again below, outside the try block, and
        // its exception would fail the test.
        return;
    }
    const FramePtr out = resize(*in, call);
    ASSERT_EQ(out->width, 40);
}

// Both ends of the range, -3 and 3, are themselves accepted, while 3.01 is already refused. The
// refusals name the parameter at fault, so a mix-up of b and c shows as well.
INSTANTIATE_TEST_SUITE_P(
    Ranges, BicubicParameters,
    ::testing::Values(BicubicCase{"Mitchell", "b=0.3333, c=0.3333", nullptr},
                      BicubicCase{"CatmullRom", "b=0, c=0.5", nullptr},
                      BicubicCase{"Photoshop", "b=0, c=0.75", nullptr},
                      BicubicCase{"Sharp", "b=-0.5, c=0.25", nullptr},
                      BicubicCase{"BSpline", "b=1, c=0", nullptr},
                      BicubicCase{"LowestEnds", "b=-3, c=-3", nullptr},
                      BicubicCase{"HighestEnds", "b=3, c=3", nullptr},
                      BicubicCase{"FuzzedC", "b=0, c=7509",
                                  "BicubicResize: c must be between -3 and 3 (got 7509)"},
                      BicubicCase{"JustAboveB", "b=3.01", "BicubicResize: b must be between"},
                      BicubicCase{"FarBelowC", "c=-99999999.5", "BicubicResize: c must be"}),
    [](const auto& info) { return std::string(info.param.name); });

// The kernels with the parameters scripts use keep each side of every output's weights below
// three times their total; kernels far out (bicubic b near 6 sums to almost nothing at an edge)
// are refused instead of handing the kernels weights whose sums overflow.
TEST(Programs, WeightsBeyondTheResamplersRangeAreRefused) {
    // Includes the corners of the accepted bicubic range and long kernels with 100 taps, not just
    // the usual presets.
    const Kernel usual[] = {
        Kernel::bicubic(-3, -3), Kernel::bicubic(3, 3), Kernel::bicubic(-3, 3), kLanczos5,
        Kernel::lanczos(100),    Kernel::blackman(100), Kernel::sinc(100),      Kernel::gauss(0.1),
        Kernel::gauss(100),      Kernel::spline64()};
    for (const Kernel& kernel : usual)
        for (const auto& [n, t, offset] : {std::tuple{400, 300, -0.5}, std::tuple{400, 801, 0.3},
                                           std::tuple{401, 400, 0.0}, std::tuple{40, 13, -2.0}}) {
            // Leaves out sources no longer than the kernel's reach, which grows with the shrinking
            // factor. A support of 100 going from 400 to 300 needs 133.3 samples and is tested;
            // going from 40 to 13 it would need about 308 and is skipped.
            if (n <= kernel.support * std::max(1.0, double(n) / t))
                continue;
            const ResamplingProgram program = buildProgram(kernel, n, offset, n, t);
            for (int i = 0; i < t; ++i) {
                const std::int32_t* w = program.weights(i);
                std::int32_t positive = 0;
                // Adding the positive weights is enough to bound both sides. The total is 16384,
                // so with positives below 49152 the negatives stay below 32768 in size. For 8-bit
                // samples the largest partial sum is then under 49152 * 255 = 12533760, far inside
                // 32 bits.
                for (int k = 0; k < program.filterSize; ++k)
                    positive += std::max(w[k], 0);
                ASSERT_LT(positive, 3 * 16384) << kernel.support << " " << n << " " << t;
            }
        }
    // The refusal comes while the program is built, before a pass could use its weights.
    for (const Kernel& far : {Kernel::bicubic(5.9, 0), Kernel::bicubic(0, 7509)})
        EXPECT_THROW(buildProgram(far, 40, 0.0, 40, 30), ScriptError);
}

// At the ends of the accepted range single weights come close to the 16 bits of the fast
// passes' paired products: the fast passes still agree with the plain ones.
TEST(Programs, FastPassesAgreeWithTheReferenceAtTheEndsOfTheRange) {
    const Kernel kernel = Kernel::bicubic(-3, -3);
    const ResamplingProgram program = buildProgram(kernel, 30, 0.25, 30, 71);
    const std::int32_t* first = program.coefficients.data();
    // Proves that the case is as extreme as intended: a signed 16-bit number ends at 32767. If the
    // kernel or the sizes change and the weights get smaller, the test stops here instead of
    // passing without testing the edge.
    ASSERT_GT(*std::max_element(first, first + program.coefficients.size()), 30000);
    const int rowBytes = 4100;
    const std::vector<std::uint8_t> source = noise(std::size_t(rowBytes) * 30, 6);
    std::vector<std::uint8_t> fast(std::size_t(rowBytes) * 71), slow(fast.size());
    resampleRowsVertical(source.data(), rowBytes, fast.data(), rowBytes, rowBytes, program, 0, 71);
    resampleRowsVerticalReference(source.data(), rowBytes, slow.data(), rowBytes, rowBytes, program,
                                  0, 71);
    EXPECT_EQ(fast, slow);

    // Built with the same arguments as the vertical program, but applied along the row: 30 pixels
    // become 71.
    const ResamplingProgram across = buildProgram(kernel, 30, 0.25, 30, 71);
    const int rows = 5;
    // The channel count is the distance between neighbouring samples of one colour, so each count
    // takes different bytes together. Row lengths follow from it: with 3 channels, 90 bytes become
    // 213.
    for (const int channels : {1, 3, 4}) {
        const std::vector<std::uint8_t> row = noise(std::size_t(30) * channels * rows, 7);
        // Both outputs start as equal zero-filled buffers, so a byte written by just one of the
        // passes shows up, unless the value written is itself 0.
        std::vector<std::uint8_t> fastRows(std::size_t(71) * channels * rows), slowRows(fastRows);
        resampleRowsHorizontal(row.data(), 30 * channels, fastRows.data(), 71 * channels, channels,
                               across, 0, rows);
        resampleRowsHorizontalReference(row.data(), 30 * channels, slowRows.data(), 71 * channels,
                                        channels, across, 0, rows);
        EXPECT_EQ(fastRows, slowRows) << channels;
    }
}

// Weights that total exactly 1.0 turn 77 into 77 again, whatever the kernel, its negative lobes or
// the edge. The fourth byte of the RGB32 pixels is held to this like the colours.
TEST(Resizers, AConstantPictureStaysConstant) {
    const FramePtr in =
        packedFrame(12, 9, SKL_PIXEL_RGB32, std::vector<std::uint8_t>(12 * 9 * 4, 77));
    for (const char* call :
         {"LanczosResize(40, 31, src_left=-0.5, src_top=-0.5, taps=5)", "LanczosResize(5, 4)",
          "BicubicResize(17, 30, b=0, c=0.5)", "Spline36Resize(30, 7)", "BilinearResize(24, 18)",
          "PointResize(7, 40)", "BlackmanResize(30, 30)", "Spline64Resize(40, 40)",
          "Spline16Resize(3, 3)", "GaussResize(20, 20)", "SincResize(30, 20)"}) {
        const FramePtr out = resize(*in, call);
        for (const std::uint8_t b : planeBytes(*out))
            ASSERT_EQ(b, 77) << call;
    }
}

// Applies the two passes by hand: horizontal programs top-down, vertical bottom-up (RGB24).
std::vector<std::uint8_t> twoPasses(const SklFrame& in, int tw, int th, bool verticalFirst) {
    // The offset of -0.5 and the full extent match src_left and src_top in the script calls this
    // is compared with; a different offset here would give other weights.
    const ResamplingProgram horizontal = buildProgram(kLanczos5, in.width, -0.5, in.width, tw);
    const ResamplingProgram vertical =
        buildBottomUpProgram(kLanczos5, in.height, -0.5, in.height, th);
    // Both lambdas work on source and width by reference and replace them, so either can run first
    // and the second one picks up the first one's result.
    std::vector<std::uint8_t> source = planeBytes(in);
    int width = in.width;
    const auto horizontalPass = [&] {
        // The row count comes from the buffer's size because it depends on the order: 16 rows if
        // this pass runs first, th if it runs second. After a vertical pass from 20 by 16 to 90
        // rows, 5400 bytes / (20 * 3) gives 90.
        std::vector<std::uint8_t> out(std::size_t(tw) * 3 * (source.size() / (width * 3)));
        const int rows = static_cast<int>(source.size() / (width * 3));
        resampleRowsHorizontal(source.data(), width * 3, out.data(), tw * 3, 3, horizontal, 0,
                               rows);
        source = std::move(out);
        // Has to follow the use of the old width above. A vertical pass that comes next takes its
        // row length from the new value.
        width = tw;
    };
    // Every byte column is resampled by itself, so channels play no part and the row length is
    // simply width * 3 bytes. The new height needs no variable: it follows from the size of the
    // buffer.
    const auto verticalPass = [&] {
        std::vector<std::uint8_t> out(std::size_t(width) * 3 * th);
        resampleRowsVertical(source.data(), width * 3, out.data(), width * 3, width * 3, vertical,
                             0, th);
        source = std::move(out);
    };
    if (verticalFirst) {
        verticalPass();
        horizontalPass();
    } else {
        horizontalPass();
        verticalPass();
    }
    return source;
}

// Each pass rounds to whole bytes, so the two orders can give different pictures and the
// comparison can tell which one the resizer took.
TEST(Resizers, RunThePassThatKeepsTheLargerIntermediateFirst) {
    const FramePtr in = packedFrame(20, 16, SKL_PIXEL_RGB24, noise(20 * 16 * 3, 8));
    const std::string call = "LanczosResize({w}, {h}, src_left=-0.5, src_top=-0.5, taps=5)";
    // Works on a copy of the template; each placeholder is three characters long, hence the 3 in
    // both replacements.
    const auto callFor = [&](int w, int h) {
        std::string text = call;
        text.replace(text.find("{w}"), 3, std::to_string(w));
        text.replace(text.find("{h}"), 3, std::to_string(h));
        return text;
    };
    // 16 * 100 < 20 * 90: taller than wide relative to the source, so vertical first.
    EXPECT_EQ(planeBytes(*resize(*in, callFor(100, 90))), twoPasses(*in, 100, 90, true));
    // Here 16 * 90 = 1440 is more than 20 * 50 = 1000, so the horizontal pass goes first: the
    // intermediate picture is 90 by 16 pixels rather than 20 by 50.
    EXPECT_EQ(planeBytes(*resize(*in, callFor(90, 50))), twoPasses(*in, 90, 50, false));
}

TEST(Resizers, WholePixelOffsetsCropAndBadSizesFail) {
    const std::vector<std::uint8_t> bytes = noise(6 * 4, 2);
    const FramePtr in = packedFrame(6, 4, SKL_PIXEL_Y8, bytes);
    // The size stays the same and the offsets are whole, so samples must come through unfiltered.
    // Rows are 6 bytes long: row 1 from column 2 starts at byte 8, row 2 at byte 14, with three
    // bytes taken from each.
    const FramePtr out = resize(*in, "BicubicResize(3, 2, src_left=2, src_top=1, src_width=3, "
                                     "src_height=2)");
    EXPECT_EQ(planeBytes(*out), (std::vector<std::uint8_t>{bytes[8], bytes[9], bytes[10], bytes[14],
                                                           bytes[15], bytes[16]}));
    EXPECT_THROW(resize(*in, "LanczosResize(0, 10)"), ScriptError);
    EXPECT_THROW(resize(*in, "LanczosResize(10, -1)"), ScriptError);
    // The width of 6 would be just enough for 5 taps; the height of 4 is not.
    EXPECT_THROW(resize(*in, "LanczosResize(10, 10, taps=5)"), ScriptError); // source too small
}

TEST(Resizers, TinyAndFarOffPicturesStayInsideTheFrame) {
    // Every kernel on sources from 1 to 7 pixels, enlarged, shrunk and shifted far away:
    // each call either works or reports an error, and never reads outside the picture.
    const char* const calls[] = {"PointResize(%w, %h%x)",        "BilinearResize(%w, %h%x)",
                                 "BicubicResize(%w, %h%x)",      "LanczosResize(%w, %h%x)",
                                 "Spline64Resize(%w, %h%x)",     "GaussResize(%w, %h%x)",
                                 "SincResize(%w, %h%x, taps=20)"};
    const char* const extras[] = {"", ", src_left=-1000.5, src_top=3.25",
                                  ", src_left=1000.0, src_width=-0.5",
                                  ", src_width=0.01, src_height=9"};
    // Counts the calls that produced a frame. Errors are acceptable for each single call, so
    // without this count the test would also pass if all 336 of them were refused.
    int worked = 0;
    // Takes the odd sizes 1, 3, 5 and 7.
    for (int size = 1; size <= 7; size += 2) {
        const FramePtr in = packedFrame(size, size, SKL_PIXEL_RGB24, noise(size * size * 3, size));
        for (const char* call : calls)
            for (const char* extra : extras)
                for (const int target : {1, 3, 16}) {
                    std::string text = call;
                    text.replace(text.find("%w"), 2, std::to_string(target));
                    // The height is one more than the width, so that swapping the two would be
                    // caught by the width check.
                    text.replace(text.find("%h"), 2, std::to_string(target + 1));
                    text.replace(text.find("%x"), 2, extra);
                    try {
                        const FramePtr out = resize(*in, text);
                        ASSERT_EQ(out->width, target);
                        // Reached only after the frame itself was made, not merely the clip. A
                        // ScriptError jumps past it into the empty handler, while an exception of
                        // another type still fails the test.
                        ++worked;
                    } catch (const ScriptError&) {
                    }
                }
    }
    EXPECT_GT(worked, 50);
}

} // namespace
} // namespace skalora::engine
