#include "job/ToolProcess.h"

#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace skalora::job {
namespace {

// Reads at most this much per wake-up, so a tool that floods its standard error cannot hold
// up the event loop.
constexpr int readsPerWakeUp = 16;

// Runs in the child between fork and exec, so only async-signal-safe calls. The tool is
// killed when this program goes, however it goes (a SIGKILL leaves no chance to end it
// otherwise), and its standard streams are set up. Reports the failing step's errno through
// `report` and ends; exec's success closes `report` instead.
[[noreturn]] void becomeTool(char* const* argv, pid_t parent, int errorEnd, int report) {
    int error = 0;
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
        error = errno;
    // The parent may have gone before the death signal was asked for; then nobody sends it.
    else if (::getppid() != parent)
        ::_exit(127);
    const int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int output = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (error == 0 && (input < 0 || output < 0 || ::dup2(input, STDIN_FILENO) < 0 ||
                       ::dup2(output, STDOUT_FILENO) < 0 || ::dup2(errorEnd, STDERR_FILENO) < 0))
        error = errno;
    if (error == 0) {
        ::execve(argv[0], argv, environ);
        error = errno;
    }
    while (::write(report, &error, sizeof error) < 0 && errno == EINTR) {
    }
    ::_exit(127);
}

// Starts the tool; returns its process id, or the negated errno when it could not be started.
pid_t startTool(char* const* argv, int errorEnd) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return -errno;
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0)
        becomeTool(argv, parent, errorEnd, report[1]);
    const int forkError = errno;
    ::close(report[1]);
    if (pid < 0) {
        ::close(report[0]);
        return -forkError;
    }
    // Nothing comes when exec succeeded: the end closed with it.
    int error = 0;
    ssize_t got = 0;
    while ((got = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (got == sizeof error) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return -error;
    }
    return pid;
}

// A descriptor that becomes readable when the child ends, or -1 where the system has none.
// (The glibc 2.36 header declares pidfd_open without C linkage, so the call goes direct.)
int processEndDescriptor(pid_t pid) {
    return int(::syscall(SYS_pidfd_open, pid, 0));
}

ToolEnding endingFrom(int status, bool cancelled) {
    if (cancelled)
        return {ToolEnding::Kind::Cancelled, 0};
    if (WIFSIGNALED(status))
        return {ToolEnding::Kind::Crashed, WTERMSIG(status)};
    return {ToolEnding::Kind::Exited, WEXITSTATUS(status)};
}

} // namespace

ToolProcess::ToolProcess(QObject* parent) : QObject(parent) {}

ToolProcess::~ToolProcess() {
    if (isRunning()) {
        const auto grace = forceTimer_ != nullptr && forceTimer_->isActive()
                               ? std::chrono::milliseconds(forceTimer_->remainingTime())
                               : defaultGrace;
        if (!cancelled_)
            ::kill(pid_, SIGTERM);
        if (!waitForEnd(grace))
            ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = 0;
    }
    endWatching();
}

int ToolProcess::start(const QString& file, const QStringList& arguments) {
    std::vector<QByteArray> encoded;
    encoded.push_back(file.toLocal8Bit());
    for (const QString& argument : arguments)
        encoded.push_back(argument.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& argument : encoded)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    // Both ends close on exec, so tools of other runs never hold this pipe open; the child gets
    // the write end as its standard error through dup2, which clears that flag.
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
        return errno;
    const pid_t pid = startTool(argv.data(), pipeEnds[1]);
    ::close(pipeEnds[1]);
    if (pid < 0) {
        ::close(pipeEnds[0]);
        return int(-pid);
    }
    pid_ = pid;
    errorPipe_ = pipeEnds[0];
    ::fcntl(errorPipe_, F_SETFL, ::fcntl(errorPipe_, F_GETFL) | O_NONBLOCK);
    errorNotifier_ = new QSocketNotifier(errorPipe_, QSocketNotifier::Read, this);
    connect(errorNotifier_, &QSocketNotifier::activated, this, &ToolProcess::readErrorOutput);

    // The child stays unreaped until reapIfEnded(), so its process id cannot pass to another
    // process meanwhile: every signal sent by that id reaches this tool.
    endSignal_ = processEndDescriptor(pid);
    if (endSignal_ >= 0) {
        endNotifier_ = new QSocketNotifier(endSignal_, QSocketNotifier::Read, this);
        connect(endNotifier_, &QSocketNotifier::activated, this, &ToolProcess::reapIfEnded);
    } else {
        endPoll_ = new QTimer(this);
        connect(endPoll_, &QTimer::timeout, this, &ToolProcess::reapIfEnded);
        endPoll_->start(50);
    }
    return 0;
}

