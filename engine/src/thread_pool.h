// The engine's worker threads. Filters split their rows over them; plug-ins reach the same pool
// through SklHost::parallel_for.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace skalora::engine {

class ThreadPool {
public:
    explicit ThreadPool(int threadCount);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    int threadCount() const { return threadCount_; }

    // Calls body(begin, end) on disjoint ranges covering [0, count) and returns when all are
    // done; the calling thread works too. A call from inside a body runs serially, so nested
    // use cannot deadlock. The first exception thrown by a body is rethrown here.
    void parallelFor(std::int64_t count,
                     const std::function<void(std::int64_t, std::int64_t)>& body);

private:
    struct Job;
    void workerLoop();
    void runChunks(Job& job);

    int threadCount_;
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::mutex callMutex_;
    Job* job_ = nullptr;
    std::uint64_t generation_ = 0;
    bool stopping_ = false;
};

// The pool shared by the whole engine: SKALORA_THREADS threads when that is set, else one per
// CPU the process may use (its affinity mask and CPU quota).
ThreadPool& enginePool();

// Replaces the shared pool by one with `threads` threads (0: as enginePool() sizes it). For
// benchmarks and tests; no work may be running.
void setEngineThreadCount(int threads);

// parallelFor on the shared pool, over rows.
void parallelRows(std::int64_t count, const std::function<void(std::int64_t, std::int64_t)>& body);

} // namespace skalora::engine
