/*
 * The C interface between the script engine (data/avisynth.so) and its filter plug-ins.
 *
 * A plug-in is a shared object that exports
 *
 *     SKALORA_PLUGIN_EXPORT int skalora_plugin_init(SklHost* host, char* error, size_t error_size);
 *
 * and, from interface version 2 on, the version it was built for:
 *
 *     SKALORA_PLUGIN_DECLARE_API_VERSION
 *
 * `LoadPlugin` opens the object, hands the entry point a host of the version the plug-in
 * declares (version 1 when it declares none, so plug-ins built before version 2 still load),
 * and calls it once. The plug-in checks host->api_version, registers its functions with
 * host->register_function and returns 0; on failure it writes a message into `error` and
 * returns non-zero.
 *
 * Everything here is plain C so that plug-ins need not share the engine's C++ runtime details.
 * The full description, with the parameter-list syntax, is in docs/plugin-interface.md.
 */
#ifndef SKALORA_PLUGIN_API_H
#define SKALORA_PLUGIN_API_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * 1: the first interface.
 * 2: adds work reporting (clip_declare_work, clip_report_work) and the exported version.
 */
#define SKALORA_PLUGIN_API_VERSION 2u
#define SKALORA_PLUGIN_ENTRY_NAME "skalora_plugin_init"
#define SKALORA_PLUGIN_VERSION_NAME "skalora_plugin_api_version"

#if defined(_WIN32)
#define SKALORA_PLUGIN_EXPORT __declspec(dllexport)
#else
#define SKALORA_PLUGIN_EXPORT __attribute__((visibility("default")))
#endif

/*
 * Put this once, at file scope, into the plug-in source that holds skalora_plugin_init. It exports
 * the interface version the plug-in was built for; the engine then hands the plug-in a host of
 * that version (or its own, if older). Without it the plug-in is taken for version 1.
 */
#ifdef __cplusplus
#define SKALORA_PLUGIN_DECLARE_API_VERSION                                                         \
    extern "C" SKALORA_PLUGIN_EXPORT const uint32_t skalora_plugin_api_version =                   \
        SKALORA_PLUGIN_API_VERSION;
#else
#define SKALORA_PLUGIN_DECLARE_API_VERSION                                                         \
    SKALORA_PLUGIN_EXPORT const uint32_t skalora_plugin_api_version = SKALORA_PLUGIN_API_VERSION;
#endif

/* Pixel formats. All frames are stored top-down (row 0 is the top of the picture). */
typedef enum SklPixelType {
    SKL_PIXEL_RGB24 = 1, /* packed B, G, R; plane 0 only; row bytes = 3 * width */
    SKL_PIXEL_RGB32 = 2, /* packed B, G, R, A; plane 0 only; row bytes = 4 * width */
    SKL_PIXEL_YUY2 = 3,  /* packed Y0, U, Y1, V; plane 0 only; width even; row bytes = 2 * width */
    SKL_PIXEL_YV24 = 4,  /* planes Y, U, V, each width x height */
    SKL_PIXEL_Y8 = 5     /* one plane, width x height */
} SklPixelType;

typedef struct SklVideoInfo {
    int32_t width;
    int32_t height;
    int32_t pixel_type; /* SklPixelType */
    int32_t frame_count;
    int32_t fps_numerator;
    int32_t fps_denominator;
} SklVideoInfo;

/*
 * One picture. A frame handed out by the host belongs to whoever received it: that owner may
 * change its pixels and must eventually pass it to host->frame_release (or hand it on, for
 * example as the return value of get_frame, which passes ownership to the caller).
 */
typedef struct SklFrame {
    int32_t width;
    int32_t height;
    int32_t pixel_type;  /* SklPixelType */
    int32_t plane_count; /* 1 for packed formats and Y8, 3 for YV24 */
    uint8_t* data[3];
    ptrdiff_t stride[3];     /* bytes from one row to the next; always positive */
    int32_t row_bytes[3];    /* bytes of picture data in one row of each plane */
    int32_t plane_height[3]; /* rows in each plane */
    void* host_private;      /* the host's bookkeeping; plug-ins leave it alone */
} SklFrame;

typedef struct SklClip SklClip; /* reference-counted by the host */
typedef struct SklHost SklHost;

typedef enum SklValueType {
    SKL_VALUE_NONE = 0, /* an optional argument that was not given */
    SKL_VALUE_CLIP = 1,
    SKL_VALUE_INT = 2,
    SKL_VALUE_FLOAT = 3,
    SKL_VALUE_BOOL = 4,
    SKL_VALUE_STRING = 5
} SklValueType;

typedef struct SklValue {
    int32_t type; /* SklValueType */
    union {
        SklClip* clip; /* borrowed in arguments; owned (one reference) in results */
        int64_t integer;
        double real; /* an int given for a float parameter arrives converted */
        int32_t boolean;
        const char* string; /* UTF-8, valid for the duration of the call */
    } u;
} SklValue;

