/*
 * Keeps up to jobs_ pictures in progress on the event loop: start() queues fillSlots(), which
 * creates runs while a slot is free, and the finished signal of a run leads through runEnded()
 * back to fillSlots() for the next picture. stop() blocks new starts and cancels the runs in
 * progress, yet finished() is still sent from fillSlots(). running_, next_ and claimedOutputs_ are
 * shared without locks, so calls belong on the object's own thread.
 */
#include "cli/Batch.h"

#include "job/NativeNames.h"

#include <algorithm>
#include <sys/stat.h>

namespace skalora::cli {

Batch::Batch(RunSettings settings, std::vector<PictureEntry> pictures, int jobs,
             std::function<bool()> stopSignalled, QObject* parent)
    : QObject(parent), settings_(std::move(settings)), pictures_(std::move(pictures)),
      jobs_(std::max(jobs, 1)), stopSignalled_(std::move(stopSignalled)) {
    // Without --overwrite the set stays empty, and isInputFile() then answers false without
    // touching the disk.
    if (!settings_.overwrite)
        return;
    for (const PictureEntry& picture : pictures_) {
        struct stat status {};
        if (::stat(job::nativeName(picture.path).constData(), &status) == 0)
            inputFiles_.emplace(status.st_dev, status.st_ino);
    }
}

// An output that does not exist yet fails stat() and so counts as no input.
bool Batch::isInputFile(const QString& output) const {
    struct stat status {};
    return !inputFiles_.empty() && ::stat(job::nativeName(output).constData(), &status) == 0 &&
           inputFiles_.count({status.st_dev, status.st_ino}) > 0;
}

Batch::~Batch() {
    // Running pictures end (and clean their scratch) before the settings they refer to go.
    for (auto& [index, run] : running_)
        delete run;
}

void Batch::start() {
    QMetaObject::invokeMethod(this, &Batch::fillSlots, Qt::QueuedConnection);
}

void Batch::stop() {
    if (stopped_)
        return;
    stopped_ = true;
    for (auto& [index, run] : running_)
        run->cancel();
    // With no run left to report its end, nothing else would reach fillSlots() to send finished().
    if (running_.empty())
        QMetaObject::invokeMethod(this, &Batch::fillSlots, Qt::QueuedConnection);
}

void Batch::fillSlots() {
    while (!stopped_ && int(running_.size()) < jobs_ && next_ < pictures_.size()) {
        const int index = int(next_++);
        // A name is claimed once per batch; the set lives on this (the event loop's) thread.
        auto claim = [this](const QString& output, const QString& input) -> std::optional<QString> {
            // --overwrite replaces earlier results, never a picture this call reads.
            if (isInputFile(output))
                return output;
            if (const auto taken = claimedOutputs_.constFind(output);
                taken != claimedOutputs_.constEnd())
                return *taken;
            claimedOutputs_.insert(output, input);
            return std::nullopt;
        };
        auto* run = new PictureRun(settings_, pictures_[std::size_t(index)], claim, this);
        // Registered before start(), so that runEnded() finds the entry however soon the run ends.
        running_[index] = run;
        connect(run, &PictureRun::progressed, this,
                [this, index](double fraction) { emit pictureProgressed(index, fraction); });
        connect(run, &PictureRun::finished, this,
                [this, index](const PictureReport& report) { runEnded(index, report); });
        emit pictureStarted(index, reportedName(settings_, pictures_[std::size_t(index)]));
        run->start();
    }
    // finishedSent_ keeps a second queued call, as after start() and an early stop(), from sending
    // finished() twice.
    if (running_.empty() && !finishedSent_ && (stopped_ || next_ >= pictures_.size())) {
        finishedSent_ = true;
        emit finished();
    }
}

void Batch::runEnded(int index, PictureReport report) {
    const auto found = running_.find(index);
    if (found == running_.end())
        return;
    // The run is still emitting its signal here, so its deletion waits for the event loop.
    found->second->deleteLater();
    running_.erase(found);
    if (report.status == PictureReport::Status::Failed && stopSignalled_ && stopSignalled_())
        report.status = PictureReport::Status::Cancelled;
    emit pictureFinished(index, report);
    fillSlots();
}

} // namespace skalora::cli
