#include "job/ResultFile.h"

#include "job/ScratchFolder.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>
#include <utility>

namespace skalora::job {
namespace {

// A pool of its own, owned by the application: the application's end deletes it, and its
// deletion waits for every task, so no file is left half removed or half copied at exit.
QThreadPool* backgroundPool() {
    static QPointer<QThreadPool> pool;
    if (pool == nullptr && QCoreApplication::instance() != nullptr) {
        pool = new QThreadPool(QCoreApplication::instance());
        // Removals and copies are bound by the disk; more threads would only compete for it.
        pool->setMaxThreadCount(2);
    }
    return pool;
}

} // namespace

ResultFile::ResultFile(std::shared_ptr<const ScratchFolder> folder) : folder_(std::move(folder)) {}

std::filesystem::path ResultFile::path() const {
    return folder_ != nullptr ? folder_->resultFile() : std::filesystem::path();
}

void runInBackground(std::function<void()> task) {
    if (QThreadPool* pool = backgroundPool())
        pool->start(std::move(task));
    else
        task();
}

void releaseInBackground(ResultFile file) {
    if (file.isNull())
        return;
    runInBackground([file = std::move(file)]() mutable { file = ResultFile(); });
}

void waitForBackgroundWork() {
    if (QThreadPool* pool = backgroundPool())
        pool->waitForDone();
}

} // namespace skalora::job
