// data/aWarpSharp.so loaded into a stand-in host: registration, arguments, frames, errors.
#include "fake_host.h"
#include "test_support.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>

namespace skalora::awarp::testing {
namespace {

// Drives the plug-in's script functions through a fake host that counts frames and clips and can
// be told to refuse allocations. Tests build a source clip from computed samples, call functions
// by name with positional arguments, and compare frame 0 with the core filter run directly on the
// same samples, or with another chain of calls. References are counted by hand: a test gives back
// the clips it received, directly or through Frame0, and TearDown fails if any are left. The
// library is looked for in SKALORA_DATA_DIR, or in the working directory when that is unset.
std::string PluginPath() {
    const char* dir = std::getenv("SKALORA_DATA_DIR");
    return std::string(dir != nullptr ? dir : ".") + "/aWarpSharp.so";
}

class PluginTest : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test calls functions that
    // were never registered.
    void SetUp() override { ASSERT_EQ(host_.Load(PluginPath()), ""); }

    // Runs after the body, so a test must have released all its clips by then. live_clips is
    // static, shared by all hosts, while live_frames belongs to this one.
    void TearDown() override {
        EXPECT_EQ(host_.live_frames, 0) << "frames leaked";
        EXPECT_EQ(FakeHost::live_clips, 0) << "clips leaked";
    }

    // A clip of one textured frame; `picture` receives the same samples.
    SklClip* MakeSource(int32_t type, int32_t w, int32_t h, OwnedPicture* picture = nullptr) {
        SklFrame* f = host_.NewFrame(w, h, type);
        for (int p = 0; p < f->plane_count; ++p) {
            for (int32_t y = 0; y < h; ++y) {
                for (int32_t x = 0; x < f->row_bytes[p]; ++x) {
                    // A diagonal ramp, changed in every other cell of 6 by 5 samples to put steps
                    // into it. In row 0 of plane 0, x = 5 gives 65 and is stored as 255 - 32 =
                    // 223, while x = 6 keeps its 78.
                    int v = (x * 13 + y * 7 + p * 50) % 256;
                    if ((x / 6 + y / 5) % 2 == 0) {
                        v = 255 - v / 2;
                    }
                    f->data[p][y * f->stride[p] + x] = static_cast<uint8_t>(v);
                    // Indexed by byte, so a picture can only go with planar formats whose planes
                    // all have the full size; the packed error cases pass none.
                    if (picture != nullptr) {
                        picture->plane(p).at(x, y) = static_cast<uint8_t>(v);
                    }
                }
            }
        }
        return host_.SourceClip(f);
    }

    // Frame 0 of `clip` as a picture, releasing frame and clip.
    OwnedPicture Frame0(SklClip* clip) {
        char error[256] = "";
        SklFrame* f = host_.host()->clip_get_frame(host_.host(), clip, 0, error, sizeof error);
        EXPECT_NE(f, nullptr) << error;
        OwnedPicture out(f->width, f->height, f->plane_count);
        for (int p = 0; p < f->plane_count; ++p) {
            for (int32_t y = 0; y < f->height; ++y) {
                for (int32_t x = 0; x < f->width; ++x) {
                    out.plane(p).at(x, y) = f->data[p][y * f->stride[p] + x];
                }
            }
        }
        // The samples are copied out by now, so both references can go; the caller must not use
        // `clip` again.
        host_.host()->frame_release(host_.host(), f);
        FakeHost::Release(clip);
        return out;
    }

