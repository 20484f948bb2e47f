/* A plug-in written against skalora/plugin_api.h the way real ones are, in plain C: a filter that
 * inverts colours on the host's thread pool and reports its work from the pool's threads, a
 * function that calls a built-in resizer by name, and a function that always fails.
 *
 * Built a second time with TEST_PLUGIN_V1, it is a plug-in from before interface version 2: it
 * declares no version, expects a version-1 host and reports nothing. */
#include "skalora/plugin_api.h"

#ifdef TEST_PLUGIN_V1
/* The header's own constant follows the current interface, so a plug-in from before version 2 has
   to spell its number out. */
#define TEST_PLUGIN_API_VERSION 1u
#else
#define TEST_PLUGIN_API_VERSION SKALORA_PLUGIN_API_VERSION
SKALORA_PLUGIN_DECLARE_API_VERSION
/* Work units TestInvert declares for each row of a frame. */
#define TEST_WORK_PER_ROW 1000u
#endif

#include <stdlib.h>
#include <string.h>

typedef struct Invert {
    /* Retained in createInvert and given back in invertDestroy, so the input outlives each frame
       request made to this filter. */
    SklClip* input;
    /* The clip that createInvert built around this instance, kept as the target of work reports.
       No clip_retain is made for it, since a clip holding a reference to itself could not be let
       go. */
    SklClip* self;
} Invert;

/* parallel_for hands its callback one pointer, so everything a row range needs is bundled here.
   The struct lives on invertGetFrame's stack and is only read by the callback. */
typedef struct InvertRows {
    SklFrame* frame;
    SklHost* host;
    SklClip* clip;
} InvertRows;

/* Handles the half-open row range from begin to end. Ranges that do not overlap touch different
   bytes of the frame, so the calls need no lock between them. */
static void invertRows(void* context, int32_t begin, int32_t end) {
    InvertRows* rows = (InvertRows*)context;
    SklFrame* frame = rows->frame;
    for (int32_t y = begin; y < end; ++y) {
        /* Rows start stride bytes apart, which may differ from the row_bytes that hold pixels. */
        uint8_t* row = frame->data[0] + frame->stride[0] * y;
        /* Works on bytes, not pixels: 200 becomes 55, and the fourth byte of an RGB32 pixel is
           inverted like the colours. */
        for (int32_t x = 0; x < frame->row_bytes[0]; ++x)
            row[x] = (uint8_t)(255 - row[x]);
#ifndef TEST_PLUGIN_V1
        /* One report for each row adds up to what createInvert declared for the frame: 16 rows
           give 16 reports of 1000, or 16000, however the rows are split. */
        rows->host->clip_report_work(rows->host, rows->clip, TEST_WORK_PER_ROW);
#endif
    }
}

/* Inverts in place the frame obtained from the input and returns that same frame. When the input
   yields NULL, this returns NULL too and leaves the error buffer as the input call left it. */
static SklFrame* invertGetFrame(void* instance, int32_t n, SklHost* host, char* error,
                                size_t errorSize) {
    Invert* invert = (Invert*)instance;
    SklFrame* frame = host->clip_get_frame(host, invert->input, n, error, errorSize);
    if (frame == NULL)
        return NULL;
    InvertRows context = {frame, host, invert->self};
    /* The context is a local variable, so this relies on parallel_for returning only after the
       last row range has finished. */
    host->parallel_for(host, frame->height, invertRows, &context);
    return frame;
}

/* The input is released first because its pointer is stored in the struct that free then gives up. */
static void invertDestroy(void* instance, SklHost* host) {
    Invert* invert = (Invert*)instance;
    host->clip_release(invert->input);
    free(invert);
}

/* Checks the pixel format before anything is allocated or retained, so the refusal path has
   nothing to undo. */
static int createInvert(const SklValue* args, int32_t count, void* userData, SklHost* host,
                        SklValue* result, char* error, size_t errorSize) {
    (void)count;
    (void)userData;
    const SklVideoInfo* info = host->clip_info(args[0].u.clip);
    if (info->pixel_type != SKL_PIXEL_RGB32 && info->pixel_type != SKL_PIXEL_RGB24) {
        strncpy(error, "TestInvert: RGB input only", errorSize - 1);
        /* strncpy writes no terminator when the message fills the space, so the last byte is set
           by hand. */
        error[errorSize - 1] = '\0';
        return 1;
    }
    Invert* invert = (Invert*)malloc(sizeof(Invert));
    invert->input = args[0].u.clip;
    host->clip_retain(invert->input);
    /* Static storage keeps the method table valid after this function has returned. */
    static const SklFilterMethods methods = {invertGetFrame, invertDestroy};
    result->type = SKL_VALUE_CLIP;
    result->u.clip = host->clip_create(host, info, &methods, invert);
    /* The clip exists only once clip_create has returned, so the instance learns its own clip
       afterwards. */
    invert->self = result->u.clip;
#ifndef TEST_PLUGIN_V1
    /* Both factors are widened before multiplying, so a long or tall clip does not overflow 32
       bits. One frame of 16 rows declares 16000 units. */
    host->clip_declare_work(host, invert->self,
                            (uint64_t)info->height * (uint64_t)info->frame_count *
                                TEST_WORK_PER_ROW);
#endif
    return 0;
}

