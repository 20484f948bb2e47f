/*
 * Splits a range of rows into chunks that a fixed set of threads claim from a shared atomic
 * counter. parallelFor publishes a job that lives on its own stack, wakes the workers, claims
 * chunks itself, then waits until no chunk is outstanding and no worker still holds the job. The
 * mutex guards the job pointer, its generation number and the completion counts, while chunk
 * claiming needs no lock. One lazily built pool serves the free functions at the end.
 */
#include "thread_pool.h"

#include "available_cpus.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>

namespace skalora::engine {

namespace {
thread_local bool insidePoolWork = false;
}

struct ThreadPool::Job {
    const std::function<void(std::int64_t, std::int64_t)>* body = nullptr;
    std::int64_t count = 0;
    std::int64_t chunk = 1;
    std::atomic<std::int64_t> next{0};
    std::int64_t chunksLeft = 0; // guarded by mutex_
    int activeWorkers = 0;       // guarded by mutex_
    std::exception_ptr failure;  // guarded by mutex_
};

ThreadPool::ThreadPool(int threadCount) : threadCount_(std::max(1, threadCount)) {
    // Starts at 1 because the thread calling parallelFor does a share too; a pool of one has no
    // workers.
    for (int i = 1; i < threadCount_; ++i)
        workers_.emplace_back([this] { workerLoop(); });
}

ThreadPool::~ThreadPool() {
    {
        // Set under the mutex so that a worker between testing the condition and going to sleep
        // cannot miss the wake-up.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& worker : workers_)
        worker.join();
}

void ThreadPool::runChunks(Job& job) {
    const bool wasInside = insidePoolWork;
    insidePoolWork = true;
    std::int64_t finished = 0;
    std::exception_ptr failure;
    for (;;) {
        const std::int64_t begin = job.next.fetch_add(job.chunk);
        if (begin >= job.count)
            break;
        const std::int64_t end = std::min(job.count, begin + job.chunk);
        // After a failure this thread still claims and counts chunks without running them, so
        // chunksLeft can reach zero.
        if (!failure) {
            try {
                (*job.body)(begin, end);
            } catch (...) {
                failure = std::current_exception();
            }
        }
        ++finished;
    }
    insidePoolWork = wasInside;
    std::lock_guard lock(mutex_);
    job.chunksLeft -= finished;
    if (failure && !job.failure)
        job.failure = failure;
}

void ThreadPool::workerLoop() {
    std::uint64_t seen = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
        // The generation keeps a worker from rejoining a job it has finished; the null test covers
        // one that wakes after the job has ended.
        wake_.wait(lock, [&] { return stopping_ || (job_ != nullptr && generation_ != seen); });
        if (stopping_)
            return;
        seen = generation_;
        Job* job = job_;
        ++job->activeWorkers;
        lock.unlock();
        runChunks(*job);
        lock.lock();
        --job->activeWorkers;
        done_.notify_all();
    }
}

void ThreadPool::parallelFor(std::int64_t count,
                             const std::function<void(std::int64_t, std::int64_t)>& body) {
    if (count <= 0)
        return;
    if (threadCount_ == 1 || count == 1 || insidePoolWork) {
        body(0, count);
        return;
    }
    // There is a single job_ slot, so concurrent outside callers take turns.
    std::lock_guard callLock(callMutex_);
    Job job;
    job.body = &body;
    job.count = count;
    // Several chunks per thread even out rows of unequal cost.
    job.chunk = std::max<std::int64_t>(1, count / (static_cast<std::int64_t>(threadCount_) * 8));
    // Rounds up: 1000 rows on 4 threads give chunks of 31, so 33 chunks, the last holding 8 rows.
    job.chunksLeft = (count + job.chunk - 1) / job.chunk;
    {
        std::lock_guard lock(mutex_);
        job_ = &job;
        ++generation_;
    }
    wake_.notify_all();
    runChunks(job);
    std::unique_lock lock(mutex_);
    // Waiting for activeWorkers as well keeps the stack-held job alive until the last worker has
    // let go of it.
    done_.wait(lock, [&] { return job.chunksLeft == 0 && job.activeWorkers == 0; });
    job_ = nullptr;
    if (job.failure)
        std::rethrow_exception(job.failure);
}

namespace {

int defaultThreadCount() {
    if (const char* text = std::getenv("SKALORA_THREADS")) {
        const int value = std::atoi(text);
        // Text that atoi reads as 0, such as a word, falls through to the CPU count.
        if (value > 0)
            return std::min(value, 256);
    }
    return std::min(availableCpus(), 256);
}

std::unique_ptr<ThreadPool>& sharedPool() {
    static std::unique_ptr<ThreadPool> pool;
    return pool;
}

std::mutex& sharedPoolMutex() {
    static std::mutex mutex;
    return mutex;
}

} // namespace

ThreadPool& enginePool() {
    std::lock_guard lock(sharedPoolMutex());
    auto& pool = sharedPool();
    if (!pool)
        pool = std::make_unique<ThreadPool>(defaultThreadCount());
    return *pool;
}

void setEngineThreadCount(int threads) {
    std::lock_guard lock(sharedPoolMutex());
    // The new pool is built before the old one is destroyed, which joins the old workers.
    sharedPool() = std::make_unique<ThreadPool>(threads > 0 ? threads : defaultThreadCount());
}

void parallelRows(std::int64_t count, const std::function<void(std::int64_t, std::int64_t)>& body) {
    enginePool().parallelFor(count, body);
}

} // namespace skalora::engine
