// Clips: reference-counted frame producers. Frames are computed only when requested (pull),
// so a script holds at most the frames of the request in flight.
#pragma once

#include "frame.h"
#include "skalora/plugin_api.h"
#include "work_ledger.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace skalora::engine {

// Where a clip was made: the script and the line of the statement that created it, so that an
// error while its frames are produced can still name the line.
struct ScriptPlace {
    std::string scriptName;
    int line = 0;
};

// The place of the statement being evaluated on this thread (empty outside evaluation).
const ScriptPlace& currentPlace();
class PlaceScope {
public:
    explicit PlaceScope(ScriptPlace place);
    ~PlaceScope();
    PlaceScope(const PlaceScope&) = delete;
    PlaceScope& operator=(const PlaceScope&) = delete;

private:
    ScriptPlace saved_;
};

// The longest chain of filters a script may build. A frame request passes down the whole chain
// on the machine stack, a few kilobytes a filter in the sanitizer build (plug-in filters the
// most); at this length the chain takes at most half of a thread's 8 MiB there, while the
// processing script chains about a dozen filters and hand-written scripts rarely a hundred.
constexpr int kLongestFilterChain = 1000;
// The most filter frames one frame request may compute. A clip used twice by the same filter
// (Mask(a, a)) is computed twice, so a short script can ask for 2^lines of them; the
// processing script asks for about twenty.
constexpr std::uint64_t kMostFilterSteps = 4000;

// What a frame request of a clip costs: the filters it passes through one after the other, this
// one included, and the filter frames it computes in all.
struct ChainCost {
    int depth = 0;
    std::uint64_t steps = 0;
};

// The cost of the clip arguments of the function call being made on this thread, together:
// every clip made during the call (also a plug-in's, also its intermediate ones) lies on top of
// them.
ChainCost currentInputCost();
class InputCostScope {
public:
    explicit InputCostScope(ChainCost inputs);
    ~InputCostScope();
    InputCostScope(const InputCostScope&) = delete;
    InputCostScope& operator=(const InputCostScope&) = delete;

private:
    ChainCost saved_;
};

// Records the frame size of every clip made on this thread while it exists (the filter graph
// of a script being imported), to estimate the memory producing its frames will need.
class ClipCensus {
public:
    ClipCensus();
    ~ClipCensus();
    ClipCensus(const ClipCensus&) = delete;
    ClipCensus& operator=(const ClipCensus&) = delete;

    static void record(const SklVideoInfo& info);
    // The most memory the frames of the recorded clips are expected to need at once.
    std::uint64_t peakFrameBytes() const;

private:
    std::vector<std::uint64_t> frameSizes_;
    ClipCensus* outer_;
};

// The estimate behind ClipCensus::peakFrameBytes, for frames of the given sizes: a filter
// holds its input and output and at most one intermediate frame at a time, and the largest
// frames of a graph are such neighbours; a quarter of the largest frame more covers the
// per-pixel weights a mask keeps and the working rows of plug-ins.
std::uint64_t estimatePeakFrameBytes(std::vector<std::uint64_t> frameSizes);

} // namespace skalora::engine

// The C interface names this type; the engine gives it its C++ body.
struct SklClip {
    explicit SklClip(const SklVideoInfo& info);
    virtual ~SklClip();
    SklClip(const SklClip&) = delete;
    SklClip& operator=(const SklClip&) = delete;

    const SklVideoInfo& info() const { return info_; }
    skalora::engine::ChainCost chainCost() const { return chainCost_; }

    // Frame n, with n clamped into the clip. Errors come back as ScriptError naming the script
    // line that made the failing clip.
    skalora::engine::FramePtr frame(int n);

    // Progress: the work all frames of this clip take (replacing the default, one cheap pass
    // over the output pixels) and work done. Reports beyond the declared work count for
    // nothing; what a frame leaves unreported counts as done when it is returned. Any thread
    // may call these, also const methods that make frames: the counts are bookkeeping, not the
    // clip's state.
    void declareWork(std::uint64_t units);
    void reportWork(std::uint64_t units) const;
    // Takes back declared work a frame turned out not to need (rows a filter could leave as
    // they are), so that the bar does not leap over it.
    void withdrawWork(std::uint64_t units) const;
    std::uint64_t declaredWork() const;
    // Reports the share of `work` that rows [begin, end) of `rows` make.
    void reportRows(std::int64_t begin, std::int64_t end, std::int64_t rows,
                    std::uint64_t work) const {
        if (rows > 0)
            reportWork(work / rows * (end - begin) +
                       (work % rows * end / rows - work % rows * begin / rows));
    }

    void retain() { refs_.fetch_add(1, std::memory_order_relaxed); }
    void release() {
        if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }

protected:
    virtual skalora::engine::FramePtr produce(int n) = 0;
    SklVideoInfo info_;

private:
    void finishFrameWork();
    // Rethrows the exception being handled as a ScriptError naming this clip's script line.
    [[noreturn, gnu::noinline, gnu::cold]] void rethrowWithPlace(int n) const;
    // Moves reported_/declared_ under the lock and passes the change on to the ledger.
    template <typename Change> void changeWork(Change change) const;

    std::atomic<int> refs_{1};
    skalora::engine::ChainCost chainCost_;
    skalora::engine::ScriptPlace place_;
    std::string function_; // the script function that made this clip

    std::shared_ptr<skalora::engine::WorkLedger> ledger_;
    mutable std::mutex workMutex_;
    mutable std::uint64_t declared_ = 0;
    mutable std::uint64_t reported_ = 0;
    mutable std::int64_t framesFinished_ = 0;
};

namespace skalora::engine {

// A counted reference to a clip.
class ClipRef {
public:
    ClipRef() = default;
    // Takes over one reference the caller owns.
    static ClipRef adopt(SklClip* clip) {
        ClipRef ref;
        ref.clip_ = clip;
        return ref;
    }
    static ClipRef share(SklClip* clip) {
        if (clip != nullptr)
            clip->retain();
        return adopt(clip);
    }
    ClipRef(const ClipRef& other) : clip_(other.clip_) {
        if (clip_ != nullptr)
            clip_->retain();
    }
    ClipRef(ClipRef&& other) noexcept : clip_(std::exchange(other.clip_, nullptr)) {}
    ClipRef& operator=(ClipRef other) noexcept {
        std::swap(clip_, other.clip_);
        return *this;
    }
    ~ClipRef() {
        if (clip_ != nullptr)
            clip_->release();
    }

    SklClip* get() const { return clip_; }
    SklClip* operator->() const { return clip_; }
    explicit operator bool() const { return clip_ != nullptr; }
    // Hands the reference to the caller.
    SklClip* detach() { return std::exchange(clip_, nullptr); }

private:
    SklClip* clip_ = nullptr;
};

template <typename T, typename... Args> ClipRef makeClip(Args&&... args) {
    return ClipRef::adopt(new T(std::forward<Args>(args)...));
}

SklVideoInfo videoInfo(int width, int height, int pixelType, int frameCount = 1,
                       int fpsNumerator = 24, int fpsDenominator = 1);

} // namespace skalora::engine