    FakeHost host_;
};

// Arguments are passed by position, so these strings also fix the order of the lists below: c is a
// clip, a name in brackets an optional argument, i an integer and s a string.
TEST_F(PluginTest, RegistersTheFilterAndItsStages) {
    ASSERT_EQ(host_.functions.size(), 4u);
    EXPECT_EQ(host_.functions.at("aWarpSharp2").params,
              "c[thresh]i[blur]i[type]i[depth]i[chroma]i[depthC]i[cplace]s");
    EXPECT_EQ(host_.functions.at("aSobel").params, "c[thresh]i[chroma]i");
    EXPECT_EQ(host_.functions.at("aBlur").params, "c[blur]i[type]i[chroma]i");
    EXPECT_EQ(host_.functions.at("aWarp").params, "cc[depth]i[chroma]i[depthC]i[cplace]s");
}

// Uses no fixture, since PluginTest's SetUp already loads the library with the default version. A
// refused load must leave no function registered.
TEST(PluginLoadTest, RefusesAnotherInterfaceVersion) {
    FakeHost host;
    EXPECT_EQ(host.Load(PluginPath(), SKALORA_PLUGIN_API_VERSION + 1),
              "aWarpSharp: this plug-in needs engine interface version " +
                  std::to_string(SKALORA_PLUGIN_API_VERSION));
    EXPECT_TRUE(host.functions.empty());
}

TEST_F(PluginTest, SharpensLikeTheCoreWithTheScriptsArguments) {
    OwnedPicture src(61, 47);
    SklClip* source = MakeSource(SKL_PIXEL_YV24, 61, 47, &src);
    SklClip* out = nullptr;
    ASSERT_EQ(host_.Call("aWarpSharp2",
                         {ClipValue(source), IntValue(128), IntValue(2), IntValue(0), IntValue(6),
                          IntValue(4), NoValue(), NoValue()},
                         &out),
              "");
    FakeHost::Release(source); // the filter holds its own reference
    EXPECT_EQ(host_.host()->clip_info(out)->pixel_type, SKL_PIXEL_YV24);
    const OwnedPicture got = Frame0(out);

    WarpSharpArgs args;
    args.depth = 6;
    OwnedPicture want(61, 47);
    // The scalar reference on one thread sets the expected samples, so whatever kernel the plug-in
    // runs must match it exactly.
    WarpSharp(src.view(), want.view(), ResolveWarpSharp(args, false),
              Exec{SerialFor(), KernelChoice::ScalarReference});
    for (int p = 0; p < 3; ++p) {
        EXPECT_EQ(got.plane(p).Samples(), want.plane(p).Samples()) << "plane " << p;
    }
}

TEST_F(PluginTest, StageFunctionsComposeToTheWholeFilter) {
    OwnedPicture src(40, 30);
    SklClip* source = MakeSource(SKL_PIXEL_YV24, 40, 30, &src);
    SklClip* sobel = nullptr;
    SklClip* blurred = nullptr;
    SklClip* warped = nullptr;
    SklClip* whole = nullptr;
    ASSERT_EQ(host_.Call("aSobel", {ClipValue(source), IntValue(90), NoValue()}, &sobel), "");
    ASSERT_EQ(
        host_.Call("aBlur", {ClipValue(sobel), IntValue(2), IntValue(0), NoValue()}, &blurred), "");
    ASSERT_EQ(host_.Call("aWarp",
                         {ClipValue(source), ClipValue(blurred), IntValue(12), NoValue(), NoValue(),
                          NoValue()},
                         &warped),
              "");
    // Blur and type are left out here but given to aBlur as 2 and 0, so the test also relies on
    // those being the defaults.
    ASSERT_EQ(host_.Call("aWarpSharp2",
                         {ClipValue(source), IntValue(90), NoValue(), NoValue(), IntValue(12),
                          NoValue(), NoValue(), NoValue()},
                         &whole),
              "");
    // From here only `warped` and `whole` are held by the test; they have to keep their inputs
    // alive until their frames are fetched.
    FakeHost::Release(source);
    FakeHost::Release(sobel);
    FakeHost::Release(blurred);
    const OwnedPicture a = Frame0(warped);
    const OwnedPicture b = Frame0(whole);
    for (int p = 0; p < 3; ++p) {
        EXPECT_EQ(a.plane(p).Samples(), b.plane(p).Samples()) << "plane " << p;
    }
}

TEST_F(PluginTest, GreyscaleClipIsSharpened) {
    OwnedPicture src(33, 20, 1);
    SklClip* source = MakeSource(SKL_PIXEL_Y8, 33, 20, &src);
    SklClip* out = nullptr;
    ASSERT_EQ(host_.Call("aWarpSharp2",
                         {ClipValue(source), NoValue(), NoValue(), NoValue(), NoValue(), NoValue(),
                          NoValue(), NoValue()},
                         &out),
              "");
    FakeHost::Release(source);
    const OwnedPicture got = Frame0(out);
    OwnedPicture want(33, 20, 1);
    // The second argument is true for a clip with luma only, and plane 0 is then the only one to
    // compare.
    WarpSharp(src.view(), want.view(), ResolveWarpSharp({}, true), Exec{});
    EXPECT_EQ(got.plane(0).Samples(), want.plane(0).Samples());
}

// `extra` holds the arguments after the clips, by position; an `edge_width` of 0 passes no second
// clip. `name` becomes part of the test's name, so it must be unique and free of spaces and
// punctuation.
struct CallError {
    const char* name;
    const char* function;
    int32_t pixel_type;
    int32_t edge_width; // aWarp: width of the edge clip
    std::vector<SklValue> extra;
    const char* message;
};

class PluginErrorTest : public PluginTest, public ::testing::WithParamInterface<CallError> {};

TEST_P(PluginErrorTest, ReportsTheProblem) {
    const CallError& c = GetParam();
    SklClip* source = MakeSource(c.pixel_type, 24, 16);
    std::vector<SklValue> args{ClipValue(source)};
    SklClip* edges = nullptr;
    if (c.edge_width > 0) {
        edges = MakeSource(SKL_PIXEL_YV24, c.edge_width, 16);
        args.push_back(ClipValue(edges));
    }
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    SklClip* out = nullptr;
    EXPECT_EQ(host_.Call(c.function, args, &out), c.message);
    // A refused call leaves no output clip to release. With the inputs given back, TearDown shows
    // whether the plug-in kept a reference to them.
    FakeHost::Release(source);
    if (edges != nullptr) {
        FakeHost::Release(edges);
    }
}

// One empty value for each of the seven options that follow the clip of aWarpSharp2.
const std::vector<SklValue> kNoOptions(7, SklValue{});

// The source is 24 wide. EdgeSize passes an edge clip of 25 to fail the size comparison, while
// WarpDepth passes a matching 24 so that only its depth is out of range.
INSTANTIATE_TEST_SUITE_P(
    Cases, PluginErrorTest,
    ::testing::Values(
        CallError{"PackedRgb", "aWarpSharp2", SKL_PIXEL_RGB24, 0, kNoOptions,
                  "aWarpSharp2: the clip must be planar YUV 4:4:4 (YV24) or greyscale (Y8)"},
        CallError{"Yuy2",
                  "aSobel",
                  SKL_PIXEL_YUY2,
                  0,
                  {NoValue(), NoValue()},
                  "aSobel: the clip must be planar YUV 4:4:4 (YV24) or greyscale (Y8)"},
        CallError{"Thresh",
                  "aWarpSharp2",
                  SKL_PIXEL_YV24,
                  0,
                  {IntValue(300), NoValue(), NoValue(), NoValue(), NoValue(), NoValue(), NoValue()},
                  "aWarpSharp2: thresh must be between 0 and 255 (got 300)"},
        CallError{"Chroma",
                  "aWarpSharp2",
                  SKL_PIXEL_YV24,
                  0,
                  {NoValue(), NoValue(), NoValue(), NoValue(), IntValue(9), NoValue(), NoValue()},
                  "aWarpSharp2: chroma must be between 0 and 6 (got 9)"},
        CallError{"EdgeSize",
                  "aWarp",
                  SKL_PIXEL_YV24,
                  25,
                  {NoValue(), NoValue(), NoValue(), NoValue()},
                  "aWarp: the edge clip must have the same size and format as the clip"},
        CallError{"WarpDepth",
                  "aWarp",
                  SKL_PIXEL_YV24,
                  24,
                  {IntValue(500), NoValue(), NoValue(), NoValue()},
                  "aWarp: depth must be between -128 and 127 (got 500)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PluginTest, FailedAllocationIsReportedAndNothingLeaks) {
    SklClip* source = MakeSource(SKL_PIXEL_YV24, 24, 16);
    SklClip* out = nullptr;
    ASSERT_EQ(host_.Call("aWarpSharp2", {ClipValue(source)}, &out), "");
    FakeHost::Release(source);
    // Set only once the filter exists, so that the failure falls into the frame request and not
    // into the filter's creation.
    host_.fail_allocations = true;
    char error[256] = "";
    EXPECT_EQ(host_.host()->clip_get_frame(host_.host(), out, 0, error, sizeof error), nullptr);
    EXPECT_STREQ(error, "out of memory (test)");
    FakeHost::Release(out);
}

// A host's buffer shorter than the message gets its start, ended by a zero, and nothing
// past its end.
TEST_F(PluginTest, ErrorIsCutToTheHostsBuffer) {
    SklClip* source = MakeSource(SKL_PIXEL_YV24, 24, 16);
    SklClip* out = nullptr;
    ASSERT_EQ(host_.Call("aWarpSharp2", {ClipValue(source)}, &out), "");
    FakeHost::Release(source);
    host_.fail_allocations = true;
    // The array has 12 bytes but the call is told 8: seven characters and the ending zero fill
    // bytes 0 to 7, and the last four must still hold '#'.
    char error[12];
    std::memset(error, '#', sizeof error);
    EXPECT_EQ(host_.host()->clip_get_frame(host_.host(), out, 0, error, 8), nullptr);
    EXPECT_STREQ(error, "out of ");
    EXPECT_EQ(std::string(error + 8, 4), "####");
    FakeHost::Release(out);
}

} // namespace
} // namespace skalora::awarp::testing
