// Work sharing: the engine's thread pool inside the plug-in, plain threads in tests and benches.
#pragma once

#include <cstdint>
#include <memory>

namespace skalora::nnedi3 {

struct Parallelism {
    using Body = void (*)(void* context, int32_t begin, int32_t end);
    using RunFn = void (*)(void* runner, int32_t count, Body body, void* context);

    RunFn run = nullptr; // null: everything on the calling thread
    void* runner = nullptr;

    // Calls f(begin, end) on disjoint ranges covering [0, count).
    template <class F> void for_ranges(int32_t count, F& f) const {
        if (count <= 0) {
            return;
        }
        if (!run) {
            f(0, count);
            return;
        }
        run(
            runner, count,
            [](void* context, int32_t begin, int32_t end) {
                (*static_cast<F*>(context))(begin, end);
            },
            &f);
    }
};

// Runs each call on `threads` freshly started threads, handing out one index at a time.
class ThreadRunner {
public:
    explicit ThreadRunner(int threads) : threads_(threads < 1 ? 1 : threads) {}
    Parallelism parallelism() { return {&ThreadRunner::run, this}; }

private:
    static void run(void* runner, int32_t count, Parallelism::Body body, void* context);
    int threads_;
};

} // namespace skalora::nnedi3
