// The pipe tool as a child process that runs while the caller's event loop goes on: its
// standard error is read as it comes (progress and messages), its end is signalled, and it can
// be cancelled. Only QtCore is needed, so a command-line front end can use it as the window does.
#pragma once

#include "job/ToolReport.h"

#include <QObject>
#include <QStringList>
#include <chrono>
#include <sys/types.h>

class QSocketNotifier;
class QTimer;

namespace skalora::job {

// How the tool ended.
struct ToolEnding {
    enum class Kind {
        Exited,    // code holds its exit code
        Crashed,   // ended by a signal nobody here sent; code holds the signal
        Cancelled, // ended after cancel(), whatever it did then
    };
    Kind kind = Kind::Exited;
    int code = 0;
};

class ToolProcess : public QObject {
    Q_OBJECT

public:
    // How long a cancelled tool may take to end after the polite signal.
    static constexpr std::chrono::milliseconds defaultGrace{2000};

    explicit ToolProcess(QObject* parent = nullptr);
    // A tool still running is ended as cancel() would, and waited for.
    ~ToolProcess() override;
    ToolProcess(const ToolProcess&) = delete;
    ToolProcess& operator=(const ToolProcess&) = delete;

    // Starts `file` with `arguments`, standard input and output on /dev/null, standard error
    // read here, in the caller's working folder. Returns 0, or the system's error code when it
    // could not be started (then nothing runs and finished() never comes). One start per object.
    // The tool is killed when the thread that started it ends, with the process or alone
    // (PR_SET_PDEATHSIG), so a killed program never leaves it working on: start it from a
    // thread that lives as long as the tool may run, such as the event loop's.
    int start(const QString& file, const QStringList& arguments);

    // Asks the tool to end (SIGTERM to its process id) and forces it (SIGKILL) when it has not
    // ended after the grace time. finished() follows with Kind::Cancelled.
    void cancel(std::chrono::milliseconds grace = defaultGrace);

    bool isRunning() const { return pid_ > 0; }
    pid_t processId() const { return pid_; }
    const ToolReport& report() const { return report_; }

signals:
    // The tool's progress moved forward.
    void progressed(qint64 done, qint64 total);
    // The tool has ended and its standard error is read to the end.
    void finished(skalora::job::ToolEnding ending);

private:
    void readErrorOutput();
    void reapIfEnded();
    void forceEnd();
    void endWatching();
    // Waits until the tool has ended, at most `timeout`; returns true when it has.
    bool waitForEnd(std::chrono::milliseconds timeout);

    pid_t pid_ = 0;
    int errorPipe_ = -1;
    int endSignal_ = -1; // a descriptor that becomes readable when the tool ends
    bool cancelled_ = false;
    QSocketNotifier* errorNotifier_ = nullptr;
    QSocketNotifier* endNotifier_ = nullptr;
    QTimer* endPoll_ = nullptr; // only where the system has no process descriptors
    QTimer* forceTimer_ = nullptr;
    ToolReport report_;
};

} // namespace skalora::job
