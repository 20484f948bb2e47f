// All pictures of a call, a given number at a time, each as its own PictureRun; the batch goes
// on past failed pictures and stops early only when asked to.
#pragma once

#include "cli/PictureRun.h"

#include <QHash>
#include <QObject>
#include <functional>
#include <map>
#include <set>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace skalora::cli {

class Batch : public QObject {
    Q_OBJECT

public:
    // `stopSignalled` tells whether a stop has been asked for even before stop() is called: a
    // picture that fails in that moment was most likely hit by the same signal.
    Batch(RunSettings settings, std::vector<PictureEntry> pictures, int jobs,
          std::function<bool()> stopSignalled = {}, QObject* parent = nullptr);
    ~Batch() override;

    // finished() comes once all pictures have ended, never from within start().
    void start();
    // Starts no further picture and cancels the running ones.
    void stop();
    bool wasStopped() const { return stopped_; }

    int total() const { return int(pictures_.size()); }

signals:
    void pictureStarted(int index, const QString& input);
    void pictureProgressed(int index, double fraction);
    void pictureFinished(int index, const skalora::cli::PictureReport& report);
    void finished();

private:
    void fillSlots();
    void runEnded(int index, PictureReport report);
    // Whether `output` is one of the call's pictures, as a file (a link or another spelling of
    // the name counts too).
    bool isInputFile(const QString& output) const;

    RunSettings settings_;
    std::vector<PictureEntry> pictures_;
    int jobs_;
    std::function<bool()> stopSignalled_;
    std::size_t next_ = 0;
    std::map<int, PictureRun*> running_;
    QHash<QString, QString> claimedOutputs_; // output name -> the input that has it
    // Device and inode of every picture, known only where --overwrite could replace one.
    std::set<std::pair<dev_t, ino_t>> inputFiles_;
    bool stopped_ = false;
    bool finishedSent_ = false;
};

} // namespace skalora::cli
