// A small stand-in for the script engine: just enough of SklHost to load data/aWarpSharp.so,
// call its functions and pull frames, with counters that show leaked frames and clips.
#pragma once

#include "skalora/plugin_api.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <dlfcn.h>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// Plays the script engine for a plug-in under test. The FakeHost constructor fills a table of
// callbacks; Load opens the library and passes it that table, the plug-in registers its functions
// in `functions`, and Call runs one of them to get a clip. Pulling a frame from that clip goes to
// the filter's own get_frame, or copies the stored frame of a source clip. Release the plug-in's
// clips before the FakeHost goes, because its destructor unloads the code that their destroy
// needs.
struct SklClip {
    std::atomic<int> refs{1};
    SklVideoInfo info{};
    const SklFilterMethods* methods = nullptr;
    void* instance = nullptr;
    SklFrame* source = nullptr; // a source clip hands out copies of this frame
    SklHost* host = nullptr;
};

namespace skalora::awarp::testing {

struct RegisteredFunction {
    std::string params;
    SklCreateFunction create;
    void* user_data;
};

struct FakeFrame : SklFrame {
    std::vector<uint8_t> storage;
};

class FakeHost {
public:
    FakeHost() {
        host_.api_version = SKALORA_PLUGIN_API_VERSION;
        host_.struct_size = sizeof(SklHost);
        host_.register_function = [](SklHost* h, const char* name, const char* params,
                                     SklCreateFunction create, void* user_data) {
            Of(h).functions[name] = {params, create, user_data};
            return 0;
        };
        host_.clip_info = [](const SklClip* c) { return &c->info; };
        host_.clip_get_frame = [](SklHost* h, SklClip* c, int32_t n, char* error,
                                  size_t error_size) -> SklFrame* {
            // The frame number plays no part for a source clip. The caller gets a fresh copy to
            // release, so writing into it cannot change what later calls return.
            if (c->source != nullptr) {
                return Of(h).Copy(*c->source);
            }
            return c->methods->get_frame(c->instance, n, h, error, error_size);
        };
        host_.clip_retain = [](SklClip* c) { ++c->refs; };
        host_.clip_release = [](SklClip* c) { Release(c); };
        host_.clip_create = [](SklHost* h, const SklVideoInfo* info,
                               const SklFilterMethods* methods, void* instance) {
            auto* c = new SklClip;
            c->info = *info;
            c->methods = methods;
            c->instance = instance;
            c->source = nullptr;
            c->host = h;
            ++live_clips;
            return c;
        };
        host_.frame_new = [](SklHost* h, int32_t w, int32_t height, int32_t type, char* error,
                             size_t error_size) -> SklFrame* {
            // Only this callback honours the switch: NewFrame and the copies handed out by source
            // clips still succeed, so a test can fail a filter's own allocation while its input
            // arrives.
            if (Of(h).fail_allocations) {
                std::snprintf(error, error_size, "out of memory (test)");
                return nullptr;
            }
            return Of(h).NewFrame(w, height, type);
        };
        host_.frame_release = [](SklHost* h, SklFrame* f) {
            --Of(h).live_frames;
            delete static_cast<FakeFrame*>(f);
        };
        host_.invoke = [](SklHost*, const char*, const SklValue*, const char* const*, int32_t,
                          SklValue*, char* error, size_t error_size) {
            std::snprintf(error, error_size, "not available in the test host");
            return 1;
        };
        host_.parallel_for = [](SklHost*, int32_t count, void (*body)(void*, int32_t, int32_t),
                                void* context) {
            // Three uneven ranges on three threads, so that ranges really run at once.
            const int32_t cut1 = count / 4;
            // A count of 10 gives 0..2, 2..5 and 5..10. A count of 1 makes both cuts 0, so the two
            // threads get empty ranges and the caller does 0..1; a body must cope with begin equal
            // to end.
            const int32_t cut2 = count / 2;
            std::thread a([&] { body(context, 0, cut1); });
            std::thread b([&] { body(context, cut1, cut2); });
            body(context, cut2, count);
            // Both joins come before the return because the threads use `body` and `context` by
            // reference, and the context may live on the caller's stack.
            a.join();
            b.join();
        };
        host_.thread_count = [](SklHost*) { return 3; };
        host_.clip_declare_work = [](SklHost*, SklClip*, uint64_t) {};
        host_.clip_report_work = [](SklHost*, SklClip*, uint64_t) {};
    }

    ~FakeHost() {
        if (library_ != nullptr) {
            dlclose(library_);
        }
    }

    SklHost* host() { return &wrapped_.host; }

    // Loads the plug-in and runs its entry point; returns the plug-in's error text or "".
    std::string Load(const std::string& path, uint32_t api_version = SKALORA_PLUGIN_API_VERSION) {
        library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (library_ == nullptr) {
            return std::string("dlopen: ") + dlerror();
        }
        auto init = reinterpret_cast<SklPluginInit>(dlsym(library_, SKALORA_PLUGIN_ENTRY_NAME));
        if (init == nullptr) {
            return "no entry point";
        }
        // Only the entry point sees the requested version, which lets a test offer a different
        // one; the real version is back before any later call.
        host_.api_version = api_version;
        char error[512] = "";
        const int rc = init(&host_, error, sizeof error);
        host_.api_version = SKALORA_PLUGIN_API_VERSION;
        return rc == 0 ? "" : (error[0] != 0 ? error : "failed without a message");
    }

