/*
 * Keeps, per thread, the context of the script call being evaluated, and gives each clip made
 * there its place, input cost and work ledger. The SklClip constructor reads that context once, so
 * the scopes must already be open on the constructing thread. Later, frame() calls the filter's
 * produce(), counts the finished frame as work and turns failures into errors naming the script
 * line. Changes to a clip's work counts go through changeWork(), which sends the ledger only
 * differences.
 */
#include "clip.h"

#include "filter_times.h"
#include "script_error.h"

#include <algorithm>
#include <functional>
#include <optional>

namespace skalora::engine {

namespace {
// Scope objects save one of these and put it back, so those on one thread must end in the reverse
// order of their start.
thread_local ScriptPlace threadPlace;
thread_local ClipCensus* activeCensus = nullptr;
thread_local ChainCost inputCost;
} // namespace

ChainCost currentInputCost() {
    return inputCost;
}

InputCostScope::InputCostScope(ChainCost inputs) : saved_(std::exchange(inputCost, inputs)) {}

InputCostScope::~InputCostScope() {
    inputCost = saved_;
}

// An inner census hides the outer one until it ends, so a clip is recorded by the innermost census
// only.
ClipCensus::ClipCensus() : outer_(std::exchange(activeCensus, this)) {}

ClipCensus::~ClipCensus() {
    activeCensus = outer_;
}

void ClipCensus::record(const SklVideoInfo& info) {
    if (activeCensus != nullptr && bytesPerPixel(info.pixel_type) != 0 && info.width > 0 &&
        info.height > 0)
        activeCensus->frameSizes_.push_back(frameBytes(info.width, info.height, info.pixel_type));
}

std::uint64_t ClipCensus::peakFrameBytes() const {
    return estimatePeakFrameBytes(frameSizes_);
}

// Takes the vector by value because the partial sort reorders it. Sizes 8, 4, 4 and 2 give 8 + 4 +
// 4 plus 8 / 4, so 18.
std::uint64_t estimatePeakFrameBytes(std::vector<std::uint64_t> frameSizes) {
    const std::size_t counted = std::min<std::size_t>(3, frameSizes.size());
    std::partial_sort(frameSizes.begin(), frameSizes.begin() + counted, frameSizes.end(),
                      std::greater<>());
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < counted; ++i)
        total += frameSizes[i];
    return counted == 0 ? 0 : total + frameSizes[0] / 4;
}

ScriptError locatedError(const std::string& message, const std::string& scriptName, int line) {
    return ScriptError(message + "\n(" + scriptName + ", line " + std::to_string(line) + ")", true);
}

// The reference is to the thread's own variable, which changes as scopes begin and end; whoever
// needs the place later must copy it.
const ScriptPlace& currentPlace() {
    return threadPlace;
}

PlaceScope::PlaceScope(ScriptPlace place) : saved_(std::exchange(threadPlace, std::move(place))) {}

PlaceScope::~PlaceScope() {
    threadPlace = std::move(saved_);
}

SklVideoInfo videoInfo(int width, int height, int pixelType, int frameCount, int fpsNumerator,
                       int fpsDenominator) {
    return SklVideoInfo{width, height, pixelType, frameCount, fpsNumerator, fpsDenominator};
}

} // namespace skalora::engine

using skalora::engine::FramePtr;
using skalora::engine::ScriptError;

namespace {

// The step count stops at UINT64_MAX rather than wrapping round to a small number that would pass
// for a cheap clip.
skalora::engine::ChainCost costOnTop(skalora::engine::ChainCost inputs) {
    return {inputs.depth + 1, inputs.steps == UINT64_MAX ? UINT64_MAX : inputs.steps + 1};
}

} // namespace

SklClip::SklClip(const SklVideoInfo& info)
    : info_(info), chainCost_(costOnTop(skalora::engine::currentInputCost())),
      place_(skalora::engine::currentPlace()), function_(skalora::engine::currentFunctionName()),
      ledger_(skalora::engine::currentWorkLedger()) {
    skalora::engine::ClipCensus::record(info);
    // Negative sizes become 0 before the cast, which would otherwise make them huge unsigned
    // values.
    const std::uint64_t pixels = static_cast<std::uint64_t>(std::max(0, info.width)) *
                                 static_cast<std::uint64_t>(std::max(0, info.height)) *
                                 static_cast<std::uint64_t>(std::max(1, info.frame_count));
    declareWork(pixels * skalora::engine::work_cost::kDefaultPerPixel);
}

