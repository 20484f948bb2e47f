// "Berechnung starten": runs the upscaling job for the window, keeps the window busy while it
// runs, hands its result to the result tabs, and cancels it or puts off closing the window
// until it ends.
#pragma once

#include "ResultTabs.h"

#include <QObject>
#include <QString>
#include <memory>
#include <string>

namespace skalora::job {
struct JobInputs;
struct JobOutcome;
class UpscalingJob;
} // namespace skalora::job

namespace skalora::ui {

class UserDialogs;

class Calculation : public QObject {
    Q_OBJECT

public:
    // The job's messages and errors are shown through `dialogs`.
    Calculation(ResultTabs& results, UserDialogs& dialogs, QObject* parent = nullptr);
    // A job still running is cancelled and waited for.
    ~Calculation() override;

    // The folder whose data/ holds the toolchain; the executable's folder unless set.
    void setProgramDir(const std::string& programDir) { programDir_ = programDir; }
    bool isRunning() const { return job_ != nullptr; }

    // Starts the job and returns; the window is busy until ended(). Throws the errors of
    // finding the program folder before anything starts.
    void start(const job::JobInputs& inputs, const ResultSource& source);
    // Ends the running job: no tab, no message, the window idle again once the tool is gone.
    void cancel();

    // Asked while running: the window closes once the job has ended, and the job's messages
    // are no longer shown (they would only keep the program open). False when idle.
    bool putOffClosing();

signals:
    void busyChanged(bool busy);
    // The tool's progress: `done` of `total` steps.
    void progressed(qint64 done, qint64 total);
    // The job has ended, however it ended.
    void ended();
    // The job has ended after putOffClosing.
    void closingMayGoOn();

private:
    void jobEnded(const job::JobOutcome& outcome);
    void show(const job::JobOutcome& outcome);
    void setBusy(bool busy);

    ResultTabs& results_;
    UserDialogs& dialogs_;
    std::string programDir_;
    std::unique_ptr<job::UpscalingJob> job_;
    ResultSource source_;
    bool closeRequested_ = false;
};

} // namespace skalora::ui
