// The plug-in as the engine sees it: data/nnedi3.so loaded and driven through a stand-in host.
#include "error.h"
#include "rpow2.h"
#include "test_support.h"
#include "weights_location.h"

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <map>
#include <skalora/plugin_api.h>
#include <string>

namespace skalora::nnedi3 {
namespace {

// One recorded call to the host's invoke. names and values run in parallel and include the clip at
// index 0. source is a copy of the input's info, so it can still be read after the clip is
// released, but pointers inside values are copied as they stand and hold no reference.
struct ResizerCall {
    std::string function;
    SklVideoInfo source{};
    std::vector<std::string> names;
    std::vector<SklValue> values;
};

// The object behind the SklClip handles in these tests; the host functions cast between the two.
// With methods set, frames come from the plug-in's filter; without, they come from picture. A fake
// resizer's output has neither methods nor picture, so the tests read only its info.
struct FakeClip {
    SklVideoInfo info{};
    // Starts at one, the reference owned by whoever created the clip.
    int refs = 1;
    // Either a picture of the test or a filter of the plug-in.
    std::vector<uint8_t> picture;
    const SklFilterMethods* methods = nullptr;
    void* instance = nullptr;
    FakeClip* input = nullptr; // held by a fake resizer
};

// Derives from SklHost so that the pointer handed to the plug-in comes back in each callback and
// can be cast down to reach the bookkeeping.
struct FakeHost : SklHost {
    std::map<std::string, std::pair<std::string, SklCreateFunction>> functions;
    std::vector<ResizerCall> calls;
    // Raised by source, clip_create and invoke, lowered when a clip's last reference goes.
    // TearDown expects zero, so a missing release in a test or in the plug-in fails the test.
    int live_clips = 0;
    int live_frames = 0;
};

// Valid only because the SklHost in use is the base of a FakeHost.
FakeHost& fake(SklHost* h) {
    return *static_cast<FakeHost*>(h);
}

// Builds a frame with no row padding: stride equals row_bytes, so an RGB24 frame 31 pixels wide
// has 93 bytes per row. The memory is not cleared, so whoever asks for a frame must write each
// sample.
SklFrame* new_frame(SklHost* h, int32_t w, int32_t hgt, int32_t type, char*, size_t) {
    auto* f = new SklFrame{};
    f->width = w;
    f->height = hgt;
    f->pixel_type = type;
    const int bpp = type == SKL_PIXEL_RGB24 ? 3 : type == SKL_PIXEL_RGB32 ? 4 : 1;
    f->plane_count = type == SKL_PIXEL_YV24 ? 3 : 1;
    for (int p = 0; p < f->plane_count; ++p) {
        f->stride[p] = static_cast<ptrdiff_t>(w) * bpp;
        f->row_bytes[p] = w * bpp;
        f->plane_height[p] = hgt;
        // The cast comes first so that the whole product is computed in size_t rather than in int.
        f->data[p] = new uint8_t[static_cast<size_t>(w) * bpp * hgt];
    }
    ++fake(h).live_frames;
    return f;
}

// Frames have no reference count: one call frees the planes and the frame, so a frame must be
// released exactly once.
void release_frame(SklHost* h, SklFrame* f) {
    for (int p = 0; p < f->plane_count; ++p) {
        delete[] f->data[p];
    }
    delete f;
    --fake(h).live_frames;
}

FakeHost* g_host = nullptr; // clip_release has no host parameter

// Drops one reference and tears the clip down at zero. The filter's destroy runs while the
// FakeClip still exists. A fake resizer's input is released through this same function, so a chain
// of clips unwinds link by link.
void release_clip(SklClip* c) {
    auto* clip = reinterpret_cast<FakeClip*>(c);
    if (--clip->refs > 0) {
        return;
    }
    if (clip->methods) {
        clip->methods->destroy(clip->instance, g_host);
    }
    if (clip->input) {
        release_clip(reinterpret_cast<SklClip*>(clip->input));
    }
    --g_host->live_clips;
    delete clip;
}

// Serves both kinds of clip. A filter computes the frame through its own methods; a test picture
// gives the same frame for any n.
SklFrame* get_frame(SklHost* h, SklClip* c, int32_t n, char* error, size_t size) {
    auto* clip = reinterpret_cast<FakeClip*>(c);
    if (clip->methods) {
        return clip->methods->get_frame(clip->instance, n, h, error, size);
    }
    SklFrame* f =
        new_frame(h, clip->info.width, clip->info.height, clip->info.pixel_type, error, size);
    // One copy is enough because the frame has no padding and the picture is stored the same way.
    // The picture must not be larger than plane 0.
    std::memcpy(f->data[0], clip->picture.data(), clip->picture.size());
    return f;
}

class Plugin : public ::testing::Test {
protected:
    // Loads the plug-in, fills in the host table, then runs the entry point. The table and g_host
    // must be complete before init, which registers its functions through them. If an assertion
    // fails here, the test body is skipped but TearDown still runs.
    void SetUp() override {
        const char* data = std::getenv("SKALORA_DATA_DIR");
        ASSERT_NE(data, nullptr);
        // RTLD_NOW makes an unresolved symbol fail here, with a dlerror text, instead of in the
        // middle of a later test.
        library_ = dlopen((std::string(data) + "/nnedi3.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library_, nullptr) << dlerror();
        auto init = reinterpret_cast<SklPluginInit>(dlsym(library_, SKALORA_PLUGIN_ENTRY_NAME));
        ASSERT_NE(init, nullptr);

        host_.api_version = SKALORA_PLUGIN_API_VERSION;
        // The size of the base, not of FakeHost: the plug-in knows nothing of the fields added
        // behind it.
        host_.struct_size = sizeof(SklHost);
        host_.register_function = [](SklHost* h, const char* name, const char* params,
                                     SklCreateFunction create, void*) {
            // The parameter list is kept as a string because call() parses it later to find the
            // slot of each named argument.
            fake(h).functions[name] = {params, create};
            return 0;
        };
        // The pointer leads into the FakeClip itself and is valid only until the clip's last
        // release.
        host_.clip_info = [](const SklClip* c) {
            return &reinterpret_cast<const FakeClip*>(c)->info;
        };
        host_.clip_get_frame = &get_frame;
        host_.clip_retain = [](SklClip* c) { ++reinterpret_cast<FakeClip*>(c)->refs; };
        host_.clip_release = &release_clip;
        // info is copied, but the method table is kept by pointer. It must therefore outlive the
        // clip, which is one reason the library stays loaded until the clips are gone.
        host_.clip_create = [](SklHost* h, const SklVideoInfo* info, const SklFilterMethods* m,
                               void* instance) {
            ++fake(h).live_clips;
            return reinterpret_cast<SklClip*>(new FakeClip{*info, 1, {}, m, instance, nullptr});
        };
        host_.frame_new = &new_frame;
        host_.frame_release = &release_frame;
        // Stands in for the engine's resizers. Whatever the function name, it takes a clip, a
        // width and a height as the first three arguments and returns a clip that has the new size
        // but no pixels.
        host_.invoke = [](SklHost* h, const char* function, const SklValue* args,
                          const char* const* names, int32_t count, SklValue* result, char* error,
                          size_t size) {
            auto* input = reinterpret_cast<FakeClip*>(args[0].u.clip);
            ResizerCall call{function, input->info, {}, {}};
            for (int i = 0; i < count; ++i) {
                call.names.push_back(names[i] ? names[i] : "");
                call.values.push_back(args[i]);
            }
            // Recorded before the width is checked, so a refused call shows up in calls too.
            fake(h).calls.push_back(call);
            // Fails before a reference is taken or a clip is made, so the caller has nothing to
            // release and result stays untouched.
            if (args[1].u.integer <= 0) {
                std::snprintf(error, size, "Resize: Width must be greater than 0.");
                return 1;
            }
            // The output holds its input, so the caller may release its own reference at once.
            // release_clip gives this one back.
            ++input->refs;
            ++fake(h).live_clips;
            auto* out = new FakeClip{input->info, 1, {}, nullptr, nullptr, input};
            out->info.width = static_cast<int32_t>(args[1].u.integer);
            out->info.height = static_cast<int32_t>(args[2].u.integer);
            result->type = SKL_VALUE_CLIP;
            result->u.clip = reinterpret_cast<SklClip*>(out);
            return 0;
        };
        host_.parallel_for = [](SklHost*, int32_t count, void (*body)(void*, int32_t, int32_t),
                                void* context) {
            // Uneven ranges, as a pool would hand them out.
            for (int32_t b = 0; b < count; b += 3) {
                // The end is exclusive and the last range is cut short: a count of 8 gives 0 to 3,
                // 3 to 6 and 6 to 8. The ranges run one after another on the calling thread, and a
                // count of 0 never calls the body.
                body(context, b, std::min(count, b + 3));
            }
        };
        host_.thread_count = [](SklHost*) { return 2; };
        host_.clip_declare_work = [](SklHost*, SklClip*, uint64_t) {};
        host_.clip_report_work = [](SklHost*, SklClip*, uint64_t) {};
        g_host = &host_;

        char error[256] = "";
        ASSERT_EQ(init(&host_, error, sizeof error), 0) << error;
        // These are the only networks the tests can use; asking for another, such as nsize=2 with
        // nns=3, gives the error for missing weights.
        use_weights(testing::random_store({{0, 4}, {0, 3}, {6, 1}}));
    }

    // Runs after the test has released its clips and frames. The library is closed last, since
    // filter methods live in it, and the variable is cleared so that it does not reach the next
    // test.
    void TearDown() override {
        EXPECT_EQ(host_.live_clips, 0);
        EXPECT_EQ(host_.live_frames, 0);
        unsetenv("SKALORA_NNEDI3_WEIGHTS");
        if (library_) {
            dlclose(library_);
        }
    }

    // Writes the store to a weights file and points the plug-in at it through the environment. It
    // probes the whole key range, 7 * 5 * 2 * 2 = 140 predictors and 3 prescreener levels, and
    // skips keys the store lacks, so gaps in the store stay gaps in the file.
    void use_weights(const WeightsStore& store) {
        static int counter = 0;
        std::vector<WeightsRecord> records;
        for (int nsize = 0; nsize < 7; ++nsize) {
            for (int nns = 0; nns < 5; ++nns) {
                for (int e = 0; e < 2; ++e) {
                    for (int n = 0; n < 2; ++n) {
                        if (const auto* v = store.find(WeightsKey::predictor(nsize, nns, e, n))) {
                            records.push_back({WeightsKey::predictor(nsize, nns, e, n), *v});
                        }
                    }
                }
            }
        }
        for (int level = 0; level < 3; ++level) {
            if (const auto* v = store.find(WeightsKey::new_prescreener(level))) {
                records.push_back({WeightsKey::new_prescreener(level), *v});
            }
        }
        // The process id keeps test processes running side by side apart, and the counter keeps
        // repeated calls within one process apart.
        const auto path = std::filesystem::temp_directory_path() /
                          ("skalora-nnedi3-plugin-" + std::to_string(getpid()) + "-" +
                           std::to_string(counter++) + ".weights");
        const auto bytes = write_container(records);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the plug-in can be told its path.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        temp_files_.push_back(path);
        setenv("SKALORA_NNEDI3_WEIGHTS", path.c_str(), 1);
    }

    // Runs after TearDown, also when an assertion has ended the test early, so the weights files
    // do not pile up.
    ~Plugin() override {
        for (const auto& p : temp_files_) {
            std::filesystem::remove(p);
        }
    }

    // Wraps tightly packed pixels in a clip; RGB24 at 31 by 23 needs 31 * 23 * 3 = 2139 bytes. The
    // test owns the one reference and must release it.
    SklClip* source(int w, int h, int type, std::vector<uint8_t> pixels) {
        ++host_.live_clips;
        return reinterpret_cast<SklClip*>(
            new FakeClip{{w, h, type, 1, 25, 1}, 1, std::move(pixels), nullptr, nullptr, nullptr});
    }

    // Calls a registered function with named arguments after the clip; returns the error text
    // on failure.
    std::string call(const char* function, SklClip* clip,
                     const std::vector<std::pair<std::string, SklValue>>& named, SklValue* result) {
        // at() throws when the plug-in has not registered the function, so a wrong name cannot
        // pass unnoticed.
        const auto& [params, create] = host_.functions.at(function);
        // Parameter names in declaration order, read from the parameter list.
        std::vector<std::string> order;
        // A bare letter is an unnamed parameter, and a name in brackets is followed by its type
        // letter. In "c[field]i" the c gives an empty name, the bracket at 1 closes at 7 and gives
        // "field", and i moves to 8, the type letter, which the loop's increment then steps over.
        for (size_t i = 0; i < params.size(); ++i) {
            if (params[i] == '[') {
                const size_t end = params.find(']', i);
                order.push_back(params.substr(i + 1, end - i - 1));
                i = end + 1;
            } else {
                order.push_back("");
            }
        }
        // Slots that are not named stay value-initialised, which is how the plug-in recognises a
        // parameter that was not given. Slot 0 is the clip.
        std::vector<SklValue> args(order.size());
        args[0].type = SKL_VALUE_CLIP;
        args[0].u.clip = clip;
        for (const auto& [name, value] : named) {
            const auto it = std::find(order.begin(), order.end(), name);
            EXPECT_NE(it, order.end()) << name;
            args[it - order.begin()] = value;
        }
        char error[512] = "";
        const int rc = create(args.data(), static_cast<int32_t>(args.size()), nullptr, &host_,
                              result, error, sizeof error);
        // An empty string means success, so a failure without a message needs a text of its own to
        // be told apart. The conversion to std::string copies the local buffer before it goes
        // away.
        return rc == 0 ? "" : (error[0] ? error : "failed without a message");
    }

    static SklValue integer(long long v) {
        SklValue x{};
        x.type = SKL_VALUE_INT;
        x.u.integer = v;
        return x;
    }
    static SklValue real(double v) {
        SklValue x{};
        x.type = SKL_VALUE_FLOAT;
        x.u.real = v;
        return x;
    }
    // Stores only the pointer, so the text must outlive the call; the tests pass string literals.
    static SklValue text(const char* v) {
        SklValue x{};
        x.type = SKL_VALUE_STRING;
        x.u.string = v;
        return x;
    }

    // googletest builds a new fixture for each test, so recorded calls and live counts start out
    // empty.
    FakeHost host_;
    void* library_ = nullptr;
    std::vector<std::filesystem::path> temp_files_;
};

// Repeats each sample three times, giving packed RGB24 whose channels are equal at each pixel.
std::vector<uint8_t> grey_rgb(int w, int h) {
    const auto plane = testing::photo_like_plane(w, h, 8);
    std::vector<uint8_t> px;
    for (const uint8_t v : plane.samples()) {
        px.insert(px.end(), {v, v, v});
    }
    return px;
}

// The project's resizer runs inside the plug-in on the wide planes: the engine is not asked.
TEST_F(Plugin, ProjectCallResizesToTheFinalSizeItself) {
    SklClip* src = source(250, 200, SKL_PIXEL_RGB24, grey_rgb(250, 200));
    SklValue result{};
    // The picture grows to 1000 by 800 and is then brought down to 626 by 500.
    ASSERT_EQ(call("nnedi3_rpow2", src,
                   {{"rfactor", integer(4)},
                    {"nsize", integer(0)},
                    {"nns", integer(4)},
                    {"qual", integer(2)},
                    {"etype", integer(0)},
                    {"pscrn", integer(2)},
                    {"cshift", text("LanczosResize")},
                    {"fwidth", integer(626)},
                    {"fheight", integer(500)},
                    {"ep0", integer(5)}},
                   &result),
              "");
    EXPECT_TRUE(host_.calls.empty());
    ASSERT_EQ(result.type, SKL_VALUE_CLIP);
    EXPECT_EQ(host_.clip_info(result.u.clip)->width, 626);
    EXPECT_EQ(host_.clip_info(result.u.clip)->height, 500);
    host_.clip_release(result.u.clip);
    host_.clip_release(src);
}

// An opaque picture's alpha, enlarged as a constant RGB picture, stays exactly 255, and any
// other constant stays itself, through the enlargement and the resize.
TEST_F(Plugin, ConstantPicturesStayExactThroughTheResize) {
    // 255 and 0 could be held in place by clamping to the byte range; 77 cannot, so it also shows
    // a small error in the sum of the weights.
    for (const int value : {255, 0, 77}) {
        SklClip* src = source(31, 23, SKL_PIXEL_RGB24,
                              std::vector<uint8_t>(31 * 23 * 3, static_cast<uint8_t>(value)));
        // The final size is deliberately off the enlarged one, for a factor of 2 it is 59 by 47
        // instead of 62 by 46, so the resizer has to shrink one axis and stretch the other.
        for (const int rf : {2, 4, 8}) {
            SklValue result{};
            ASSERT_EQ(call("nnedi3_rpow2", src,
                           {{"rfactor", integer(rf)},
                            {"nsize", integer(0)},
                            {"nns", integer(4)},
                            {"qual", integer(2)},
                            {"cshift", text("LanczosResize")},
                            {"fwidth", integer(31 * rf - 3)},
                            {"fheight", integer(23 * rf + 1)},
                            {"ep0", integer(5)}},
                           &result),
                      "");
            char error[256] = "";
            SklFrame* f = host_.clip_get_frame(&host_, result.u.clip, 0, error, sizeof error);
            ASSERT_NE(f, nullptr) << error;
            for (int y = 0; y < f->height; ++y) {
                // A row holds three interleaved bytes per pixel, so x counts bytes here.
                for (int x = 0; x < 3 * f->width; ++x) {
                    ASSERT_EQ(f->data[0][y * f->stride[0] + x], value)
                        << rf << " " << x << "," << y;
                }
            }
            host_.frame_release(&host_, f);
            host_.clip_release(result.u.clip);
        }
        host_.clip_release(src);
    }
}

// A resizer the plug-in does not build itself gets the final size and the centre shift.
TEST_F(Plugin, OtherResizersAreAskedForTheFinalSizeWithTheCentreShift) {
    SklClip* src = source(250, 200, SKL_PIXEL_RGB24, grey_rgb(250, 200));
    SklValue result{};
    ASSERT_EQ(call("nnedi3_rpow2", src,
                   {{"rfactor", integer(4)},
                    {"nsize", integer(0)},
                    {"nns", integer(4)},
                    {"cshift", text("GaussResize")},
                    {"fwidth", integer(626)},
                    {"fheight", integer(500)},
                    {"ep0", integer(5)}},
                   &result),
              "");
    // Fatal on purpose: the next line indexes the first call.
    ASSERT_EQ(host_.calls.size(), 1u);
    const auto& c = host_.calls[0];
    EXPECT_EQ(c.function, "GaussResize");
    EXPECT_EQ(c.source.width, 1000);
    EXPECT_EQ(c.source.height, 800);
    EXPECT_EQ(c.source.pixel_type, SKL_PIXEL_RGB24);
    // The clip, the width and the height go by position and are recorded with an empty name.
    const std::vector<std::string> names{"",        "",          "",           "src_left",
                                         "src_top", "src_width", "src_height", "p"};
    ASSERT_EQ(c.names, names);
    EXPECT_EQ(c.values[1].u.integer, 626);
    EXPECT_EQ(c.values[2].u.integer, 500);
    // With a factor of 4, a source sample lands at index 1 of its block of four, whose centre is
    // at 1.5. Starting the window half a pixel early moves the picture back onto its centre.
    EXPECT_DOUBLE_EQ(c.values[3].u.real, -0.5);
    EXPECT_DOUBLE_EQ(c.values[4].u.real, -0.5);
    // The window keeps the full enlarged size and is only shifted, not cropped.
    EXPECT_DOUBLE_EQ(c.values[5].u.real, 1000.0);
    EXPECT_DOUBLE_EQ(c.values[6].u.real, 800.0);
    // ep0 was given as the integer 5 but must reach the resizer as a float, under its name p.
    EXPECT_EQ(c.values[7].type, SKL_VALUE_FLOAT);
    EXPECT_DOUBLE_EQ(c.values[7].u.real, 5.0);
    ASSERT_EQ(result.type, SKL_VALUE_CLIP);
    EXPECT_EQ(host_.clip_info(result.u.clip)->width, 626);
    host_.clip_release(result.u.clip);
    host_.clip_release(src);
}

// Checks two properties of the plain enlargement: equal channels stay equal, and each source
// sample reappears unchanged at a known place in the output.
TEST_F(Plugin, GreyStaysGreyAndKeptSamplesStayInPlace) {
    const int w = 37, h = 29;
    const auto pixels = grey_rgb(w, h);
    SklClip* src = source(w, h, SKL_PIXEL_RGB24, pixels);
    for (const int rf : {2, 8}) {
        SklValue result{};
        ASSERT_EQ(call("nnedi3_rpow2", src,
                       {{"rfactor", integer(rf)}, {"nsize", integer(0)}, {"nns", integer(3)}},
                       &result),
                  "");
        EXPECT_TRUE(host_.calls.empty()); // no cshift, no resizer
        char error[256] = "";
        SklFrame* f = host_.clip_get_frame(&host_, result.u.clip, 0, error, sizeof error);
        ASSERT_NE(f, nullptr) << error;
        ASSERT_EQ(f->width, rf * w);
        ASSERT_EQ(f->height, rf * h);
        for (int y = 0; y < f->height; ++y) {
            const uint8_t* row = f->data[0] + y * f->stride[0];
            for (int x = 0; x < f->width; ++x) {
                ASSERT_EQ(row[3 * x], row[3 * x + 1]);
                ASSERT_EQ(row[3 * x], row[3 * x + 2]);
            }
        }
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                // Each doubling keeps the source samples, which end up at rf * x + rf / 2 - 1. For
                // a factor of 2 source column 1 goes to 2; for a factor of 8 column 0 goes to 3
                // and column 1 to 11. The column is multiplied by 3 to get a byte offset.
                const int big = (rf * y + rf / 2 - 1) * f->stride[0] + 3 * (rf * x + rf / 2 - 1);
                ASSERT_EQ(f->data[0][big], pixels[3 * (y * w + x)]);
            }
        }
        release_frame(&host_, f);
        host_.clip_release(result.u.clip);
    }
    host_.clip_release(src);
}

// With dh the source is taken as one field and the height doubles from 30 to 60. Without it the
// height stays, and one of the two fields is rebuilt from the other. Field 3 gives two frames for
// the one source frame.
TEST_F(Plugin, Nnedi3DoublesTheHeightOrRebuildsAField) {
    const int w = 40, h = 30;
    const auto plane = testing::photo_like_plane(w, h, 5);
    SklClip* src = source(w, h, SKL_PIXEL_Y8, plane.samples());
    struct Case {
        bool dh;
        int field;
        int height;
        int frames;
    };
    for (const Case c : {Case{true, 1, 60, 1}, Case{false, 1, 30, 1}, Case{false, 0, 30, 1},
                         Case{false, 3, 30, 2}}) {
        SklValue dh{};
        dh.type = SKL_VALUE_BOOL;
        dh.u.boolean = c.dh;
        SklValue result{};
        // nsize and nns are left to the plug-in's defaults, so the weights written in SetUp must
        // contain that network.
        ASSERT_EQ(call("nnedi3", src, {{"field", integer(c.field)}, {"dh", dh}}, &result), "");
        const auto* info = host_.clip_info(result.u.clip);
        EXPECT_EQ(info->height, c.height);
        EXPECT_EQ(info->frame_count, c.frames);
        char error[256] = "";
        SklFrame* f = host_.clip_get_frame(&host_, result.u.clip, 0, error, sizeof error);
        ASSERT_NE(f, nullptr) << error;
        // Field 0 keeps the odd rows; field 1, and the first frame of field 3, keep the even ones.
        const int kept_parity = c.field == 0 ? 1 : 0; // field 3 starts with the top field
        for (int y = 0; y < h; ++y) {
            const int out_y = c.dh ? 2 * y : y;
            // Rows of the other parity are predicted, so there is no exact value to compare them
            // with.
            if (!c.dh && y % 2 != kept_parity) {
                continue;
            }
            for (int x = 0; x < w; ++x) {
                ASSERT_EQ(f->data[0][out_y * f->stride[0] + x], plane.at(x, y)) << y;
            }
        }
        release_frame(&host_, f);
        host_.clip_release(result.u.clip);
    }
    host_.clip_release(src);
}

// message is the expected start of the error text; an empty message means that the call must
// succeed.
struct BadCall {
    const char* function;
    std::vector<std::pair<std::string, long long>> ints;
    const char* message;
};

// The texts differ in prefix: checks on rfactor and the pixel type report as nnedi3_rpow2, while
// checks on the shared network parameters report as nnedi3 even when nnedi3_rpow2 was called.
TEST_F(Plugin, OutOfRangeParametersAndMissingWeightsAreErrors) {
    SklClip* src = source(20, 20, SKL_PIXEL_RGB24, std::vector<uint8_t>(1200, 50));
    const BadCall cases[] = {
        {"nnedi3_rpow2", {}, "nnedi3_rpow2: rfactor must be given"},
        {"nnedi3_rpow2",
         {{"rfactor", 3}},
         "nnedi3_rpow2: rfactor must be a power of 2 from 2 to 1024 (got 3)"},
        {"nnedi3_rpow2",
         {{"rfactor", 2048}},
         "nnedi3_rpow2: rfactor must be a power of 2 from 2 to 1024 (got 2048)"},
        {"nnedi3_rpow2",
         {{"rfactor", 2}, {"nsize", 9}},
         "nnedi3: nsize must be between 0 and 6 (got 9)"},
        {"nnedi3_rpow2",
         {{"rfactor", 2}, {"qual", 3}},
         "nnedi3: qual must be between 1 and 2 (got 3)"},
        {"nnedi3_rpow2",
         {{"rfactor", 2}, {"pscrn", -1}},
         "nnedi3: pscrn must be between 0 and 4 (got -1)"},
        {"nnedi3_rpow2",
         {{"rfactor", 2}, {"nsize", 2}},
         "nnedi3: no weights for nsize=2, nns=3, etype=0, network 1"},
        {"nnedi3_rpow2", {{"rfactor", 2}, {"etype", 1}, {"nns", 4}, {"qual", 2}}, ""},
        {"nnedi3_rpow2",
         {{"rfactor", 2}, {"pscrn", 1}},
         "nnedi3: no weights for prescreener pscrn=1"},
        {"nnedi3", {{"field", 4}}, "nnedi3: field must be between -2 and 3 (got 4)"},
        {"nnedi3", {{"nns", 5}}, "nnedi3: nns must be between 0 and 4 (got 5)"},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<std::string, SklValue>> named;
        for (const auto& [name, v] : c.ints) {
            named.push_back({name, integer(v)});
        }
        SklValue result{};
        const std::string error = call(c.function, src, named, &result);
        if (*c.message) {
            // Missing weights also name the file they were looked for in.
            EXPECT_EQ(error.substr(0, std::strlen(c.message)), c.message);
        } else {
            // etype 1 exists in the test weights.
            EXPECT_EQ(error, "");
            host_.clip_release(result.u.clip);
        }
    }
    // YUY2 takes two bytes per pixel, hence 20 * 20 * 2 = 800 bytes.
    SklClip* yuy2 = source(20, 20, SKL_PIXEL_YUY2, std::vector<uint8_t>(800, 50));
    SklValue result{};
    EXPECT_EQ(call("nnedi3_rpow2", yuy2, {{"rfactor", integer(2)}}, &result),
              "nnedi3_rpow2: only RGB24, RGB32, Y8 and YV24 clips are supported");
    host_.clip_release(yuy2);

    // Works in the middle of a test because the plug-in looks the variable up when a function is
    // called, not only when it is loaded.
    setenv("SKALORA_NNEDI3_WEIGHTS", "/nonexistent/skalora-nnedi3.weights", 1);
    EXPECT_EQ(call("nnedi3_rpow2", src, {{"rfactor", integer(2)}}, &result),
              "nnedi3: cannot open the weights file /nonexistent/skalora-nnedi3.weights");
    // Must be the last reference: if a failed call above had kept one, the clip would stay alive
    // and TearDown would report it.
    host_.clip_release(src);
}

// A cubic kernel whose weights the plug-in's own resize cannot sum (c = 7509 overflowed its
// 32-bit sums) is left to the engine's resizer, which refuses it with its own message.
TEST_F(Plugin, FarOutCubicKernelsAreLeftToTheEnginesResizer) {
    SklClip* src = source(20, 20, SKL_PIXEL_RGB24, grey_rgb(20, 20));
    for (const double c : {7509.0, 0.5}) {
        // Calls add up over the life of the fixture, so each kernel needs an empty list to be
        // counted by itself.
        host_.calls.clear();
        SklValue result{};
        // Succeeds for both kernels because the fake resizer checks nothing but the width.
        ASSERT_EQ(call("nnedi3_rpow2", src,
                       {{"rfactor", integer(2)},
                        {"nsize", integer(0)},
                        {"nns", integer(4)},
                        {"cshift", text("BicubicResize")},
                        {"fwidth", integer(30)},
                        {"fheight", integer(30)},
                        {"ep0", real(0.0)},
                        {"ep1", real(c)}},
                       &result),
                  "");
        // 7509 must reach the host once and 0.5 not at all. The 3.0 only separates these two
        // values and is not the plug-in's own limit.
        EXPECT_EQ(host_.calls.size(), c > 3.0 ? 1u : 0u) << c;
        host_.clip_release(result.u.clip);
    }
    host_.clip_release(src);
}

// A final width of 0 goes to the host even for LanczosResize, and the host's message must come
// back unchanged, without a prefix. When the resizer refuses, the plug-in has to let go of what it
// has built; the counts in TearDown check that.
TEST_F(Plugin, ResizerErrorsReachTheScriptAndLeakNothing) {
    SklClip* src = source(20, 20, SKL_PIXEL_RGB24, std::vector<uint8_t>(1200, 50));
    SklValue result{};
    EXPECT_EQ(
        call("nnedi3_rpow2", src,
             {{"rfactor", integer(2)}, {"cshift", text("LanczosResize")}, {"fwidth", integer(0)}},
             &result),
        "Resize: Width must be greater than 0.");
    host_.clip_release(src);
}

// Needs no plug-in, so it calls choose_weights_file directly and builds the folder up step by
// step. The folder must hold neither weights file at the start, because the first check expects a
// throw.
TEST(WeightsLocation, OfficialFileOfTheRightSizeWinsOverSkalorasOwn) {
    const auto folder = std::filesystem::temp_directory_path() / "skalora-nnedi3-location";
    std::filesystem::create_directories(folder);
    EXPECT_THROW(choose_weights_file(folder), Nnedi3Error);
    std::ofstream(folder / "skalora-nnedi3.weights") << "x";
    EXPECT_EQ(choose_weights_file(folder), folder / "skalora-nnedi3.weights");
    std::ofstream(folder / "nnedi3_weights.bin") << "too short";
    EXPECT_EQ(choose_weights_file(folder), folder / "skalora-nnedi3.weights");
    // Growing the file fills it with zero bytes. It is chosen all the same, so the choice depends
    // on the size and not on the contents.
    std::filesystem::resize_file(folder / "nnedi3_weights.bin", kOfficialFileBytes);
    EXPECT_EQ(choose_weights_file(folder), folder / "nnedi3_weights.bin");
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace skalora::nnedi3
