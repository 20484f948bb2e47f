#include "Calculation.h"

#include "DisplayColour.h"
#include "PictureLevels.h"
#include "ResultReading.h"
#include "UserDialogs.h"
#include "job/Toolchain.h"
#include "job/UpscalingJob.h"

#include <QApplication>
#include <QImage>
#include <new>
#include <utility>

namespace skalora::ui {

Calculation::Calculation(ResultTabs& results, UserDialogs& dialogs, QObject* parent)
    : QObject(parent), results_(results), dialogs_(dialogs) {}

Calculation::~Calculation() = default;

void Calculation::start(const job::JobInputs& inputs, const ResultSource& source) {
    if (isRunning())
        return;
    if (programDir_.empty())
        programDir_ = job::currentProgramDir();
    source_ = source;
    // The result is decoded on the job's reading thread, so even a big picture never holds up
    // the window; the tab appears once it is decoded.
    // The tool's PNG holds the source's colour numbers without its profile; the tab shows
    // them as the source's profile says.
    const auto toSrgb =
        displayConversion(source.metadata ? source.metadata->colour : imageio::PictureColour{});
    job_ = std::make_unique<job::UpscalingJob>(programDir_, inputs, [toSrgb](const QString& file) {
        return QVariant::fromValue(readResultPicture(file, toSrgb));
    });
    connect(job_.get(), &job::UpscalingJob::progressed, this, &Calculation::progressed);
    connect(job_.get(), &job::UpscalingJob::finished, this, &Calculation::jobEnded);
    setBusy(true);
    job_->start();
}

void Calculation::cancel() {
    if (isRunning())
        job_->cancel();
}

bool Calculation::putOffClosing() {
    if (!isRunning())
        return false;
    closeRequested_ = true;
    return true;
}

void Calculation::jobEnded(const job::JobOutcome& outcome) {
    // The job is inside its own signal here, so it goes once control is back in the event loop.
    job_.release()->deleteLater();
    // Shown while the window is still busy, as the messages of the job always were.
    try {
        show(outcome);
    } catch (const std::bad_alloc&) {
        dialogs_.showErrorReport(withErrorFullStop(QStringLiteral("Zu wenig Arbeitsspeicher")));
    } catch (const std::exception& error) {
        dialogs_.showErrorReport(withErrorFullStop(QString::fromUtf8(error.what())));
    }
    setBusy(false);
    emit ended();
    if (std::exchange(closeRequested_, false))
        emit closingMayGoOn();
}

void Calculation::show(const job::JobOutcome& outcome) {
    using Kind = job::JobOutcome::Kind;
    switch (outcome.kind) {
    case Kind::Succeeded:
        results_.addResultTab(outcome.result.value<std::shared_ptr<PictureLevels>>(), source_,
                              outcome.resultFile);
        break;
    case Kind::Failed:
        if (closeRequested_)
            break;
        for (qsizetype i = 0; i < outcome.messages.size(); ++i) {
            const bool last = i + 1 == outcome.messages.size();
            // The box's text stays the general one; a known cause leads its details.
            const QString details =
                outcome.cause.isEmpty()
                    ? outcome.details
                    : (outcome.details.isEmpty() ? outcome.cause
                                                 : outcome.cause + u'\n' + outcome.details);
            if (last && !details.isEmpty())
                dialogs_.showMessageWithDetails(outcome.messages[i], details);
            else
                dialogs_.showPlainMessage(outcome.messages[i]);
        }
        break;
    case Kind::Error:
        dialogs_.showErrorReport(withErrorFullStop(outcome.errorText));
        break;
    case Kind::Cancelled:
        break;
    }
}

void Calculation::setBusy(bool busy) {
    emit busyChanged(busy);
    if (busy) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        QApplication::processEvents();
    } else {
        QApplication::restoreOverrideCursor();
    }
}

} // namespace skalora::ui
