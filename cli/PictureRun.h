// One picture of a batch from start to end: read its size, work out the target size and the
// output name, skip it when the output exists, run the upscaling job and put the result in
// place.
#pragma once

#include "cli/OutputFile.h"
#include "cli/PictureList.h"
#include "cli/SizeRequest.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace skalora::job {
class UpscalingJob;
struct JobOutcome;
} // namespace skalora::job

namespace skalora::cli {

class PictureProbe;

// What every picture of a batch is done with.
struct RunSettings {
    std::string programDir;
    QString pictureInfoTool;
    SizeRequest size;
    int noiseLevel = 0;
    int sharpenLevel = 0;
    bool overwrite = false;
    bool strip = false; // neither the source's colour profile nor its camera data
    bool srgb = false;  // results converted to sRGB
    OutputPlan output;
    // The scratch copy of standard input, reported as "-"; empty when there is none.
    QString standardInputCopy;
};

// How reports name a picture: by its path, the copy of standard input as "-".
QString reportedName(const RunSettings& settings, const PictureEntry& picture);

// How one picture ended.
struct PictureReport {
    enum class Status { Done, Failed, Skipped, Cancelled };
    Status status = Status::Failed;
    QString input;
    QString output;  // empty when no output name was reached
    TargetSize size; // 0 x 0 when the picture could not be read
    double seconds = 0.0;
    QStringList messages; // why it failed or was skipped, as the window would word it
    QString details;      // the tool's last messages after a failed run
};

class PictureRun : public QObject {
    Q_OBJECT

public:
    // `claimOutput` is asked before a picture is run, so that two pictures of one batch never
    // write the same file; it returns the input that has the name already (the output itself
    // when it is one of the batch's pictures), or nothing when the name is now this picture's.
    using OutputClaim =
        std::function<std::optional<QString>(const QString& output, const QString& input)>;

    PictureRun(const RunSettings& settings, PictureEntry picture, OutputClaim claimOutput,
               QObject* parent = nullptr);
    ~PictureRun() override;
    PictureRun(const PictureRun&) = delete;
    PictureRun& operator=(const PictureRun&) = delete;

    // finished() comes exactly once, never from within start().
    void start();
    // Ends whatever runs; finished() then reports Cancelled.
    void cancel();

signals:
    void progressed(double fraction);
    void finished(const skalora::cli::PictureReport& report);

private:
    void sizeKnown(int width, int height);
    void jobEnded(const skalora::job::JobOutcome& outcome);
    void finish(PictureReport::Status status, QStringList messages = {}, QString details = {});
    void finishLater(PictureReport::Status status, QStringList messages);

    RunSettings settings_;
    PictureEntry picture_;
    OutputClaim claimOutput_;
    PictureReport report_;
    QElapsedTimer clock_;
    PictureProbe* probe_ = nullptr;
    job::UpscalingJob* job_ = nullptr;
    bool cancelled_ = false;
    bool finished_ = false;
};

} // namespace skalora::cli
