/*
 * Puts script runs behind a table of plain function pointers, so that a host needs no C++ types.
 * An import yields a run handle, which the other calls take until closeScript destroys it.
 * Standard exceptions from importing or rendering end here as a message in the caller's buffer,
 * with null or 1 as the result.
 */
#include "skalora/engine_entry.h"

#include "environment.h"
#include "filters/simd_kernels.h"
#include "plugin_host.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace skalora::engine;

// Members are destroyed in reverse order, so the clip goes before the environment, whose
// destructor unloads the plug-ins.
struct SklScriptRun {
    std::unique_ptr<Environment> environment;
    ClipRef clip;
    std::uint64_t frameMemoryEstimate = 0;
    std::shared_ptr<WorkLedger> ledger;
};

namespace {

// SKALORA_ISA runs a job's kernels as on an older processor (without AMX, AVX-512 or AVX2), to
// measure or to sidestep one kind of kernel; the plug-ins read it too.
void limitKernelsOnce() {
    // The static is initialised once per process, even with several threads importing, so later
    // changes to the variable have no effect.
    static const bool limited = [] {
        const char* level = std::getenv("SKALORA_ISA");
        if (!limitSimdTargets(level))
            std::fprintf(stderr, "SKALORA_ISA=%s names no kernel level; every level is used\n",
                         level);
        return true;
    }();
    (void)limited;
}

SklScriptRun* importScript(const char* scriptPath, char* error, size_t errorSize) {
    if (scriptPath == nullptr) {
        copyMessage("no script given", error, errorSize);
        return nullptr;
    }
    limitKernelsOnce();
    auto run = std::make_unique<SklScriptRun>();
    try {
        run->environment = std::make_unique<Environment>();
        const ClipCensus graph;
        run->clip = run->environment->importClip(scriptPath);
        run->frameMemoryEstimate = graph.peakFrameBytes();
        run->ledger = run->environment->workLedger();
        // Ownership passes to the caller, who returns it through closeScript.
        return run.release();
    } catch (const std::bad_alloc&) {
        copyMessage("Out of memory while importing the script", error, errorSize);
    } catch (const std::exception& failure) {
        copyMessage(failure.what(), error, errorSize);
    }
    // If the exception came after the clip was assigned, the clip goes here, while environment and
    // ledger still exist.
    run->clip = ClipRef();
    return nullptr;
}

const SklVideoInfo* videoInfo(const SklScriptRun* run) {
    return &run->clip->info();
}

int requestFrame(SklScriptRun* run, int32_t n, char* error, size_t errorSize) {
    try {
        run->clip->frame(n);
        return 0;
    } catch (const std::exception& failure) {
        copyMessage(failure.what(), error, errorSize);
        return 1;
    }
}

uint64_t beginWork(SklScriptRun* run) {
    // Must precede reading the total: clips held just by script variables or `last` would
    // otherwise still count.
    run->environment->releaseScriptClips();
    return run->ledger->total();
}

void workState(const SklScriptRun* run, uint64_t* done, uint64_t* total) {
    if (done != nullptr)
        *done = run->ledger->done();
    if (total != nullptr)
        *total = run->ledger->total();
}

void closeScript(SklScriptRun* run) {
    if (run == nullptr)
        return;
    run->clip = ClipRef();
    delete run;
}

std::uint64_t frameMemoryEstimate(const SklScriptRun* run) {
    return run->frameMemoryEstimate;
}

// Initialised by position, so the order must match the struct's declaration.
const SklEngineEntry kEntry = {SKALORA_ENGINE_ENTRY_VERSION,
                               sizeof(SklEngineEntry),
                               importScript,
                               videoInfo,
                               requestFrame,
                               closeScript,
                               frameMemoryEstimate,
                               beginWork,
                               workState};

} // namespace

extern "C" const SklEngineEntry* skalora_engine_entry(void) {
    return &kEntry;
}
