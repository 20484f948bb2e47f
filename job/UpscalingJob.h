// One calculation from the toolchain check to the result: everything "Berechnung starten"
// does between marking the window busy and making it idle again. The job runs while the
// caller's event loop goes on and reports through signals; it needs only QtCore.
#pragma once

#include "job/ResultFile.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

class QThread;

namespace skalora::job {

class ScratchFolder;
class ToolProcess;
struct ToolEnding;

// What the job reads from the window when it starts; later changes do not affect it.
struct JobInputs {
    QString sourcePath;
    QString widthText;
    QString heightText;
    int noiseLevel = 0;
    int sharpenLevel = 0;
    int sourceWidth = 0;
    int sourceHeight = 0;
};

// How a job ended.
struct JobOutcome {
    enum class Kind {
        Succeeded, // result holds what the result reader made of the picture, resultFile the
                   // picture itself
        Failed,    // messages hold the plain messages to show, in order
        Cancelled, // nothing to show
        Error,     // errorText holds an error nobody foresaw, for the default error report
    };
    Kind kind = Kind::Failed;
    QVariant result;
    QStringList messages;
    // After a run without result: the tool's last messages, one per line, to explain it.
    QString details;
    // After a run without result: its cause in the user's words, where it is known
    // (failureCause); the window shows it above the details, the command line instead of the
    // general message.
    QString cause;
    QString errorText;
    // After a success: the tool's picture, kept until the last copy of this handle goes.
    ResultFile resultFile;
};

class UpscalingJob : public QObject {
    Q_OBJECT

public:
    // Turns the result picture into what the caller shows (decodes it, or reads what it
    // needs of it). It runs on a thread of its own, and throws when the picture cannot be
    // used. The file stays: a successful outcome hands it on in its resultFile.
    using ResultReader = std::function<QVariant(const QString& resultFile)>;

    UpscalingJob(std::string programDir, JobInputs inputs, ResultReader readResult,
                 QObject* parent = nullptr);
    // A job still running is cancelled and waited for; its scratch folder goes with it.
    ~UpscalingJob() override;
    UpscalingJob(const UpscalingJob&) = delete;
    UpscalingJob& operator=(const UpscalingJob&) = delete;

    // Where the scratch folder is made unless set before start(): the usual scratch base
    // when it has room for the result, else the temporary folder.
    void setScratchBase(std::filesystem::path base) { scratchBase_ = std::move(base); }
    // How long a cancelled tool may take to end before it is forced.
    void setCancelGrace(std::chrono::milliseconds grace) { cancelGrace_ = grace; }

    // Checks the toolchain and the size, writes the processing script into a fresh scratch
    // folder and starts the pipe tool. Everything after comes through the signals; finished()
    // comes exactly once, never from within start().
    void start();
    // Ends the tool (politely, then by force) and finishes with Kind::Cancelled. A job whose
    // tool has already ended finishes as cancelled once its result has been read.
    void cancel();
    bool isRunning() const { return running_; }

signals:
    // The tool's progress moved forward; only while the tool runs.
    void progressed(qint64 done, qint64 total);
    // The scratch folder is gone when this comes, unless the outcome's resultFile keeps it.
    void finished(const skalora::job::JobOutcome& outcome);

private:
    void prepareAndLaunch();
    void toolEnded(ToolEnding ending);
    void resultRead();
    void finishLater(JobOutcome outcome);
    void finish(JobOutcome outcome);
    std::filesystem::path scratchBase() const;

    std::string programDir_;
    JobInputs inputs_;
    ResultReader readResult_;
    std::filesystem::path scratchBase_;
    std::chrono::milliseconds cancelGrace_;
    bool running_ = false;
    bool cancelled_ = false;
    std::shared_ptr<ScratchFolder> scratch_;
    ToolProcess* tool_ = nullptr;
    QThread* reader_ = nullptr;
    QVariant readerResult_;
    QString readerError_;
};

} // namespace skalora::job
