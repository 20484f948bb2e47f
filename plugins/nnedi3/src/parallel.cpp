/*
 * Shares indices among started threads and the caller through one atomic counter, and returns only
 * after every helper has joined.
 */
#include "parallel.h"

#include <atomic>
#include <thread>
#include <vector>

namespace skalora::nnedi3 {

void ThreadRunner::run(void* runner, int32_t count, Parallelism::Body body, void* context) {
    const int threads = static_cast<ThreadRunner*>(runner)->threads_;
    std::atomic<int32_t> next{0};
    auto work = [&] {
        for (int32_t i = next++; i < count; i = next++) {
            body(context, i, i + 1);
        }
    };
    std::vector<std::thread> pool;
    // Starts at 1 because the calling thread works too: 4 threads and 3 indices start 2 helpers.
    for (int t = 1; t < threads && t < count; ++t) {
        pool.emplace_back(work);
    }
    work();
    for (auto& thread : pool) {
        thread.join();
    }
}

} // namespace skalora::nnedi3