SklClip::~SklClip() {
    // A clip that goes takes its share out of the run's sums.
    changeWork([](std::uint64_t& declared, std::uint64_t& reported) {
        declared = 0;
        reported = 0;
    });
}

// Work counts as done only up to the declared amount, so changing one count can move both sums.
// With 100 declared and 90 reported, withdrawing 30 gives a total delta of -30 and a done delta of
// 70 - 90 = -20.
template <typename Change> void SklClip::changeWork(Change change) const {
    std::int64_t totalDelta = 0;
    std::int64_t doneDelta = 0;
    {
        std::lock_guard lock(workMutex_);
        const std::uint64_t declaredBefore = declared_;
        const std::uint64_t countedBefore = std::min(reported_, declared_);
        change(declared_, reported_);
        totalDelta = static_cast<std::int64_t>(declared_ - declaredBefore);
        doneDelta = static_cast<std::int64_t>(std::min(reported_, declared_) - countedBefore);
    }
    if (ledger_)
        ledger_->change(totalDelta, doneDelta);
}

void SklClip::declareWork(std::uint64_t units) {
    changeWork([units](std::uint64_t& declared, std::uint64_t&) { declared = units; });
}

void SklClip::reportWork(std::uint64_t units) const {
    changeWork([units](std::uint64_t&, std::uint64_t& reported) {
        reported = units > UINT64_MAX - reported ? UINT64_MAX : reported + units;
    });
}

void SklClip::withdrawWork(std::uint64_t units) const {
    changeWork([units](std::uint64_t& declared, std::uint64_t&) {
        declared -= std::min(units, declared);
    });
}

std::uint64_t SklClip::declaredWork() const {
    std::lock_guard lock(workMutex_);
    return declared_;
}

// Raises the reported work to the finished frames' share and never lowers it, so finer reports
// made during the frame stand. With 10 units over 3 frames the targets are 3, 6 and 10: the
// remainder term makes the last one exact.
void SklClip::finishFrameWork() {
    const std::int64_t frames = std::max(1, info_.frame_count);
    changeWork([this, frames](std::uint64_t& declared, std::uint64_t& reported) {
        framesFinished_ = std::min(framesFinished_ + 1, frames);
        // The share of the frames finished so far, computed without overflow.
        const auto all = static_cast<std::uint64_t>(frames);
        const auto finished = static_cast<std::uint64_t>(framesFinished_);
        const std::uint64_t target = declared / all * finished + declared % all * finished / all;
        reported = std::max(reported, target);
    });
}

FramePtr SklClip::frame(int n) {
    // An empty clip still asks produce() for frame 0.
    n = std::clamp(n, 0, std::max(0, info_.frame_count - 1));
    std::optional<skalora::engine::FrameTimer> timer;
    if (skalora::engine::filterTimesEnabled())
        timer.emplace(function_);
    try {
        FramePtr frame = produce(n);
        finishFrameWork();
        return frame;
    } catch (...) {
        rethrowWithPlace(n);
    }
}

// Out of line: a frame request passes down the whole chain of filters on the stack, and the
// messages built here would otherwise take room in every filter's share of it.
void SklClip::rethrowWithPlace(int n) const {
    // Rethrowing here lets the handlers sort the exception by type, so this must be called from
    // inside a catch block. The std::bad_alloc handler has to precede the one for its base,
    // std::exception.
    try {
        throw;
    } catch (const ScriptError& error) {
        if (error.located() || place_.line == 0)
            throw;
        throw skalora::engine::locatedError(error.what(), place_.scriptName, place_.line);
    } catch (const std::bad_alloc&) {
        const std::string message = "Out of memory while computing frame " + std::to_string(n);
        if (place_.line == 0)
            throw ScriptError(message);
        throw skalora::engine::locatedError(message, place_.scriptName, place_.line);
    } catch (const std::exception& error) {
        if (place_.line == 0)
            throw ScriptError(error.what());
        throw skalora::engine::locatedError(error.what(), place_.scriptName, place_.line);
    }
}
