/*
 * The entry of the script engine library (data/avisynth.so) for the pipe tool: import a script,
 * learn its clip, request frames, close. Plain C so that the tool only needs dlopen/dlsym.
 *
 * The library exports
 *
 *     const SklEngineEntry* skalora_engine_entry(void);
 *
 * Error texts are UTF-8 and name the script line where one is known.
 */
#ifndef SKALORA_ENGINE_ENTRY_H
#define SKALORA_ENGINE_ENTRY_H

#include "skalora/plugin_api.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SKALORA_ENGINE_ENTRY_VERSION 1u
#define SKALORA_ENGINE_ENTRY_NAME "skalora_engine_entry"

typedef struct SklScriptRun SklScriptRun;

typedef struct SklEngineEntry {
    uint32_t version;     /* SKALORA_ENGINE_ENTRY_VERSION */
    uint32_t struct_size; /* sizeof(SklEngineEntry) in the library */

    /*
     * Reads, parses and evaluates the script; its value must be a clip. Returns NULL with a
     * message in `error` on any failure.
     */
    SklScriptRun* (*import_script)(const char* script_path, char* error, size_t error_size);

    const SklVideoInfo* (*video_info)(const SklScriptRun* run);

    /* Computes frame n and discards it. Returns 0, or non-zero with a message in `error`. */
    int (*request_frame)(SklScriptRun* run, int32_t n, char* error, size_t error_size);

    /* Frees the run, its clips and its plug-ins. */
    void (*close_script)(SklScriptRun* run);

    /*
     * Progress; present when struct_size covers them. begin_work lets go of everything the
     * script made that its clip does not need and returns the work (in the units of
     * plugin_api.h) that requesting all of the clip's frames will take: the sum over its whole
     * filter graph. Call it once after import_script, before the first request_frame.
     * work_state gives the work done so far and the current total, which may still shrink a
     * little when a filter finds that a frame needs less than it declared (an opaque picture's
     * alpha). Any thread may call work_state at any time, also during request_frame.
     */
    uint64_t (*begin_work)(SklScriptRun* run);
    void (*work_state)(const SklScriptRun* run, uint64_t* done, uint64_t* total);
} SklEngineEntry;

typedef const SklEngineEntry* (*SklEngineEntryFunction)(void);

SKALORA_PLUGIN_EXPORT const SklEngineEntry* skalora_engine_entry(void);

#ifdef __cplusplus
}
#endif

#endif
