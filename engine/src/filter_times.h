// Per-filter timing for finding where a script's time goes: with SKALORA_FILTER_TIMES set in
// the environment, every clip adds the time spent in its own frame production (without the
// time of the clips it pulls from) to the name of the script function that made it, and the
// totals are printed on stderr when the engine is unloaded.
#pragma once

#include <string>

namespace skalora::engine {

// True when SKALORA_FILTER_TIMES is set (read once).
bool filterTimesEnabled();

// The script function being called on this thread, for clips made inside it.
const std::string& currentFunctionName();
class FunctionNameScope {
public:
    explicit FunctionNameScope(const std::string& name);
    ~FunctionNameScope();
    FunctionNameScope(const FunctionNameScope&) = delete;
    FunctionNameScope& operator=(const FunctionNameScope&) = delete;

private:
    std::string saved_;
};

// Measures one frame production of the clip named `name`, less the nested ones.
class FrameTimer {
public:
    explicit FrameTimer(const std::string& name);
    ~FrameTimer();
    FrameTimer(const FrameTimer&) = delete;
    FrameTimer& operator=(const FrameTimer&) = delete;

private:
    const std::string& name_;
    double start_;
    double savedNested_;
};

} // namespace skalora::engine
