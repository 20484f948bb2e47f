#include "Calculation.h"

#include "ResultTabs.h"
#include "job/Toolchain.h"
#include "job/UpscalingJob.h"

#include <QApplication>
#include <utility>

namespace skalora::ui {

// The window as the job sees it.
class Calculation::JobWindowForTabs : public job::JobWindow {
public:
    JobWindowForTabs(Calculation& calculation, const ResultSource& source)
        : calculation_(calculation), source_(source) {}
    void showPlainMessage(const QString& message) override {
        if (!calculation_.closeRequested_)
            calculation_.showMessage_(message);
    }
    void addResultTab(const QString& resultFile) override {
        calculation_.results_.addResultTab(resultFile, source_);
    }

private:
    Calculation& calculation_;
    const ResultSource& source_;
};

// Marks the window busy for the life of the job and makes it idle again however the job ends,
// so that an unforeseen error never leaves the start button disabled.
class Calculation::BusyWindow {
public:
    explicit BusyWindow(Calculation& calculation) : calculation_(calculation) {
        calculation_.running_ = true;
        emit calculation_.busyChanged(true);
        QApplication::setOverrideCursor(Qt::WaitCursor);
        QApplication::processEvents();
    }
    BusyWindow(const BusyWindow&) = delete;
    BusyWindow& operator=(const BusyWindow&) = delete;
    ~BusyWindow() {
        emit calculation_.busyChanged(false);
        QApplication::restoreOverrideCursor();
        calculation_.running_ = false;
    }

private:
    Calculation& calculation_;
};

Calculation::Calculation(ResultTabs& results, std::function<void(const QString&)> showMessage,
                         QObject* parent)
    : QObject(parent), results_(results), showMessage_(std::move(showMessage)) {}

void Calculation::run(const job::JobInputs& inputs, const ResultSource& source) {
    try {
        BusyWindow busy(*this);
        if (programDir_.empty())
            programDir_ = job::currentProgramDir();
        JobWindowForTabs window(*this, source);
        job::runUpscalingJob(programDir_, inputs, window);
    } catch (...) {
        finish();
        throw;
    }
    finish();
}

void Calculation::finish() {
    emit ended();
    if (std::exchange(closeRequested_, false))
        emit closingMayGoOn();
}

bool Calculation::putOffClosing() {
    if (!running_)
        return false;
    closeRequested_ = true;
    return true;
}

} // namespace skalora::ui
