// The script-facing side: nnedi3 and nnedi3_rpow2 registered with the engine.
#include "centring_resize.h"
#include "error.h"
#include "rpow2.h"
#include "weights_location.h"
#include "work_report.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <skalora/plugin_api.h>
#include <string>
#include <utility>
#include <vector>

namespace skalora::nnedi3 {
namespace {

// Cuts a message that is too long and still ends it with a null character; with size 0 the buffer
// is left untouched.
void write_error(char* error, size_t size, const std::string& message) {
    if (size > 0) {
        std::snprintf(error, size, "%s", message.c_str());
    }
}

// Positional access to the declared parameters; absent optional ones give nullopt.
class Args {
public:
    // Keeps only the pointer, so the values array must outlive this object.
    Args(const SklValue* values, int32_t count) : values_(values), count_(count) {}
    bool given(int i) const { return i < count_ && values_[i].type != SKL_VALUE_NONE; }
    // Reads the union without asking given(), so it is meant for the mandatory clip parameter
    // only.
    SklClip* clip(int i) const { return values_[i].u.clip; }
    int integer(int i, int fallback) const {
        return given(i) ? static_cast<int>(values_[i].u.integer) : fallback;
    }
    bool boolean(int i, bool fallback) const {
        return given(i) ? values_[i].u.boolean != 0 : fallback;
    }
    // A script may write a whole number where a real one is expected. The value's type decides
    // which union member is read, since reading the wrong one would give a meaningless number.
    std::optional<double> real(int i) const {
        if (!given(i)) {
            return std::nullopt;
        }
        return values_[i].type == SKL_VALUE_INT ? static_cast<double>(values_[i].u.integer)
                                                : values_[i].u.real;
    }
    std::string string(int i) const { return given(i) ? values_[i].u.string : ""; }

private:
    const SklValue* values_;
    int32_t count_;
};

// The planes (or packed channels) of a frame as sample views.
std::vector<PlaneView> channel_views(const SklFrame& f) {
    // The views point into the frame's own memory and are valid only while the frame is held.
    // Their order is the channel or plane index, which lets callers pair source and destination
    // views by position.
    std::vector<PlaneView> views;
    switch (f.pixel_type) {
    case SKL_PIXEL_RGB24:
    case SKL_PIXEL_RGB32: {
        const int channels = f.pixel_type == SKL_PIXEL_RGB24 ? 3 : 4;
        for (int c = 0; c < channels; ++c) {
            // Starting c bytes in and stepping by the channel count walks one channel: in RGB32,
            // sample x = 2 of channel 1 is byte 1 + 2 * 4 = 9 of its row.
            views.push_back({f.data[0] + c, f.stride[0], channels, f.width, f.height});
        }
        break;
    }
    default:
        for (int p = 0; p < f.plane_count; ++p) {
            views.push_back({f.data[p], f.stride[p], 1, f.width, f.plane_height[p]});
        }
        break;
    }
    return views;
}

void fill_plane(PlaneView plane, uint8_t value) {
    for (int y = 0; y < plane.height; ++y) {
        for (int x = 0; x < plane.width; ++x) {
            plane.at(x, y) = value;
        }
    }
}

// Called before a filter is built, so the frame code meets only these four formats. The planes of
// YV24 are all full size, which is why a single plane_work figure can stand for each plane of a
// clip.
void check_format(const SklVideoInfo& vi, const char* filter) {
    switch (vi.pixel_type) {
    case SKL_PIXEL_RGB24:
    case SKL_PIXEL_RGB32:
    case SKL_PIXEL_Y8:
    case SKL_PIXEL_YV24:
        return;
    default:
        throw Nnedi3Error(std::string(filter) +
                          ": only RGB24, RGB32, Y8 and YV24 clips are supported");
    }
}

// Frame-level plumbing shared by both filters.
struct FilterBase {
    // Holds a reference of its own, taken in create_filter_clip and given back by the destructor.
    SklClip* child = nullptr;
    FilterSetup setup;
    SklVideoInfo info{};
    SklClip* self = nullptr;         // the clip that owns this filter
    std::uint64_t plane_work = 0;    // estimated, of one plane of one frame
    std::uint64_t declared_work = 0; // of all frames and planes

