#include "clip.h"

#include "filter_times.h"
#include "script_error.h"

#include <algorithm>
#include <optional>

namespace skalora::engine {

namespace {
thread_local ScriptPlace threadPlace;
}

ScriptError locatedError(const std::string& message, const std::string& scriptName, int line) {
    return ScriptError(message + "\n(" + scriptName + ", line " + std::to_string(line) + ")", true);
}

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

SklClip::SklClip(const SklVideoInfo& info)
    : info_(info), place_(skalora::engine::currentPlace()),
      function_(skalora::engine::currentFunctionName()) {}

FramePtr SklClip::frame(int n) {
    n = std::clamp(n, 0, std::max(0, info_.frame_count - 1));
    std::optional<skalora::engine::FrameTimer> timer;
    if (skalora::engine::filterTimesEnabled())
        timer.emplace(function_);
    try {
        return produce(n);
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