/* The behaviour of a filter clip that a plug-in creates with host->clip_create. */
typedef struct SklFilterMethods {
    /*
     * Produce frame n (0 <= n < frame_count). Returns a frame owned by the caller, or NULL
     * after writing a message into `error`. May be called from any thread, but never twice at
     * once for the same instance.
     */
    SklFrame* (*get_frame)(void* instance, int32_t n, SklHost* host, char* error,
                           size_t error_size);
    /* Free the instance; called once when the last reference to the clip goes. */
    void (*destroy)(void* instance, SklHost* host);
} SklFilterMethods;

/*
 * Called when a script calls a registered function. `args` holds one value per declared
 * parameter, in declaration order (see register_function); optional parameters that were not
 * given have type SKL_VALUE_NONE. On success the function stores its value in *result (a clip
 * result carries one reference, which passes to the engine) and returns 0; on failure it writes
 * a message into `error` and returns non-zero.
 */
typedef int (*SklCreateFunction)(const SklValue* args, int32_t arg_count, void* user_data,
                                 SklHost* host, SklValue* result, char* error, size_t error_size);

/*
 * Work units for progress (version 2): one unit is about one nanosecond of one core of a current
 * x86-64 processor. Work that runs on one thread only counts its time times thread_count(), so
 * that the units stay proportional to wall time. docs/plugin-interface.md lists the costs of the
 * engine's own filters.
 */

/* Services the engine offers to plug-ins. Members are only ever appended. */
struct SklHost {
    uint32_t api_version; /* the interface version of this host: the plug-in's, at most the
                             engine's (see SKALORA_PLUGIN_DECLARE_API_VERSION) */
    uint32_t struct_size; /* sizeof(SklHost) in the engine */

    /*
     * Make `name` callable from scripts. `params` lists the parameters in order, each a type
     * letter (c clip, i int, f float, b bool, s string) optionally preceded by a name in square
     * brackets. Unnamed parameters are required and positional; named ones are optional and
     * may be given positionally or by name. Example: "c[rfactor]i[cshift]s[ep0]f".
     * Returns 0 on success.
     */
    int (*register_function)(SklHost* host, const char* name, const char* params,
                             SklCreateFunction create, void* user_data);

    /* Clips. */
    const SklVideoInfo* (*clip_info)(const SklClip* clip);
    SklFrame* (*clip_get_frame)(SklHost* host, SklClip* clip, int32_t n, char* error,
                                size_t error_size);
    void (*clip_retain)(SklClip* clip);
    void (*clip_release)(SklClip* clip);
    /* A new clip with one reference, owned by the caller, driven by `methods`/`instance`. */
    SklClip* (*clip_create)(SklHost* host, const SklVideoInfo* info,
                            const SklFilterMethods* methods, void* instance);

    /*
     * Frames. frame_new allocates a frame of the given size and format (contents undefined);
     * it returns NULL with a message in `error` when the size is invalid or memory is short.
     */
    SklFrame* (*frame_new)(SklHost* host, int32_t width, int32_t height, int32_t pixel_type,
                           char* error, size_t error_size);
    void (*frame_release)(SklHost* host, SklFrame* frame);

    /*
     * Call any function known to the engine (built-in or from a plug-in) by name, as a script
     * would: `names[i]` is the argument's name, or NULL for a positional argument. Returns 0 and
     * the value in *result (a clip with one reference that the caller releases), or non-zero
     * with a message in `error`.
     */
    int (*invoke)(SklHost* host, const char* function, const SklValue* args,
                  const char* const* names, int32_t arg_count, SklValue* result, char* error,
                  size_t error_size);

    /*
     * Work sharing on the engine's thread pool: calls body(context, begin, end) on disjoint
     * ranges that together cover [0, count), possibly in parallel, and returns when all are
     * done. thread_count tells how many threads the pool runs.
     */
    void (*parallel_for)(SklHost* host, int32_t count,
                         void (*body)(void* context, int32_t begin, int32_t end), void* context);
    int32_t (*thread_count)(SklHost* host);

    /* ---- Version 2 ---- */

    /*
     * Progress. clip_declare_work sets the work that all frames of `clip` (a clip you created)
     * will take, in work units; it replaces the engine's guess (one cheap pass over the output
     * pixels) and any earlier declaration. Declare right after clip_create, and again from
     * get_frame when a frame turns out to need more or less than planned. clip_report_work
     * adds units done; reports beyond the declared work are ignored, and whatever a frame did
     * not report counts as done when get_frame returns it. Both may be called from any thread,
     * also from parallel_for bodies; clip_report_work is cheap enough for every band of rows.
     */
    void (*clip_declare_work)(SklHost* host, SklClip* clip, uint64_t units);
    void (*clip_report_work)(SklHost* host, SklClip* clip, uint64_t units);
};

typedef int (*SklPluginInit)(SklHost* host, char* error, size_t error_size);

#ifdef __cplusplus
}
#endif

#endif
