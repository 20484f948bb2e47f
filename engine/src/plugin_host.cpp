#include "plugin_host.h"

#include "clip.h"
#include "environment.h"
#include "script_error.h"
#include "thread_pool.h"

#include <algorithm>
#include <cstring>
#include <dlfcn.h>
#include <mutex>

namespace skalora::engine {

// Cuts the message to fit and always terminates it: with size 8, a text of 10 characters gives 7
// and the NUL. A null buffer or size 0 means the caller wants no message.
void copyMessage(const std::string& message, char* buffer, std::size_t size) {
    if (buffer == nullptr || size == 0)
        return;
    const std::size_t length = std::min(message.size(), size - 1);
    std::memcpy(buffer, message.data(), length);
    buffer[length] = '\0';
}

namespace {

constexpr std::size_t kMessageSize = 2048;

// A clip whose frames come from a plug-in's get_frame.
class PluginClip final : public SklClip {
public:
    // The method table is copied, so the plug-in may discard its own. From here on the clip owns
    // `instance`.
    PluginClip(const SklVideoInfo& info, const SklFilterMethods& methods, void* instance,
               SklHost* host)
        : SklClip(info), methods_(methods), instance_(instance), host_(host) {}
    // destroy is optional. It runs plug-in code, so the library must still be loaded when the last
    // such clip goes.
    ~PluginClip() override {
        if (methods_.destroy != nullptr)
            methods_.destroy(instance_, host_);
    }

protected:
    FramePtr produce(int n) override {
        // On the heap: a frame request passes down a chain of plug-in filters on the stack, and
        // a buffer here would be most of each one's share.
        std::string message(kMessageSize, '\0');
        SklFrame* raw = nullptr;
        {
            // The interface promises plug-ins one get_frame at a time per instance.
            std::lock_guard lock(mutex_);
            raw = methods_.get_frame(instance_, n, host_, message.data(), message.size());
        }
        if (raw == nullptr)
            throw ScriptError(message[0] != '\0' ? message.c_str()
                                                 : "a plug-in filter returned no frame");
        FramePtr frame(raw);
        if (frame->width != info_.width || frame->height != info_.height ||
            frame->pixel_type != info_.pixel_type)
            throw ScriptError("a plug-in filter returned a " + std::to_string(frame->width) + "x" +
                              std::to_string(frame->height) + " " +
                              pixelTypeName(frame->pixel_type) + " frame for a " +
                              std::to_string(info_.width) + "x" + std::to_string(info_.height) +
                              " " + pixelTypeName(info_.pixel_type) + " clip");
        return frame;
    }

private:
    SklFilterMethods methods_;
    void* instance_;
    SklHost* host_;
    std::mutex mutex_;
};

// Takes over the reference that a clip value carries, so it suits results handed to the host, not
// borrowed arguments. A null string becomes an empty one, and an unknown type becomes a value
// without content.
Value fromPluginValue(const SklValue& value) {
    switch (value.type) {
    case SKL_VALUE_CLIP:
        if (value.u.clip == nullptr)
            throw ScriptError("a plug-in function returned an empty clip");
        return Value::ofClip(ClipRef::adopt(value.u.clip));
    case SKL_VALUE_INT:
        return Value::ofInt(value.u.integer);
    case SKL_VALUE_FLOAT:
        return Value::ofFloat(value.u.real);
    case SKL_VALUE_BOOL:
        return Value::ofBool(value.u.boolean != 0);
    case SKL_VALUE_STRING:
        return Value::ofString(value.u.string != nullptr ? value.u.string : "");
    default:
        return Value();
    }
}

// The value as a plug-in sees it; clips are borrowed and strings point into `value`.
SklValue toPluginValue(const Value& value) {
    SklValue out{};
    switch (value.type) {
    case ValueType::Clip:
        out.type = SKL_VALUE_CLIP;
        // No reference is added, so the plug-in must retain the clip if it keeps it beyond the
        // call.
        out.u.clip = value.clip.get();
        break;
    case ValueType::Int:
        out.type = SKL_VALUE_INT;
        out.u.integer = value.integer;
        break;
    case ValueType::Float:
        out.type = SKL_VALUE_FLOAT;
        out.u.real = value.real;
        break;
    case ValueType::Bool:
        out.type = SKL_VALUE_BOOL;
        out.u.boolean = value.boolean ? 1 : 0;
        break;
    case ValueType::String:
        out.type = SKL_VALUE_STRING;
        out.u.string = value.text.c_str();
        break;
    case ValueType::None:
        out.type = SKL_VALUE_NONE;
        break;
    }
    return out;
}

// Returns 0 on success and 1 when the function is refused. The stored lambda runs long after this
// call and keeps the raw `create`, `userData` and `host` pointers, so all three must stay valid
// while the function can be called.
int hostRegisterFunction(SklHost* host, const char* name, const char* params,
                         SklCreateFunction create, void* userData) {
    // Repeated parameters ("+") are for built-ins only: the C call has no place for the extras.
    if (name == nullptr || params == nullptr || create == nullptr || name[0] == '\0' ||
        std::strchr(params, '+') != nullptr)
        return 1;
    try {
        PluginHost& owner = PluginHost::of(host);
        owner.environment().functions().add(
            name, params,
            [create, userData, host](const BoundArguments& args, Environment&) -> Value {
                // These values borrow clips and text from `args`, which outlives the call to
                // create.
                std::vector<SklValue> values;
                values.reserve(args.values.size());
                for (const Value& value : args.values)
                    values.push_back(toPluginValue(value));
                SklValue result{};
                char message[kMessageSize] = "";
                const int status = create(values.data(), static_cast<int32_t>(values.size()),
                                          userData, host, &result, message, sizeof message);
                if (status != 0) {
                    // A plug-in may have stored a clip before it failed. Nobody will adopt that
                    // reference, so it is dropped here.
                    if (result.type == SKL_VALUE_CLIP && result.u.clip != nullptr)
                        result.u.clip->release();
                    throw ScriptError(message[0] != '\0' ? message : "a plug-in function failed");
                }
                return fromPluginValue(result);
            });
        return 0;
    } catch (...) {
        return 1;
    }
}

// The result refers to the clip's own data, so the caller must hold the clip while reading it.
const SklVideoInfo* hostClipInfo(const SklClip* clip) {
    return clip ? &clip->info() : nullptr;
}

SklFrame* hostClipGetFrame(SklHost*, SklClip* clip, int32_t n, char* error, size_t errorSize) {
    if (clip == nullptr) {
        copyMessage("no clip given", error, errorSize);
        return nullptr;
    }
    try {
        // Ownership of the frame passes to the plug-in, which gives it back through frame_release
        // or returns it from its own get_frame.
        return clip->frame(n).release();
    } catch (const std::exception& failure) {
        copyMessage(failure.what(), error, errorSize);
        return nullptr;
    }
}

void hostClipRetain(SklClip* clip) {
    if (clip != nullptr)
        clip->retain();
}

void hostClipRelease(SklClip* clip) {
    if (clip != nullptr)
        clip->release();
}

// On null the plug-in still owns `instance`: no PluginClip was built, so destroy is not called.
// get_frame is the one method that must be present, and a clip needs at least one frame.
SklClip* hostClipCreate(SklHost* host, const SklVideoInfo* info, const SklFilterMethods* methods,
                        void* instance) {
    if (info == nullptr || methods == nullptr || methods->get_frame == nullptr ||
        info->frame_count < 1)
        return nullptr;
    try {
        checkFrameSize("Plug-in clip", info->width, info->height, info->pixel_type);
        return new PluginClip(*info, *methods, instance, host);
    } catch (...) {
        return nullptr;
    }
}

SklFrame* hostFrameNew(SklHost*, int32_t width, int32_t height, int32_t pixelType, char* error,
                       size_t errorSize) {
    try {
        return newFrame(width, height, pixelType).release();
    } catch (const std::exception& failure) {
        copyMessage(failure.what(), error, errorSize);
        return nullptr;
    }
}

void hostFrameRelease(SklHost*, SklFrame* frame) {
    releaseFrame(frame);
}

// Runs an engine function for a plug-in. Returns 0 with `result` filled, or 1 with the reason in
// `error`. `names` may be null, and so may its entries; those arguments are positional.
int hostInvoke(SklHost* host, const char* function, const SklValue* args, const char* const* names,
               int32_t argCount, SklValue* result, char* error, size_t errorSize) {
    try {
        if (function == nullptr || result == nullptr || (argCount > 0 && args == nullptr))
            throw ScriptError("invoke: missing function name, arguments or result");
        std::vector<CallArgument> arguments;
        for (int32_t i = 0; i < argCount; ++i) {
            CallArgument argument;
            if (names != nullptr && names[i] != nullptr)
                argument.name = names[i];
            // Argument clips remain the caller's, so they are shared here. fromPluginValue would
            // adopt them and use up a reference the plug-in still counts on.
            if (args[i].type == SKL_VALUE_CLIP) {
                if (args[i].u.clip == nullptr)
                    throw ScriptError("invoke: argument " + std::to_string(i + 1) + " of " +
                                      function + " is an empty clip");
                argument.value = Value::ofClip(ClipRef::share(args[i].u.clip));
            } else
                argument.value = fromPluginValue(args[i]);
            arguments.push_back(std::move(argument));
        }
        Value value = PluginHost::of(host).environment().invoke(function, arguments);
        *result = toPluginValue(value);
        // toPluginValue only lent the clip, and `value` drops its reference on return. Detaching
        // hands that reference to the caller, who must release it.
        if (value.type == ValueType::Clip)
            result->u.clip = value.clip.detach();
        else if (value.type == ValueType::String)
            // A string result has nowhere to live; the caller gets none.
            result->type = SKL_VALUE_NONE;
        return 0;
    } catch (const std::exception& failure) {
        copyMessage(failure.what(), error, errorSize);
        return 1;
    }
}

// The pool, or nullptr when its threads cannot be started; nothing may throw into C code.
ThreadPool* poolOrNothing() {
    try {
        return &enginePool();
    } catch (...) {
        return nullptr;
    }
}

// Without a pool the body runs once on the calling thread over the whole range, so plug-ins need
// no fallback of their own. A range is given as its begin and the end just past it.
void hostParallelFor(SklHost*, int32_t count, void (*body)(void*, int32_t, int32_t),
                     void* context) {
    ThreadPool* pool = poolOrNothing();
    if (pool == nullptr) {
        if (count > 0)
            body(context, 0, count);
        return;
    }
    pool->parallelFor(count, [&](std::int64_t begin, std::int64_t end) {
        // The casts lose nothing, since both bounds lie within a 32-bit count.
        body(context, static_cast<int32_t>(begin), static_cast<int32_t>(end));
    });
}

int32_t hostThreadCount(SklHost*) {
    ThreadPool* pool = poolOrNothing();
    // One thread matches the fallback in hostParallelFor.
    return pool != nullptr ? pool->threadCount() : 1;
}

void hostClipDeclareWork(SklHost*, SklClip* clip, uint64_t units) {
    if (clip != nullptr)
        clip->declareWork(units);
}

void hostClipReportWork(SklHost*, SklClip* clip, uint64_t units) {
    if (clip != nullptr)
        clip->reportWork(units);
}

// The interface version a plug-in declares; plug-ins from before the declaration are version 1.
std::uint32_t declaredApiVersion(void* handle) {
    // The symbol is a variable, not a function, so dlsym gives the address of the number.
    const auto* declared =
        static_cast<const std::uint32_t*>(dlsym(handle, SKALORA_PLUGIN_VERSION_NAME));
    if (declared == nullptr || *declared < 1)
        return 1;
    // A plug-in newer than the engine gets the engine's highest version, and a declared 0 has
    // already counted as 1.
    return std::min<std::uint32_t>(*declared, SKALORA_PLUGIN_API_VERSION);
}

} // namespace

// Prepares one table per interface version: index 0 holds version 1, index 1 version 2. They
// differ only in the version they report. Each bridge stores the address of this object, and
// plug-ins keep addresses of the tables, so the object must stay where it is.
PluginHost::PluginHost(Environment& environment) : environment_(environment) {
    for (std::size_t i = 0; i < bridges_.size(); ++i) {
        SklHost& host = bridges_[i].host;
        host = SklHost{};
        host.api_version = static_cast<std::uint32_t>(i + 1);
        host.struct_size = sizeof(SklHost);
        host.register_function = hostRegisterFunction;
        host.clip_info = hostClipInfo;
        host.clip_get_frame = hostClipGetFrame;
        host.clip_retain = hostClipRetain;
        host.clip_release = hostClipRelease;
        host.clip_create = hostClipCreate;
        host.frame_new = hostFrameNew;
        host.frame_release = hostFrameRelease;
        host.invoke = hostInvoke;
        host.parallel_for = hostParallelFor;
        host.thread_count = hostThreadCount;
        host.clip_declare_work = hostClipDeclareWork;
        host.clip_report_work = hostClipReportWork;
        bridges_[i].owner = this;
    }
}

SklHost* PluginHost::hostFor(std::uint32_t apiVersion) {
    // Out-of-range versions go to the nearest table: 0 gives version 1.
    const std::uint32_t version = std::clamp<std::uint32_t>(apiVersion, 1, bridges_.size());
    return &bridges_[version - 1].host;
}

// Closes libraries in reverse order of loading. Registered functions and plug-in clips point into
// their code, so none may be called or destroyed after this.
PluginHost::~PluginHost() {
    for (auto it = libraries_.rbegin(); it != libraries_.rend(); ++it)
        dlclose(it->handle);
}

PluginHost& PluginHost::of(SklHost* host) {
    // The cast below works only while the table is the first member of its bridge. The pointer
    // must also be one from hostFor(), not a plug-in's copy of the table.
    static_assert(offsetof(Bridge, host) == 0);
    return *reinterpret_cast<Bridge*>(host)->owner;
}

void PluginHost::load(const std::filesystem::path& file, const std::string& shownName) {
    // Paths that differ only in letter case count as the same library, and loading one again does
    // nothing, so init is not repeated.
    const std::string key = lowercase(file.string());
    for (const auto& library : libraries_)
        if (library.key == key)
            return;
    // A bare name that is no file beside the script goes to the system's library search.
    std::error_code ignored;
    // With no such file beside the script, "foo.so" goes to dlopen as it stands, while
    // "sub/foo.so" keeps its full path, since a name with a slash is not searched for.
    const bool bare = shownName.find_first_of("/\\") == std::string::npos;
    const std::string target =
        bare && !std::filesystem::exists(file, ignored) ? shownName : file.string();
    // Clears an older error, so the text read below belongs to this dlopen.
    dlerror();
    // RTLD_NOW makes unresolved symbols fail here instead of in the middle of a call. RTLD_LOCAL
    // keeps the plug-ins' symbols apart, as they all export the same entry name.
    void* handle = dlopen(target.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = dlerror();
        throw ScriptError("LoadPlugin: cannot load the file '" + shownName +
                          "': " + (reason != nullptr ? reason : "unknown reason"));
    }
    auto* init = reinterpret_cast<SklPluginInit>(dlsym(handle, SKALORA_PLUGIN_ENTRY_NAME));
    if (init == nullptr) {
        // No plug-in function has been called yet, so nothing registered can point into the
        // library and it can be closed.
        dlclose(handle);
        throw ScriptError("LoadPlugin: '" + shownName +
                          "' cannot be used as a plug-in: it has no entry point " +
                          SKALORA_PLUGIN_ENTRY_NAME);
    }
    // Kept loaded from here on: a failed init may already have registered functions.
    libraries_.push_back(Library{key, handle});
    char message[kMessageSize] = "";
    if (init(hostFor(declaredApiVersion(handle)), message, sizeof message) != 0) {
        // An entry without a key matches no later load, so the file can be tried again, while the
        // handle stays listed for the destructor to close.
        libraries_.back().key.clear();
        throw ScriptError("LoadPlugin: the plug-in '" + shownName + "' failed to start: " +
                          (message[0] != '\0' ? message : "no reason given"));
    }
}

} // namespace skalora::engine
