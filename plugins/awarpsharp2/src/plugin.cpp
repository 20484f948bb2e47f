// data/aWarpSharp.so: hands aWarpSharp2 and its stage functions aSobel, aBlur and aWarp to the
// script engine through the plug-in C interface.
#include "skalora/awarpsharp2/awarpsharp2.h"
#include "skalora/plugin_api.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace skalora::awarp {
namespace {

// The message, cut to the host's buffer and ended by a zero; a plain copy, as there is nothing
// to format.
void WriteError(char* error, size_t error_size, const std::string& message) {
    if (error != nullptr && error_size > 0) {
        // One byte is kept for the terminator: ten characters going into a buffer of 8 leave 7
        // characters and a zero at index 7. The size test above keeps the subtraction from
        // wrapping.
        const size_t length = std::min(message.size(), error_size - 1);
        message.copy(error, length);
        error[length] = '\0';
    }
}

// The host's thread pool behind the core's ParallelFor. Exceptions must not cross the C
// interface, so the first one is carried over and rethrown on the calling thread.
ParallelFor HostParallelFor(SklHost* host) {
    if (host->parallel_for == nullptr) {
        return SerialFor();
    }
    return [host](int32_t count, const RangeBody& body) {
        // The context lives on this stack frame, so the host's call must not return before every
        // band has ended.
        struct Context {
            const RangeBody* body;
            std::mutex mutex;
            std::exception_ptr failure;
        } context{&body, {}, nullptr};
        // The callback captures nothing, because only such a lambda converts to a plain C function
        // pointer; body, mutex and failure all travel through the raw pointer.
        host->parallel_for(
            host, count,
            [](void* raw, int32_t begin, int32_t end) {
                auto* ctx = static_cast<Context*>(raw);
                try {
                    (*ctx->body)(begin, end);
                } catch (...) {
                    // Bands on different threads may fail at the same time; the lock makes the
                    // test and the store one step, and later failures are dropped.
                    const std::lock_guard lock(ctx->mutex);
                    if (!ctx->failure) {
                        ctx->failure = std::current_exception();
                    }
                }
            },
            &context);
        // No lock is needed here, as the bands are done. For a frame, the rethrown exception ends
        // in the handlers of GetFrame.
        if (context.failure) {
            std::rethrow_exception(context.failure);
        }
    };
}

// Progress: the work of one stage pass (one parallel_for call) over one pixel, in the engine's
// work units (about one nanosecond of one core). Measured in CPU time on one Zen 5 thread with
// the window's settings (thresh=128, blur=2, type=0, chroma=4: six passes, 15 to 22 a pixel).
constexpr uint64_t kWorkPerPixelAndPass = 3;

// Reports each band's share of a pass's work to the clip as the band finishes.
ParallelFor ReportingParallelFor(ParallelFor inner, SklHost* host, SklClip* clip,
                                 uint64_t work_per_pass) {
    if (host->clip_report_work == nullptr) { // hosts made for tests may track no progress
        return inner;
    }
    return [inner = std::move(inner), host, clip, work_per_pass](int32_t count,
                                                                 const RangeBody& body) {
        inner(count, [&](int32_t begin, int32_t end) {
            body(begin, end);
            // Both ends are scaled and rounded down before the subtraction, so neighbouring bands
            // agree on their border and the shares add up to exactly work_per_pass. With 100 units
            // over 3 rows, one-row bands report 33, 33 and 34. A band that throws reports nothing.
            host->clip_report_work(host, clip,
                                   work_per_pass * static_cast<uint64_t>(end) / count -
                                       work_per_pass * static_cast<uint64_t>(begin) / count);
        });
    };
}

// Copies pointers, not samples: the frame must stay held for as long as the picture is used.
Picture PictureOf(const SklFrame& frame) {
    Picture p;
    p.width = frame.width;
    p.height = frame.height;
    p.plane_count = frame.plane_count;
    // The second bound keeps the writes inside the three-element arrays.
    for (int i = 0; i < frame.plane_count && i < 3; ++i) {
        p.data[i] = frame.data[i];
        p.stride[i] = frame.stride[i];
    }
    return p;
}

// A Picture has one width and height for all its planes, so formats with smaller chroma planes
// cannot be described by it.
bool IsSupportedFormat(int32_t pixel_type) {
    return pixel_type == SKL_PIXEL_YV24 || pixel_type == SKL_PIXEL_Y8;
}

// A value of another type counts as absent, which leaves the choice of a default to the Resolve
// functions.
std::optional<int64_t> IntArg(const SklValue& v) {
    if (v.type == SKL_VALUE_INT) {
        return v.u.integer;
    }
    return std::nullopt;
}

std::optional<std::string> StringArg(const SklValue& v) {
    if (v.type == SKL_VALUE_STRING && v.u.string != nullptr) {
        return std::string(v.u.string);
    }
    return std::nullopt;
}

using AnyParams = std::variant<WarpSharpParams, SobelParams, BlurParams, WarpParams>;

// The state of one filter call in a script. Create fills it in, self and work_per_pass last
// because they follow the creation of the clip; GetFrame only reads it. The alternative held in
// params decides which filter runs.
struct FilterInstance {
    // Points into the static kSignatures table, so it is not freed.
    const char* name;
    SklClip* clip;
    SklClip* edges; // aWarp only
    int32_t edges_frame_count;
    AnyParams params;
    SklClip* self = nullptr;    // the clip that owns this instance
    uint64_t work_per_pass = 0; // of one frame
};

// Frames handed out by the host, released on every path out.
class FrameHolder {
public:
    FrameHolder(SklHost* host, SklFrame* frame) : host_(host), frame_(frame) {}
    FrameHolder(const FrameHolder&) = delete;
    FrameHolder& operator=(const FrameHolder&) = delete;
    ~FrameHolder() {
        if (frame_ != nullptr) {
            host_->frame_release(host_, frame_);
        }
    }
    SklFrame* get() const { return frame_; }
    // Gives the frame up to the caller; the destructor then finds null and releases nothing.
    SklFrame* release() { return std::exchange(frame_, nullptr); }

private:
    SklHost* host_;
    SklFrame* frame_;
};

// Picks the filter by the parameter type. `edges` is dereferenced for WarpParams only; the other
// filters ignore it.
void Process(const FilterInstance& f, const Picture& src, const Picture* edges, const Picture& dst,
             const Exec& exec) {
    std::visit(
        [&](const auto& p) {
            using P = std::decay_t<decltype(p)>;
            // The branches must be resolved at compile time, since each filter accepts only its
            // own parameter type.
            if constexpr (std::is_same_v<P, WarpSharpParams>) {
                WarpSharp(src, dst, p, exec);
            } else if constexpr (std::is_same_v<P, SobelParams>) {
                Sobel(src, dst, p, exec);
            } else if constexpr (std::is_same_v<P, BlurParams>) {
                Blur(src, dst, p, exec);
            } else {
                WarpWithEdges(src, *edges, dst, p, exec);
            }
        },
        f.params);
}

// Produces frame n: fetches the source frame and, for aWarp, the edge frame, allocates the output
// and runs the filter into it. Null means failure; the holders then release whatever had been
// obtained.
SklFrame* GetFrame(void* instance, int32_t n, SklHost* host, char* error, size_t error_size) {
    const auto& f = *static_cast<const FilterInstance*>(instance);
    FrameHolder src(host, host->clip_get_frame(host, f.clip, n, error, error_size));
    // The host was given the same error buffer, so no message is added here.
    if (src.get() == nullptr) {
        return nullptr;
    }
    SklFrame* edge_frame = nullptr;
    if (f.edges != nullptr) {
        // An edge clip shorter than the source repeats its last frame: with 100 edge frames, n =
        // 120 asks for frame 99.
        edge_frame = host->clip_get_frame(host, f.edges, std::min(n, f.edges_frame_count - 1),
                                          error, error_size);
        if (edge_frame == nullptr) {
            return nullptr;
        }
    }
    const FrameHolder edges(host, edge_frame);
    const SklFrame& s = *src.get();
    // Create compared the clips, but the warp reads the mask with the source's dimensions, so each
    // frame actually delivered has to match as well.
    if (edge_frame != nullptr && (edge_frame->width != s.width || edge_frame->height != s.height ||
                                  edge_frame->plane_count != s.plane_count)) {
        WriteError(error, error_size,
                   std::string(f.name) + ": the edge frame differs in size from the frame");
        return nullptr;
    }
    FrameHolder dst(host,
                    host->frame_new(host, s.width, s.height, s.pixel_type, error, error_size));
    if (dst.get() == nullptr) {
        return nullptr;
    }
    try {
        const Picture edge_picture = edges.get() != nullptr ? PictureOf(*edges.get()) : Picture{};
        // The reporting wrapper goes around the host's pool, so each band reports from the thread
        // that ran it, on behalf of the clip that owns this instance.
        Process(f, PictureOf(s), &edge_picture, PictureOf(*dst.get()),
                Exec{ReportingParallelFor(HostParallelFor(host), host, f.self, f.work_per_pass),
                     KernelChoice::Fast});
    } catch (const std::bad_alloc&) {
        // This handler must come before the general one, as std::bad_alloc derives from
        // std::exception. The mask plane of aWarpSharp2 is one allocation that can end here.
        WriteError(error, error_size,
                   std::string(f.name) + ": not enough memory for a " + std::to_string(s.width) +
                       "x" + std::to_string(s.height) + " picture");
        return nullptr;
    } catch (const std::exception& e) {
        WriteError(error, error_size, std::string(f.name) + ": " + e.what());
        return nullptr;
    }
    // Ownership of the output passes to the host; the source and edge frames are released on
    // return.
    return dst.release();
}

// Gives back the references Create took and frees the instance. `self` is not released, because
// that clip owns the instance rather than the reverse.
void Destroy(void* instance, SklHost* host) {
    auto* f = static_cast<FilterInstance*>(instance);
    host->clip_release(f->clip);
    if (f->edges != nullptr) {
        host->clip_release(f->edges);
    }
    delete f;
}

const SklFilterMethods kMethods{GetFrame, Destroy};

// The passes (parallel_for calls) of one frame: the stages run depend on the parameters only, so
// a run on a 1x1 picture that skips every body counts them.
uint64_t PassesPerFrame(const FilterInstance& f, int32_t plane_count) {
    uint8_t samples[3] = {};
    Picture one;
    // A height of 1 also keeps WarpSharp off its shortcut for flat luma, which needs two rows, so
    // the mask passes are counted. A real frame with flat luma runs fewer passes than this.
    one.width = one.height = 1;
    one.plane_count = plane_count;
    for (int i = 0; i < 3; ++i) {
        one.data[i] = samples + i;
        one.stride[i] = 1;
    }
    uint64_t passes = 0;
    try {
        // One picture can serve as source, edges and output, although the filters otherwise forbid
        // overlap, because no body runs and no sample is touched.
        Process(f, one, &one, one,
                Exec{[&passes](int32_t, const RangeBody&) { ++passes; },
                     KernelChoice::ScalarReference});
    } catch (const std::exception&) {
        // Counting is only for progress; a frame that reports too little is made up at its end.
    }
    // At least one pass, even when counting failed before the first.
    return std::max<uint64_t>(passes, 1);
}

// One script function as registered. Its address travels as user_data, which lets a single Create
// serve all of them.
struct Signature {
    const char* name;
    const char* params;
    AnyParams (*resolve)(const SklValue* args, bool greyscale);
    bool takes_edges;
};

// Indices follow the order in the parameter string: a[0] is the clip, so thresh is a[1] and cplace
// a[7].
AnyParams ResolveWarpSharpArgs(const SklValue* a, bool greyscale) {
    WarpSharpArgs args{IntArg(a[1]), IntArg(a[2]), IntArg(a[3]),   IntArg(a[4]),
                       IntArg(a[5]), IntArg(a[6]), StringArg(a[7])};
    return ResolveWarpSharp(args, greyscale);
}
AnyParams ResolveSobelArgs(const SklValue* a, bool greyscale) {
    return ResolveSobel({IntArg(a[1]), IntArg(a[2])}, greyscale);
}
AnyParams ResolveBlurArgs(const SklValue* a, bool greyscale) {
    return ResolveBlur({IntArg(a[1]), IntArg(a[2]), IntArg(a[3])}, greyscale);
}
// a[1] is the edge clip here, so the numbers start at a[2].
AnyParams ResolveWarpArgs(const SklValue* a, bool greyscale) {
    return ResolveWarp({IntArg(a[2]), IntArg(a[3]), IntArg(a[4]), StringArg(a[5])}, greyscale);
}

const Signature kSignatures[] = {
    {"aWarpSharp2", "c[thresh]i[blur]i[type]i[depth]i[chroma]i[depthC]i[cplace]s",
     ResolveWarpSharpArgs, false},
    {"aSobel", "c[thresh]i[chroma]i", ResolveSobelArgs, false},
    {"aBlur", "c[blur]i[type]i[chroma]i", ResolveBlurArgs, false},
    {"aWarp", "cc[depth]i[chroma]i[depthC]i[cplace]s", ResolveWarpArgs, true},
};

// The most parameters any of the functions declares.
constexpr int32_t kMaxParams = 8;

// Checks the clips, resolves the parameters, takes references and wraps the instance in a new
// clip. Returns 0 with the clip in `result`, or 1 with a message in `error`.
int Create(const SklValue* given, int32_t arg_count, void* user_data, SklHost* host,
           SklValue* result, char* error, size_t error_size) {
    const auto& sig = *static_cast<const Signature*>(user_data);
    // Parameters the host leaves out count as not given.
    SklValue args[kMaxParams] = {};
    // The clamp keeps the copy inside the array: a negative count copies nothing, and values
    // beyond the eighth are ignored.
    std::copy_n(given, std::clamp(arg_count, 0, kMaxParams), args);
    const std::string name = sig.name;
    const int32_t clip_count = sig.takes_edges ? 2 : 1;
    if (arg_count < clip_count || args[0].type != SKL_VALUE_CLIP ||
        (sig.takes_edges && args[1].type != SKL_VALUE_CLIP)) {
        WriteError(error, error_size, name + ": a clip is required");
        return 1;
    }
    // This copy also describes the new clip, which therefore has the size, format and frame count
    // of the first argument.
    const SklVideoInfo info = *host->clip_info(args[0].u.clip);
    if (!IsSupportedFormat(info.pixel_type)) {
        WriteError(error, error_size,
                   name + ": the clip must be planar YUV 4:4:4 (YV24) or greyscale (Y8)");
        return 1;
    }
    if (sig.takes_edges) {
        const SklVideoInfo& e = *host->clip_info(args[1].u.clip);
        // Frame counts may differ, as GetFrame repeats the last edge frame.
        if (e.width != info.width || e.height != info.height || e.pixel_type != info.pixel_type) {
            WriteError(error, error_size,
                       name + ": the edge clip must have the same size and format as the clip");
            return 1;
        }
    }
    auto* instance =
        new (std::nothrow) FilterInstance{sig.name, args[0].u.clip, nullptr, 0, {}, nullptr, 0};
    if (instance == nullptr) {
        WriteError(error, error_size, name + ": not enough memory");
        return 1;
    }
    try {
        instance->params = sig.resolve(args, info.pixel_type == SKL_PIXEL_Y8);
    } catch (const std::exception& e) {
        WriteError(error, error_size, e.what());
        // A plain delete, not Destroy: no clip reference has been taken yet, so there is none to
        // give back.
        delete instance;
        return 1;
    }
    host->clip_retain(instance->clip);
    if (sig.takes_edges) {
        instance->edges = args[1].u.clip;
        instance->edges_frame_count = host->clip_info(instance->edges)->frame_count;
        host->clip_retain(instance->edges);
    }
    SklClip* clip = host->clip_create(host, &info, &kMethods, instance);
    if (clip == nullptr) {
        // Both references are held by now, so Destroy is the right way to undo them.
        Destroy(instance, host);
        WriteError(error, error_size, name + ": the engine could not create the clip");
        return 1;
    }
    const uint64_t pixels = static_cast<uint64_t>(info.width) * static_cast<uint64_t>(info.height);
    const uint64_t passes = PassesPerFrame(*instance, info.pixel_type == SKL_PIXEL_Y8 ? 1 : 3);
    instance->self = clip;
    // For 1920x1080 this is 2,073,600 pixels * 3 = 6,220,800 units a pass; six passes declare
    // 37,324,800 units for each frame.
    instance->work_per_pass = pixels * kWorkPerPixelAndPass;
    if (host->clip_declare_work != nullptr) {
        host->clip_declare_work(
            host, clip, instance->work_per_pass * passes * static_cast<uint64_t>(info.frame_count));
    }
    result->type = SKL_VALUE_CLIP;
    result->u.clip = clip;
    return 0;
}

} // namespace
} // namespace skalora::awarp

SKALORA_PLUGIN_DECLARE_API_VERSION

extern "C" SKALORA_PLUGIN_EXPORT int skalora_plugin_init(SklHost* host, char* error,
                                                         size_t error_size) {
    using namespace skalora::awarp;
    // The order matters: struct_size is read only once the version fits. The table must reach
    // through clip_report_work, because the later null tests on optional entries read those
    // fields.
    if (host == nullptr || host->api_version != SKALORA_PLUGIN_API_VERSION ||
        host->struct_size < offsetof(SklHost, clip_report_work) + sizeof(host->clip_report_work)) {
        WriteError(error, error_size,
                   "aWarpSharp: this plug-in needs engine interface version " +
                       std::to_string(SKALORA_PLUGIN_API_VERSION));
        return 1;
    }
    for (const Signature& sig : kSignatures) {
        // The host takes user data as a non-const pointer; Create turns it back into a const
        // Signature and never writes to it.
        if (host->register_function(host, sig.name, sig.params, Create,
                                    const_cast<Signature*>(&sig)) != 0) {
            WriteError(error, error_size,
                       std::string("aWarpSharp: could not register ") + sig.name);
            return 1;
        }
    }
    return 0;
}
