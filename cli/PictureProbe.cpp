#include "cli/PictureProbe.h"

#include "job/NativeNames.h"

#include <QProcess>
#include <QRegularExpression>
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace skalora::cli {
namespace {

ProbeResult failure(QString error) {
    ProbeResult result;
    result.error = std::move(error);
    return result;
}

// The exit status is checked first because the exit code means something only after a normal exit.
ProbeResult readAnswer(QProcess& process) {
    if (process.exitStatus() != QProcess::NormalExit)
        return failure(QStringLiteral("picture-info ist abgestürzt."));
    if (process.exitCode() != 0) {
        // The reader's message is the last line; a library may have warned before it.
        const QStringList lines =
            QString::fromUtf8(process.readAllStandardError()).split(u'\n', Qt::SkipEmptyParts);
        const QString message = lines.isEmpty() ? QString() : lines.constLast().trimmed();
        return failure(message.isEmpty() ? QStringLiteral("picture-info endete mit dem "
                                                          "Rückgabewert %1.")
                                               .arg(process.exitCode())
                                         : message);
    }
    // Exactly two numbers with one space between and at most one line break after them: "640 480"
    // gives width 640 and height 480.
    static const QRegularExpression answer(QStringLiteral(R"(^(\d+) (\d+)\n?$)"));
    const auto match = answer.match(QString::fromUtf8(process.readAllStandardOutput()));
    if (!match.hasMatch())
        return failure(QStringLiteral("picture-info gab keine Bildgröße aus."));
    ProbeResult result;
    result.ok = true;
    result.width = match.captured(1).toInt();
    result.height = match.captured(2).toInt();
    return result;
}

} // namespace

PictureProbe::PictureProbe(QString helper, QObject* parent)
    : QObject(parent), helper_(std::move(helper)) {}

PictureProbe::~PictureProbe() {
    cancel();
}

void PictureProbe::start(const QString& picture) {
    process_ = new QProcess(this);
    process_->setStandardInputFile(QProcess::nullDevice());
    // The helper goes when this program goes, however it goes, as the pipe tool does; in the
    // child between fork and exec, so only async-signal-safe calls.
    process_->setChildProcessModifier([parent = ::getpid()] {
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
            ::_exit(127);
    });
    connect(process_, &QProcess::finished, this, &PictureProbe::ended);
    connect(process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart || done_)
            return;
        done_ = true;
        const ProbeResult result = failure(process_->errorString());
        QMetaObject::invokeMethod(
            this, [this, result] { emit finished(result); }, Qt::QueuedConnection);
    });
    // QProcess hands arguments on as UTF-8, which cannot carry a name that is not; such a name
    // goes as the hexadecimal digits of its bytes.
    const QByteArray native = job::nativeName(picture);
    process_->start(helper_,
                    job::hasNonUtf8Bytes(picture)
                        ? QStringList{QStringLiteral("--hex"), QString::fromLatin1(native.toHex())}
                        : QStringList{picture});
}

void PictureProbe::cancel() {
    // Set before the kill, because finished() is emitted during the wait below and ended() must
    // then stay silent.
    done_ = true;
    if (process_ != nullptr && process_->state() != QProcess::NotRunning) {
        process_->kill();
        process_->waitForFinished(-1);
    }
}

void PictureProbe::ended() {
    if (done_)
        return;
    done_ = true;
    emit finished(readAnswer(*process_));
}

} // namespace skalora::cli