    SklFrame* NewFrame(int32_t w, int32_t h, int32_t type) {
        auto* f = new FakeFrame;
        f->width = w;
        f->height = h;
        f->pixel_type = type;
        const int32_t bytes_per_pixel =
            type == SKL_PIXEL_RGB24
                ? 3
                : (type == SKL_PIXEL_RGB32 ? 4 : (type == SKL_PIXEL_YUY2 ? 2 : 1));
        f->plane_count = type == SKL_PIXEL_YV24 ? 3 : 1;
        // Leaves 32 to 63 spare bytes after every row and keeps the stride a multiple of 32: a row
        // of 37 bytes gives 100 / 32 * 32 = 96.
        const ptrdiff_t stride = (w * bytes_per_pixel + 63) / 32 * 32;
        // The 0xCD fill makes samples a filter did not write stand out from plain zeros. The 64
        // extra bytes cover the 16 skipped before the first plane and leave 48 behind the last.
        f->storage.assign(static_cast<size_t>(stride) * h * f->plane_count + 64, 0xCD);
        for (int p = 0; p < 3; ++p) {
            f->data[p] = p < f->plane_count ? f->storage.data() + 16 + p * stride * h : nullptr;
            f->stride[p] = p < f->plane_count ? stride : 0;
            f->row_bytes[p] = p < f->plane_count ? w * bytes_per_pixel : 0;
            f->plane_height[p] = p < f->plane_count ? h : 0;
        }
        f->host_private = nullptr;
        ++live_frames;
        return f;
    }

    SklFrame* Copy(const SklFrame& from) {
        SklFrame* f = NewFrame(from.width, from.height, from.pixel_type);
        // Strides may differ, so rows are copied singly and only their visible bytes; the copy's
        // padding stays 0xCD. One height serves all planes because NewFrame gives every present
        // plane the full height.
        for (int p = 0; p < f->plane_count; ++p) {
            for (int32_t y = 0; y < f->height; ++y) {
                std::memcpy(f->data[p] + y * f->stride[p], from.data[p] + y * from.stride[p],
                            f->row_bytes[p]);
            }
        }
        return f;
    }

    // A one-frame clip showing `frame`, which the clip takes over.
    SklClip* SourceClip(SklFrame* frame) {
        auto* c = new SklClip;
        c->info = {frame->width, frame->height, frame->pixel_type, 1, 25, 1};
        c->source = frame;
        c->host = host();
        ++live_clips;
        --live_frames; // owned by the clip from now on
        return c;
    }

    // Calls a registered function; returns "" and the clip, or the error text.
    std::string Call(const std::string& name, std::vector<SklValue> args, SklClip** out) {
        const auto it = functions.find(name);
        if (it == functions.end()) {
            return "unknown function " + name;
        }
        SklValue result{};
        char error[512] = "";
        const int rc =
            it->second.create(args.data(), static_cast<int32_t>(args.size()), it->second.user_data,
                              &host_, &result, error, sizeof error);
        if (rc != 0) {
            return error[0] != 0 ? error : "failed without a message";
        }
        *out = result.u.clip;
        return "";
    }

    static void Release(SklClip* c) {
        if (--c->refs > 0) {
            return;
        }
        // Source clips have no methods. A filter's destroy runs while the clip still exists and
        // may release its input clips through the host, which re-enters this function.
        if (c->methods != nullptr) {
            c->methods->destroy(c->instance, c->host);
        }
        // SourceClip already took this frame out of live_frames, so it is deleted without
        // counting. The cast lets the storage vector be freed too; filter clips hold null here,
        // which delete ignores.
        delete static_cast<FakeFrame*>(c->source);
        --live_clips;
        delete c;
    }

    // Static because clip_release receives no host, so the count covers the clips of every
    // FakeHost in the process.
    static inline std::atomic<int> live_clips{0};

    std::map<std::string, RegisteredFunction> functions;
    std::atomic<int> live_frames{0};
    bool fail_allocations = false;

private:
    // The plug-in sees only the SklHost; the owner pointer right behind it leads back here.
    struct HostWithOwner {
        SklHost host;
        FakeHost* owner;
    };
    // Works only for the SklHost inside a HostWithOwner, and only while `host` is its first
    // member, since both then share one address.
    static FakeHost& Of(SklHost* h) { return *reinterpret_cast<HostWithOwner*>(h)->owner; }

    HostWithOwner wrapped_{{}, this};
    SklHost& host_ = wrapped_.host;
    void* library_ = nullptr;
};

inline SklValue ClipValue(SklClip* c) {
    SklValue v{};
    v.type = SKL_VALUE_CLIP;
    v.u.clip = c;
    return v;
}
inline SklValue IntValue(int64_t i) {
    SklValue v{};
    v.type = SKL_VALUE_INT;
    v.u.integer = i;
    return v;
}
inline SklValue NoValue() {
    return SklValue{};
}

} // namespace skalora::awarp::testing