/* TestResize(clip, width, height): LanczosResize with the arguments nnedi3_rpow2 uses. */
static int createResize(const SklValue* args, int32_t count, void* userData, SklHost* host,
                        SklValue* result, char* error, size_t errorSize) {
    (void)count;
    (void)userData;
    const SklVideoInfo* info = host->clip_info(args[0].u.clip);
    SklValue call[8];
    const char* names[8] = {NULL,      NULL,        NULL,         "src_left",
                            "src_top", "src_width", "src_height", "taps"};
    /* The first three arguments go by position, hence their NULL names; the other five are matched
       by name. */
    call[0] = args[0];
    call[1].type = SKL_VALUE_INT;
    call[1].u.integer = args[1].u.integer;
    call[2].type = SKL_VALUE_INT;
    call[2].u.integer = args[2].u.integer;
    call[3].type = SKL_VALUE_FLOAT;
    call[3].u.real = -0.5;
    call[4].type = SKL_VALUE_FLOAT;
    call[4].u.real = -0.5;
    call[5].type = SKL_VALUE_FLOAT;
    call[5].u.real = info->width;
    call[6].type = SKL_VALUE_FLOAT;
    call[6].u.real = info->height;
    call[7].type = SKL_VALUE_INT;
    call[7].u.integer = 5;
    /* The resizer writes straight into this function's result and error buffer, and its status is
       passed on unchanged. */
    return host->invoke(host, "lanczosresize", call, names, 8, result, error, errorSize);
}

/* Leaves result untouched; the nonzero return together with the text in error is the whole answer. */
static int createFail(const SklValue* args, int32_t count, void* userData, SklHost* host,
                      SklValue* result, char* error, size_t errorSize) {
    (void)args;
    (void)count;
    (void)userData;
    (void)host;
    (void)result;
    strncpy(error, "TestFail: this always fails", errorSize - 1);
    error[errorSize - 1] = '\0';
    return 1;
}

/* A broken function: claims success but returns no clip. */
static int createNothing(const SklValue* args, int32_t count, void* userData, SklHost* host,
                         SklValue* result, char* error, size_t errorSize) {
    (void)args;
    (void)count;
    (void)userData;
    (void)host;
    (void)error;
    (void)errorSize;
    result->type = SKL_VALUE_CLIP;
    result->u.clip = NULL;
    return 0;
}

static int threadCount(const SklValue* args, int32_t count, void* userData, SklHost* host,
                       SklValue* result, char* error, size_t errorSize) {
    (void)args;
    (void)count;
    (void)userData;
    (void)error;
    (void)errorSize;
    result->type = SKL_VALUE_INT;
    result->u.integer = host->thread_count(host);
    return 0;
}

/* TestVersion(): the interface version of the host this plug-in received. */
static int hostVersion(const SklValue* args, int32_t count, void* userData, SklHost* host,
                       SklValue* result, char* error, size_t errorSize) {
    (void)args;
    (void)count;
    (void)userData;
    (void)error;
    (void)errorSize;
    result->type = SKL_VALUE_INT;
    result->u.integer = host->api_version;
    return 0;
}

/* Registers the functions once the host version matches exactly; a nonzero return refuses the
   load. */
SKALORA_PLUGIN_EXPORT int skalora_plugin_init(SklHost* host, char* error, size_t errorSize) {
    if (host->api_version != TEST_PLUGIN_API_VERSION) {
        strncpy(error, "unsupported host version", errorSize - 1);
        error[errorSize - 1] = '\0';
        return 1;
    }
    /* The chain stops at the first registration that fails, so later names are not tried. */
    if (host->register_function(host, "TestInvert", "c", createInvert, NULL) != 0 ||
        host->register_function(host, "TestResize", "cii", createResize, NULL) != 0 ||
        host->register_function(host, "TestFail", "[anything]i", createFail, NULL) != 0 ||
        host->register_function(host, "TestThreads", "", threadCount, NULL) != 0 ||
        host->register_function(host, "TestVersion", "", hostVersion, NULL) != 0 ||
        host->register_function(host, "TestNothing", "c", createNothing, NULL) != 0)
        return 1;
    /* A malformed list must be refused, not half registered. */
    if (host->register_function(host, "TestBroken", "[open", createFail, NULL) == 0) {
        strncpy(error, "a malformed parameter list was accepted", errorSize - 1);
        error[errorSize - 1] = '\0';
        return 1;
    }
    return 0;
}