    // Not virtual, so a filter has to be deleted as its concrete type, as the unique_ptr and the
    // engine callback in create_filter_clip both do. A filter dropped before it was attached to a
    // child has nothing to release.
    ~FilterBase() {
        if (child && release) {
            release(child);
        }
    }
    // Copied from the host because the destructor has no host to ask. It stays null until the
    // child has been retained.
    void (*release)(SklClip*) = nullptr;
};

// Has to agree with the number of views that channel_views makes, because the declared work is
// multiplied by this count while the frame functions finish one plane per view. RGB32 therefore
// counts 4, its fourth channel included.
std::uint64_t plane_count(const SklVideoInfo& vi) {
    switch (vi.pixel_type) {
    case SKL_PIXEL_RGB32:
        return 4;
    case SKL_PIXEL_RGB24:
    case SKL_PIXEL_YV24:
        return 3;
    default:
        return 1;
    }
}

using GetFrame = SklFrame* (*)(void* instance, int32_t n, SklHost* host, char* error, size_t size);

// Hands a filter to the engine as a new clip that reads `child`; the clip owns the filter from
// then on. `name` goes into the error when the engine cannot create the clip.
template <class Filter, GetFrame get_frame>
SklClip* create_filter_clip(SklHost* host, std::unique_ptr<Filter> filter, SklClip* child,
                            const char* name) {
    // The retain comes before release is set, so the destructor gives back only a reference that
    // was really taken. From then on any exit that destroys the filter also releases the child.
    filter->child = child;
    host->clip_retain(child);
    filter->release = host->clip_release;
    // One table per combination of Filter and get_frame, static so that the pointer given to the
    // engine stays valid after this call.
    static const SklFilterMethods methods{
        get_frame, [](void* instance, SklHost*) { delete static_cast<Filter*>(instance); }};
    // The engine is told this size and frame count, so callers must have filled in info completely
    // before they hand the filter over.
    const SklVideoInfo info = filter->info;
    SklClip* clip = host->clip_create(host, &info, &methods, filter.get());
    // The unique_ptr still owns the filter here, so throwing deletes it and releases the child.
    if (!clip) {
        throw Nnedi3Error(std::string(name) + ": the engine could not create the clip");
    }
    filter->self = clip;
    // Per-plane work times planes times frames: an RGB24 clip of 100 frames declares 300 times
    // plane_work.
    filter->declared_work =
        filter->plane_work * plane_count(info) * static_cast<std::uint64_t>(info.frame_count);
    if (host->clip_declare_work != nullptr) { // hosts made for tests may track no progress
        host->clip_declare_work(host, clip, filter->declared_work);
    }
    // Ownership passes to the clip, whose callback deletes the filter. Without this the filter
    // would be deleted on return while the clip still pointed at it.
    filter.release();
    return clip;
}

// Releases its frame on every way out of a scope, exceptions included, unless take() has handed it
// on. It must not be copied, since each copy would release the same frame.
struct FrameGuard {
    SklHost* host;
    SklFrame* frame;
    ~FrameGuard() {
        if (frame) {
            host->frame_release(host, frame);
        }
    }
    SklFrame* take() {
        SklFrame* f = frame;
        frame = nullptr;
        return f;
    }
};

// ---- nnedi3_rpow2 ----------------------------------------------------------------------------

struct Rpow2Filter : FilterBase {
    // A power of 2 from 2 to 1024, checked in create_rpow2.
    int rfactor = 2;
    // Set when the centring resize runs here, on the wide planes; the frames are then of the
    // resizer's size.
    std::optional<CentringResize> resize;
};

// Produces frame n from the child's frame n, channel by channel. A channel is filled with one
// value, enlarged on wide samples and resized, or enlarged straight into the output. Exceptions
// end here as an error text and a null frame, so none crosses into the engine.
SklFrame* rpow2_get_frame(void* instance, int32_t n, SklHost* host, char* error, size_t size) {
    auto* f = static_cast<Rpow2Filter*>(instance);
    try {
        // The caller's error buffer goes straight to the engine, so a null frame is passed on
        // below without a message of our own.
        FrameGuard src{host, host->clip_get_frame(host, f->child, n, error, size)};
        if (!src.frame) {
            return nullptr;
        }
        FrameGuard dst{host, host->frame_new(host, f->info.width, f->info.height,
                                             f->info.pixel_type, error, size)};
        if (!dst.frame) {
            return nullptr;
        }
        // Both frames have the same pixel type, so in and out have equal length and one index
        // serves both.
        const auto in = channel_views(*src.frame);
        const auto out = channel_views(*dst.frame);
        WorkReporter reporter(host, f->self, f->declared_work, f->plane_work,
                              static_cast<int>(in.size()));
        for (size_t c = 0; c < in.size(); ++c) {
            // A plane for which a value comes back skips the networks and the resize. The fill
            // covers the whole of out[c], whichever size the output has.
            if (const auto value = constant_enlargement(in[c], f->setup)) {
                // Every resizer's weights sum to one, so the resize keeps a constant plane (an
                // opaque picture's alpha) exactly too.
                fill_plane(out[c], *value);
                // Counts the samples the passes would have added, so that the shortcut still shows
                // up in the counters: 100 x 50 at rfactor 4 adds 5000 * 15 = 75000. The int64_t
                // factors keep the product out of int. Counters may be null.
                if (PassCounters* counters = reporter.counters()) {
                    counters->new_pixels += int64_t{in[c].width} * in[c].height *
                                            (int64_t{f->rfactor} * f->rfactor - 1);
                }
            } else if (f->resize) {
                // The size before the resize. The output frame may differ from it, as info then
                // holds fwidth and fheight.
                const int w = in[c].width * f->rfactor;
                const int h = in[c].height * f->rfactor;
                // Every sample is written by the passes: no value-initialiser.
                const std::unique_ptr<uint16_t[]> wide(new uint16_t[static_cast<size_t>(w) * h]);
                // The stride is counted in samples, not bytes, so it is simply w.
                const WidePlaneView plane{wide.get(), w, 1, w, h};
                enlarge_plane_wide(in[c], plane, f->rfactor, f->setup, PassOrder::HorizontalFirst,
                                   reporter.parallelism(), reporter.counters());
                // Needs the same wide_bits that the enlargement used, as they say how the wide
                // samples are scaled: with 2 bits a level of 200 is stored as 800.
                apply_centring_resize(*f->resize, plane, f->setup.wide_bits, out[c],
                                      reporter.parallelism());
            } else {
                // With no resize here, the output frame has exactly the enlarged size, so the
                // passes can write into it directly.
                enlarge_plane(in[c], out[c], f->rfactor, f->setup, PassOrder::HorizontalFirst,
                              reporter.parallelism(), reporter.counters());
            }
            // Reached by all three routes, so each channel is finished exactly once.
            reporter.finish_plane();
        }
        // Takes the frame out of the guard, which would otherwise release it on return.
        return dst.take();
    } catch (const std::exception& e) {
        write_error(error, size, e.what());
        return nullptr;
    }
}

// Positions in the values array, so the order has to match kRpow2Params entry by entry: the clip
// is 0, rfactor 1 and cshift 7. An entry added to one has to be added at the same place in the
// other.
enum Rpow2Param {
    kR2Clip,
    kR2Rfactor,
    kR2Nsize,
    kR2Nns,
    kR2Qual,
    kR2Etype,
    kR2Pscrn,
    kR2Cshift,
    kR2Fwidth,
    kR2Fheight,
    kR2Ep0,
    kR2Ep1,
    kR2Threads,
    kR2Opt,
    kR2Fapprox,
    kR2Csresize,
    kR2Mpeg2,
};
constexpr const char* kRpow2Params = "c[rfactor]i[nsize]i[nns]i[qual]i[etype]i[pscrn]i[cshift]s"
                                     "[fwidth]i[fheight]i[ep0]f[ep1]f[threads]i[opt]i[fapprox]i"
                                     "[csresize]b[mpeg2]b";

// Gathers the field of every doubling step and lets centre_shift combine them into one offset. The
// same offset serves both axes, and both resize routes use it, which keeps them aligned with each
// other.
double rpow2_centre_shift(int rfactor) {
    std::vector<int> fields;
    for (int i = 0; i < doubling_steps(rfactor); ++i) {
        fields.push_back(step_field(i));
    }
    return centre_shift(fields);
}

// Runs the resizer named by cshift through the engine. The clip and the target size go by position
// and the rest by name. vi describes the source clip before enlargement, which is why its sizes
// are multiplied by rfactor here.
SklClip* call_resizer(SklHost* host, const std::string& cshift, SklClip* enlarged,
                      const SklVideoInfo& vi, int rfactor, int fwidth, int fheight,
                      std::optional<double> ep0, std::optional<double> ep1) {
    const double shift = rpow2_centre_shift(rfactor);
    std::vector<SklValue> values;
    std::vector<const char*> names;
    // Both vectors must grow together, because invoke pairs them by index. A null name marks a
    // positional argument.
    auto add = [&](const char* name, SklValue v) {
        values.push_back(v);
        names.push_back(name);
    };
    SklValue v{};
    v.type = SKL_VALUE_CLIP;
    v.u.clip = enlarged;
    add(nullptr, v);
    // v is reused, so each type set here holds for the additions that follow until it is changed
    // again.
    v.type = SKL_VALUE_INT;
    v.u.integer = fwidth;
    add(nullptr, v);
    v.u.integer = fheight;
    add(nullptr, v);
    v.type = SKL_VALUE_FLOAT;
    v.u.real = shift;
    add("src_left", v);
    add("src_top", v);
    // The source window is the whole enlarged picture, moved by the shift but not shrunk: a width
    // of 640 at rfactor 2 gives 1280.
    v.u.real = static_cast<double>(vi.width) * rfactor;
    add("src_width", v);
    v.u.real = static_cast<double>(vi.height) * rfactor;
    add("src_height", v);
    const auto extras = resizer_extra_args(cshift, ep0, ep1);
    // names keeps bare pointers into these strings, so extras has to live until invoke returns and
    // the loop must go by reference.
    for (const auto& extra : extras) {
        SklValue e{};
        if (extra.is_int) {
            e.type = SKL_VALUE_INT;
            e.u.integer = extra.int_value;
        } else {
            e.type = SKL_VALUE_FLOAT;
            e.u.real = extra.real_value;
        }
        add(extra.name.c_str(), e);
    }
    char message[1024] = "";
    SklValue result{};
    if (host->invoke(host, cshift.c_str(), values.data(), names.data(),
                     static_cast<int32_t>(values.size()), &result, message, sizeof message) != 0) {
        // The message from the call is preferred; the general text is used only when the buffer
        // stayed empty.
        throw Nnedi3Error(message[0] ? message : "nnedi3_rpow2: " + cshift + " failed");
    }
    // The type is tested before the union is read as a clip.
    if (result.type != SKL_VALUE_CLIP) {
        throw Nnedi3Error("nnedi3_rpow2: " + cshift + " did not return a clip");
    }
    return result.u.clip;
}

// Validates the arguments, builds the enlarging filter and, if a resize was asked for that the
// filter cannot do itself, puts the engine's resizer behind it. Returns 0 with a clip in result,
// or 1 with a message in error.
int create_rpow2(const SklValue* values, int32_t count, void*, SklHost* host, SklValue* result,
                 char* error, size_t size) {
    try {
        const Args args(values, count);
        const SklVideoInfo vi = *host->clip_info(args.clip(kR2Clip));
        check_format(vi, "nnedi3_rpow2");
        // The parameter string marks rfactor as optional, so its absence has to be caught here.
        if (!args.given(kR2Rfactor)) {
            throw Nnedi3Error("nnedi3_rpow2: rfactor must be given");
        }
        const int rfactor = args.integer(kR2Rfactor, 0);
        if (!valid_rfactor(rfactor)) {
            throw Nnedi3Error("nnedi3_rpow2: rfactor must be a power of 2 from 2 to 1024 (got " +
                              std::to_string(rfactor) + ")");
        }
        // Multiplied as long long, so the product cannot overflow before it is tested. Staying
        // within INT32_MAX / 4 lets even four bytes per pixel of a row fit 32 bits, and makes the
        // later casts to int exact.
        const long long big_w = static_cast<long long>(vi.width) * rfactor;
        const long long big_h = static_cast<long long>(vi.height) * rfactor;
        if (big_w > INT32_MAX / 4 || big_h > INT32_MAX / 4) {
            throw Nnedi3Error("nnedi3_rpow2: the enlarged picture would be too large");
        }
        FilterParams p;
        p.nsize = args.integer(kR2Nsize, 0);
        p.nns = args.integer(kR2Nns, 3);
        p.qual = args.integer(kR2Qual, 1);
        p.etype = args.integer(kR2Etype, 0);
        p.pscrn = args.integer(kR2Pscrn, 2);
        p.fapprox = args.integer(kR2Fapprox, 15);
        // Tested ahead of default_weights(), so that a value out of range is reported before the
        // weights are asked for.
        check_filter_params(p);

        auto filter = std::make_unique<Rpow2Filter>();
        filter->setup = make_filter_setup(*default_weights(), p);
        filter->rfactor = rfactor;
        // Estimated from the source size and the number of doublings; the resize is not part of
        // the figure.
        filter->plane_work = plane_step_work(vi.width, vi.height, doubling_steps(rfactor));
        filter->info = vi;
        filter->info.width = static_cast<int32_t>(big_w);
        filter->info.height = static_cast<int32_t>(big_h);
        const std::string cshift = args.string(kR2Cshift);
        // Without fwidth and fheight the enlarged size is kept, so that cshift alone corrects the
        // position without scaling.
        const int fwidth = args.integer(kR2Fwidth, static_cast<int>(big_w));
        const int fheight = args.integer(kR2Fheight, static_cast<int>(big_h));
        if (!cshift.empty()) {
            // An empty result means that the resize cannot run inside the filter; call_resizer
            // then does it further down.
            filter->resize = plan_centring_resize(
                cshift, args.real(kR2Ep0), args.real(kR2Ep1), static_cast<int>(big_w),
                static_cast<int>(big_h), rpow2_centre_shift(rfactor), fwidth, fheight,
                vi.pixel_type == SKL_PIXEL_RGB24 || vi.pixel_type == SKL_PIXEL_RGB32);
            // Has to happen before the clip is created, because the engine is given this size and
            // rpow2_get_frame allocates its output from it.
            if (filter->resize) {
                filter->info.width = fwidth;
                filter->info.height = fheight;
            }
        }
        // Read now, because the filter is moved away in the next statement.
        const bool resized_here = filter->resize.has_value();
        SklClip* enlarged = create_filter_clip<Rpow2Filter, &rpow2_get_frame>(
            host, std::move(filter), args.clip(kR2Clip), "nnedi3_rpow2");

        SklClip* out = enlarged;
        // On both outcomes this function gives up its own reference to the enlarged clip. After
        // success the script receives the resizer's clip instead.
        if (!cshift.empty() && !resized_here) {
            try {
                out = call_resizer(host, cshift, enlarged, vi, rfactor, fwidth, fheight,
                                   args.real(kR2Ep0), args.real(kR2Ep1));
            } catch (...) {
                host->clip_release(enlarged);
                throw;
            }
            host->clip_release(enlarged);
        }
        result->type = SKL_VALUE_CLIP;
        result->u.clip = out;
        return 0;
    } catch (const std::exception& e) {
        write_error(error, size, e.what());
        return 1;
    }
}

// ---- nnedi3 ----------------------------------------------------------------------------------

struct DeinterlaceFilter : FilterBase {
    int field = 0; // 0/1 same rate; 2/3 double rate
    // Doubles the height: every source line is kept and the lines between are made, rather than
    // one field being replaced.
    bool dh = false;
    // Indexed like the channel views, with room for the four channels of RGB32. A false entry
    // makes the plane a plain copy.
    bool process[4] = {true, true, true, true};
};

SklFrame* nnedi3_get_frame(void* instance, int32_t n, SklHost* host, char* error, size_t size) {
    auto* f = static_cast<DeinterlaceFilter*>(instance);
    try {
        const bool double_rate = f->field >= 2;
        // At double rate two output frames share a source frame and use opposite fields. With
        // field 3, frame 6 reads source frame 3 with field 1, and frame 7 reads it with field 0.
        const int source_frame = double_rate ? n / 2 : n;
        const int field = double_rate ? ((f->field - 2) ^ (n & 1)) : f->field;
        FrameGuard src{host, host->clip_get_frame(host, f->child, source_frame, error, size)};
        if (!src.frame) {
            return nullptr;
        }
        FrameGuard dst{host, host->frame_new(host, f->info.width, f->info.height,
                                             f->info.pixel_type, error, size)};
        if (!dst.frame) {
            return nullptr;
        }
        const auto in = channel_views(*src.frame);
        const auto out = channel_views(*dst.frame);
        WorkReporter reporter(host, f->self, f->declared_work, f->plane_work,
                              static_cast<int>(in.size()));
        const Parallelism par = reporter.parallelism();
        // finish_plane sits in the loop header so that the continue below cannot skip it.
        for (size_t c = 0; c < in.size(); ++c, reporter.finish_plane()) {
            ConstPlaneView lines = in[c];
            if (!f->dh) {
                // The kept field: every other line, starting at the top for field 1.
                lines.data += (1 - field) * lines.stride;
                // Doubled only after the offset above, which counts in single rows. With field 0
                // and 480 lines, the view starts at row 1 and covers the 240 rows 1, 3 and so on
                // to 479.
                lines.stride *= 2;
                lines.height /= 2;
            }
            if (f->process[c]) {
                double_plane(lines, out[c], Direction::Vertical, field, f->setup, par,
                             reporter.counters());
                continue;
            }
            for (int y = 0; y < out[c].height; ++y) {
                const int from = f->dh ? y / 2 : y;
                for (int x = 0; x < out[c].width; ++x) {
                    out[c].at(x, y) = in[c].at(x, from);
                }
            }
        }
        return dst.take();
    } catch (const std::exception& e) {
        write_error(error, size, e.what());
        return nullptr;
    }
}

// Positions in the values array; the order has to match kNnedi3Params, where the clip is 0, field
// 1 and fapprox 13.
enum Nnedi3Param {
    kNClip,
    kNField,
    kNDh,
    kNY,
    kNU,
    kNV,
    kNNsize,
    kNNns,
    kNQual,
    kNEtype,
    kNPscrn,
    kNThreads,
    kNOpt,
    kNFapprox,
};
constexpr const char* kNnedi3Params = "c[field]i[dh]b[Y]b[U]b[V]b[nsize]i[nns]i[qual]i[etype]i"
                                      "[pscrn]i[threads]i[opt]i[fapprox]i";

// Settles field and dh first, because the output height, frame count and work estimate all follow
// from them. Returns 0 with a clip in result, or 1 with a message in error.
int create_nnedi3(const SklValue* values, int32_t count, void*, SklHost* host, SklValue* result,
                  char* error, size_t size) {
    try {
        const Args args(values, count);
        const SklVideoInfo vi = *host->clip_info(args.clip(kNClip));
        check_format(vi, "nnedi3");
        int field = args.integer(kNField, -1);
        const bool dh = args.boolean(kNDh, false);
        if (field < -2 || field > 3) {
            throw Nnedi3Error("nnedi3: field must be between -2 and 3 (got " +
                              std::to_string(field) + ")");
        }
        // This also refuses -2, which would turn into the double-rate value 2 below.
        if (dh && (field < -1 || field > 1)) {
            throw Nnedi3Error("nnedi3: field must be -1, 0 or 1 when dh=true");
        }
        // Clips carry no field order here; like a frame server's default, bottom field first.
        if (field == -1) {
            field = 0;
        } else if (field == -2) {
            // Double rate beginning with field 0, the counterpart of what -1 means at single rate.
            field = 2;
        }
        // The picture is split into two fields of equal height. With dh no line is dropped, so an
        // odd height is accepted.
        if (!dh && vi.height % 2 != 0) {
            throw Nnedi3Error("nnedi3: height must be even when dh=false");
        }
        FilterParams p;
        p.nsize = args.integer(kNNsize, 6);
        p.nns = args.integer(kNNns, 1);
        p.qual = args.integer(kNQual, 1);
        p.etype = args.integer(kNEtype, 0);
        p.pscrn = args.integer(kNPscrn, 2);
        p.fapprox = args.integer(kNFapprox, 15);
        check_filter_params(p);

        auto filter = std::make_unique<DeinterlaceFilter>();
        filter->setup = make_filter_setup(*default_weights(), p);
        filter->field = field;
        filter->dh = dh;
        // The Y, U and V switches are not read for RGB, whose channels are all processed. For Y8
        // only the first entry matters, as there is a single plane.
        if (vi.pixel_type == SKL_PIXEL_Y8 || vi.pixel_type == SKL_PIXEL_YV24) {
            filter->process[0] = args.boolean(kNY, true);
            filter->process[1] = args.boolean(kNU, true);
            filter->process[2] = args.boolean(kNV, true);
        }
        filter->info = vi;
        if (dh) {
            filter->info.height = vi.height * 2;
        }
        if (field >= 2) {
            // Count and rate are doubled together, so the clip keeps its duration: 100 frames at
            // 25 per second become 200 at 50.
            filter->info.frame_count = vi.frame_count * 2;
            filter->info.fps_numerator = vi.fps_numerator * 2;
        }
        // One pass a plane, making half of the output lines.
        filter->plane_work = estimated_work(static_cast<std::uint64_t>(filter->info.width) *
                                                static_cast<std::uint64_t>(filter->info.height / 2),
                                            kFirstStepPredictedPercent);
        result->type = SKL_VALUE_CLIP;
        result->u.clip = create_filter_clip<DeinterlaceFilter, &nnedi3_get_frame>(
            host, std::move(filter), args.clip(kNClip), "nnedi3");
        return 0;
    } catch (const std::exception& e) {
        write_error(error, size, e.what());
        return 1;
    }
}

} // namespace
} // namespace skalora::nnedi3

SKALORA_PLUGIN_DECLARE_API_VERSION

extern "C" SKALORA_PLUGIN_EXPORT int skalora_plugin_init(SklHost* host, char* error,
                                                         size_t error_size) {
    using namespace skalora::nnedi3;
    // The order matters: the pointer is tested before it is read, and the version before the size.
    // The size must reach to the end of clip_report_work, so that every member up to it can be
    // read.
    if (!host || host->api_version != SKALORA_PLUGIN_API_VERSION ||
        host->struct_size < offsetof(SklHost, clip_report_work) + sizeof host->clip_report_work) {
        write_error(error, error_size,
                    "nnedi3: the script engine's plug-in interface is not "
                    "the one this plug-in was built for");
        return 1;
    }
    // A non-zero result means refusal. If the first registration fails, the second is not
    // attempted.
    if (host->register_function(host, "nnedi3", kNnedi3Params, &create_nnedi3, nullptr) != 0 ||
        host->register_function(host, "nnedi3_rpow2", kRpow2Params, &create_rpow2, nullptr) != 0) {
        write_error(error, error_size, "nnedi3: the engine refused to register the functions");
        return 1;
    }
    return 0;
}
