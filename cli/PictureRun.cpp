#include "cli/PictureRun.h"

#include "cli/PictureProbe.h"
#include "job/MessageText.h"
#include "job/NativeNames.h"
#include "job/UpscalingJob.h"
#include "skalora/imageio.h"

#include <QFileInfo>
#include <filesystem>

namespace skalora::cli {
namespace {

// What the result reader hands back: whether the picture was put in place, or its name had
// been taken meanwhile.
enum Published { TakenMeanwhile = 0, InPlace = 1 };

QString existsMessage(const QString& output) {
    return QStringLiteral("„%1“ gibt es schon; --overwrite ersetzt die Datei.").arg(output);
}

QString clashMessage(const QString& input, const QString& output, const QString& other) {
    if (other == output)
        return QStringLiteral("Namensgleichheit: „%1“ ergäbe „%2“, ein Bild, das dieser Aufruf "
                              "liest; --overwrite ersetzt keine Eingabe, mit --name oder -o "
                              "bekommt das Ergebnis einen anderen Namen.")
            .arg(input, output);
    return QStringLiteral("Namensgleichheit: „%1“ ergäbe „%2“ wie schon „%3“; mit --name und "
                          "{ext} bekommt jedes Bild einen eigenen Namen.")
        .arg(input, output, other);
}

} // namespace

QString reportedName(const RunSettings& settings, const PictureEntry& picture) {
    if (!settings.standardInputCopy.isEmpty() && picture.path == settings.standardInputCopy)
        return QStringLiteral("-");
    return picture.path;
}

PictureRun::PictureRun(const RunSettings& settings, PictureEntry picture, OutputClaim claimOutput,
                       QObject* parent)
    : QObject(parent), settings_(settings), picture_(std::move(picture)),
      claimOutput_(std::move(claimOutput)) {
    report_.input = reportedName(settings_, picture_);
}

PictureRun::~PictureRun() = default;

void PictureRun::start() {
    clock_.start();
    // A FIFO, socket or device found in a folder is no picture; refused before any tool runs.
    if (const QString refusal = inputRefusal(picture_.path); !refusal.isEmpty()) {
        finishLater(PictureReport::Status::Failed, {job::withErrorFullStop(refusal)});
        return;
    }
    probe_ = new PictureProbe(settings_.pictureInfoTool, this);
    connect(probe_, &PictureProbe::finished, this, [this](const ProbeResult& result) {
        if (!result.ok)
            finish(PictureReport::Status::Failed, {job::withErrorFullStop(result.error)});
        else
            sizeKnown(result.width, result.height);
    });
    probe_->start(picture_.path);
}

void PictureRun::cancel() {
    if (finished_ || cancelled_)
        return;
    cancelled_ = true;
    if (job_ != nullptr) {
        job_->cancel(); // its finished() reports the end
        return;
    }
    // A cancelled probe reports nothing, so the end is reported from here. It is queued so that
    // finished() does not reach the caller while it is still inside cancel().
    if (probe_ != nullptr)
        probe_->cancel();
    finishLater(PictureReport::Status::Cancelled, {});
}

void PictureRun::sizeKnown(int width, int height) {
    const TargetSize target = settings_.size.targetFor(width, height);
    report_.size = target;
    if (!target.isUsable()) {
        // The job's own check, worded as the window words it.
        finish(PictureReport::Status::Failed, {QStringLiteral("Keine gültige Auflösung!")});
        return;
    }
    const auto output = outputPathFor(settings_.output, picture_, target.width, target.height,
                                      scaleField(target.width, width));
    if (!output) {
        finish(PictureReport::Status::Failed,
               {QStringLiteral("Das Namensmuster „%1“ ergibt für dieses Bild keinen Dateinamen.")
                    .arg(settings_.output.namePattern)});
        return;
    }
    report_.output = *output;
    // Claimed before anything else: a second picture of the call with the same name is a
    // clash even when the first one's result is already there or is skipped.
    if (const auto other = claimOutput_(report_.output, report_.input)) {
        finish(PictureReport::Status::Failed,
               {clashMessage(report_.input, report_.output, *other)});
        return;
    }
    // The format's limits, before hours of work whose result could not be saved; the memory
    // is checked again when the save starts.
    auto problem =
        imageio::saveSizeProblem(settings_.output.save.format, target.width, target.height);
    if (!problem)
        problem = imageio::saveMemoryProblem(settings_.output.save.format, target.width,
                                             target.height, imageio::availableMemoryBytes());
    if (problem) {
        finish(PictureReport::Status::Failed, {QString::fromStdString(*problem)});
        return;
    }
    const bool toStandardOutput = settings_.output.kind == OutputPlan::Kind::StandardOutput;
    // Before the work: a device, FIFO, socket or folder under the output's name is never
    // replaced, and skipping it as an existing result would suggest --overwrite replaced it.
    // Standard output ("-o -") is the one stream a result is meant to go to.
    if (const QString refusal = toStandardOutput ? QString() : outputRefusal(report_.output);
        !refusal.isEmpty()) {
        finish(PictureReport::Status::Failed, {job::withErrorFullStop(refusal)});
        return;
    }
    std::error_code ignored;
    if (!toStandardOutput && !settings_.overwrite &&
        std::filesystem::exists(job::nativePath(report_.output), ignored)) {
        finish(PictureReport::Status::Skipped, {existsMessage(report_.output)});
        return;
    }

    job::JobInputs inputs;
    inputs.sourcePath = picture_.path;
    inputs.widthText = QString::number(target.width);
    inputs.heightText = QString::number(target.height);
    inputs.noiseLevel = settings_.noiseLevel;
    inputs.sharpenLevel = settings_.sharpenLevel;
    inputs.sourceWidth = width;
    inputs.sourceHeight = height;
    // Read now, when the tool reads the pixels: a source that cannot be read fails before the
    // work, and a later change to it does not reach the result.
    std::shared_ptr<const ResultCarry> carry;
    try {
        carry = std::make_shared<const ResultCarry>(resultCarry(
            picture_.path, target.width, target.height, settings_.strip, settings_.srgb));
    } catch (const std::exception& error) {
        finish(PictureReport::Status::Failed,
               {job::withErrorFullStop(QString::fromUtf8(error.what()))});
        return;
    }
    // Runs on the job's reading thread while the result file exists.
    auto publish = [output = report_.output, overwrite = settings_.overwrite,
                    save = settings_.output.save, toStandardOutput, carry](const QString& file) {
        try {
            if (toStandardOutput)
                writeResultToStandardOutput(file, save, *carry);
            else
                publishResult(file, output, overwrite, save, *carry);
            return QVariant(int(InPlace));
        } catch (const OutputExists&) {
            return QVariant(int(TakenMeanwhile));
        }
    };
    job_ = new job::UpscalingJob(settings_.programDir, inputs, publish, this);
    connect(job_, &job::UpscalingJob::progressed, this,
            [this](qint64 done, qint64 total) { emit progressed(double(done) / double(total)); });
    connect(job_, &job::UpscalingJob::finished, this, &PictureRun::jobEnded);
    job_->start();
}

void PictureRun::jobEnded(const job::JobOutcome& outcome) {
    using Kind = job::JobOutcome::Kind;
    switch (outcome.kind) {
    case Kind::Succeeded:
        if (outcome.result.toInt() == InPlace)
            finish(PictureReport::Status::Done);
        else
            finish(PictureReport::Status::Skipped, {existsMessage(report_.output)});
        return;
    case Kind::Failed:
        // A known cause is the message: the window's general one would point elsewhere.
        finish(PictureReport::Status::Failed,
               outcome.cause.isEmpty() ? outcome.messages : QStringList{outcome.cause},
               outcome.details);
        return;
    case Kind::Cancelled:
        finish(PictureReport::Status::Cancelled);
        return;
    case Kind::Error:
        finish(PictureReport::Status::Failed, {job::withErrorFullStop(outcome.errorText)});
        return;
    }
}

// With this object as the context, the queued call is dropped if the object is destroyed before
// the event loop gets to it.
void PictureRun::finishLater(PictureReport::Status status, QStringList messages) {
    QMetaObject::invokeMethod(
        this, [this, status, messages] { finish(status, messages); }, Qt::QueuedConnection);
}

void PictureRun::finish(PictureReport::Status status, QStringList messages, QString details) {
    // A queued report from cancel() may arrive after another end, or the other way round; the
    // first one counts.
    if (finished_)
        return;
    finished_ = true;
    // A stop that came while the picture was failing anyway counts as the stop: a tool hit by
    // the same Ctrl+C as this program ends on its own and looks crashed.
    if (cancelled_ && status != PictureReport::Status::Done)
        status = PictureReport::Status::Cancelled;
    // Done survives a stop because the file is already in place. Messages and details are kept
    // even when the status has just become Cancelled.
    report_.status = status;
    report_.messages = std::move(messages);
    report_.details = std::move(details);
    report_.seconds = double(clock_.nsecsElapsed()) / 1e9;
    emit finished(report_);
}

} // namespace skalora::cli