void ToolProcess::cancel(std::chrono::milliseconds grace) {
    if (!isRunning() || cancelled_)
        return;
    cancelled_ = true;
    ::kill(pid_, SIGTERM);
    forceTimer_ = new QTimer(this);
    forceTimer_->setSingleShot(true);
    forceTimer_->setTimerType(Qt::PreciseTimer);
    connect(forceTimer_, &QTimer::timeout, this, &ToolProcess::forceEnd);
    forceTimer_->start(grace);
}

void ToolProcess::forceEnd() {
    if (isRunning())
        ::kill(pid_, SIGKILL);
}

void ToolProcess::readErrorOutput() {
    if (errorPipe_ < 0)
        return;
    bool moved = false;
    char buffer[4096];
    for (int i = 0; i < readsPerWakeUp; ++i) {
        const ssize_t size = ::read(errorPipe_, buffer, sizeof buffer);
        if (size > 0) {
            moved |= report_.take(std::string_view(buffer, std::size_t(size)));
            continue;
        }
        if (size < 0 && errno == EINTR)
            continue;
        if (size == 0 && errorNotifier_ != nullptr)
            errorNotifier_->setEnabled(false); // every writer has closed it
        break;
    }
    if (moved && !cancelled_)
        emit progressed(report_.progress()->done, report_.progress()->total);
}

void ToolProcess::reapIfEnded() {
    if (!isRunning())
        return;
    int status = 0;
    const pid_t result = ::waitpid(pid_, &status, WNOHANG);
    if (result == 0 || (result < 0 && errno == EINTR))
        return;
    // Otherwise it has ended (or, should another part of the program have reaped it, is gone).
    pid_ = 0;
    // What the tool wrote last is in the pipe now; whatever it left running may still hold the
    // pipe open, so the rest is read without waiting for its end.
    for (int i = 0; i < 64 && errorPipe_ >= 0; ++i) {
        pollfd readable{errorPipe_, POLLIN, 0};
        if (::poll(&readable, 1, 0) <= 0 || (readable.revents & POLLIN) == 0)
            break;
        readErrorOutput();
    }
    report_.finish();
    endWatching();
    emit finished(endingFrom(result == pid_t(-1) ? 0 : status, cancelled_));
}

bool ToolProcess::waitForEnd(std::chrono::milliseconds timeout) {
    if (endSignal_ >= 0) {
        pollfd ended{endSignal_, POLLIN, 0};
        return ::poll(&ended, 1, int(timeout.count())) > 0;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        siginfo_t info{};
        if (::waitid(P_PID, id_t(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
            info.si_pid != 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

void ToolProcess::endWatching() {
    // This may run inside a signal of one of them, so they go once control is back in the
    // event loop; disabled, they no longer watch the descriptors closed below.
    for (QSocketNotifier** notifier : {&errorNotifier_, &endNotifier_}) {
        if (*notifier != nullptr) {
            (*notifier)->setEnabled(false);
            (*notifier)->deleteLater();
        }
        *notifier = nullptr;
    }
    for (QTimer** timer : {&endPoll_, &forceTimer_}) {
        if (*timer != nullptr) {
            (*timer)->stop();
            (*timer)->deleteLater();
        }
        *timer = nullptr;
    }
    for (int* descriptor : {&errorPipe_, &endSignal_}) {
        if (*descriptor >= 0)
            ::close(*descriptor);
        *descriptor = -1;
    }
}

} // namespace skalora::job
