/*
 * Collects the time clips spend producing frames, summed by script function name, and prints the
 * table when the static totals are destroyed. Each FrameTimer measures one production and passes
 * its full duration to the enclosing timer through the thread's nestedSeconds, so that time is not
 * counted twice. Timers on a thread must therefore end in reverse order of their start.
 */
#include "filter_times.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace skalora::engine {

namespace {

thread_local std::string threadFunction;
// Seconds spent in frame productions nested inside the one running on this thread.
thread_local double nestedSeconds = 0.0;

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct Totals {
    struct Entry {
        double seconds = 0.0;
        long calls = 0;
    };
    // Frames may finish on several threads, so the lock guards both containers. Each name enters
    // `order` once, when its map entry is created.
    std::mutex mutex;
    // Ordered by first appearance, which follows the script's pull order closely enough.
    std::map<std::string, Entry> byName;
    std::vector<std::string> order;

    void add(const std::string& name, double seconds) {
        const std::lock_guard lock(mutex);
        auto [it, inserted] = byName.try_emplace(name);
        if (inserted)
            order.push_back(name);
        it->second.seconds += seconds;
        ++it->second.calls;
    }

    ~Totals() {
        if (order.empty())
            return;
        double total = 0.0;
        for (const auto& [name, entry] : byName)
            total += entry.seconds;
        std::fprintf(stderr, "filter times (own time, without the clips pulled from):\n");
        for (const std::string& name : order) {
            const Entry& entry = byName[name];
            std::fprintf(stderr, "  %-24s %9.1f ms  %5.1f %%  (%ld frames)\n", name.c_str(),
                         entry.seconds * 1e3, total > 0 ? 100.0 * entry.seconds / total : 0.0,
                         entry.calls);
        }
        std::fprintf(stderr, "  %-24s %9.1f ms\n", "all filters", total * 1e3);
    }
};

Totals& totals() {
    static Totals instance;
    return instance;
}

} // namespace

bool filterTimesEnabled() {
    static const bool enabled = [] {
        // An empty value counts as unset; any other text, even 0, turns timing on.
        const char* value = std::getenv("SKALORA_FILTER_TIMES");
        if (value == nullptr || *value == '\0')
            return false;
        totals(); // constructed first, so printed after everything else is torn down
        return true;
    }();
    return enabled;
}

const std::string& currentFunctionName() {
    return threadFunction;
}

FunctionNameScope::FunctionNameScope(const std::string& name)
    : saved_(std::exchange(threadFunction, name)) {}

FunctionNameScope::~FunctionNameScope() {
    threadFunction = std::move(saved_);
}

// Keeps a reference to the name, so the string must outlive the timer.
FrameTimer::FrameTimer(const std::string& name)
    : name_(name), start_(now()), savedNested_(std::exchange(nestedSeconds, 0.0)) {}

FrameTimer::~FrameTimer() {
    const double elapsed = now() - start_;
    // If A takes 10 ms and pulls B for 4 ms, B leaves 4 in nestedSeconds and A records 6. A then
    // adds its full 10 to the saved value for its own caller.
    totals().add(name_.empty() ? "(unnamed)" : name_, elapsed - nestedSeconds);
    nestedSeconds = savedNested_ + elapsed;
}

} // namespace skalora::engine
