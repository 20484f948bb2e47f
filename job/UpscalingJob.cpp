#include "job/UpscalingJob.h"

#include "job/FailureCause.h"
#include "job/IntegerText.h"
#include "job/NativeNames.h"
#include "job/ProcessingScript.h"
#include "job/ScratchFolder.h"
#include "job/ToolProcess.h"
#include "job/ToolRunner.h"
#include "job/Toolchain.h"

#include <QFileInfo>
#include <QThread>
#include <algorithm>
#include <cstring>
#include <new>

namespace skalora::job {
namespace {

namespace fs = std::filesystem;

const QString noResultMessage =
    QStringLiteral("Berechnung nicht möglich! Evtl. ist die Ziel-Auflösung zu hoch.");

// The first checked toolchain file that is missing, or null when all are there.
const ToolchainFile* firstMissingFile(const std::string& programDir) {
    for (const ToolchainFile& file : checkedToolchainFiles()) {
        std::error_code error;
        if (!fs::exists(programDir + std::string(file.suffix), error))
            return &file;
    }
    return nullptr;
}

ScriptInputs scriptInputs(const std::string& programDir, const JobInputs& inputs,
                          const std::string& sourceForScript) {
    return ScriptInputs{programDir,
                        sourceForScript,
                        inputs.widthText.toStdString(),
                        inputs.heightText.toStdString(),
                        inputs.noiseLevel,
                        inputs.sharpenLevel,
                        inputs.sourceWidth,
                        inputs.sourceHeight};
}

JobOutcome failed(QStringList messages, QString details = {}) {
    JobOutcome outcome;
    outcome.kind = JobOutcome::Kind::Failed;
    outcome.messages = std::move(messages);
    outcome.details = std::move(details);
    return outcome;
}

JobOutcome unforeseen(QString text) {
    JobOutcome outcome;
    outcome.kind = JobOutcome::Kind::Error;
    outcome.errorText = std::move(text);
    return outcome;
}

// How the tool ended when that was not a plain exit, then its last messages, so that a run
// whose tool said nothing before it crashed still explains itself. The window's own German
// line comes first: it is what a user reads, while the tool's lines are for a bug report.
QString toolDetails(const ToolReport& report, ToolEnding ending) {
    QStringList lines;
    if (ending.kind == ToolEnding::Kind::Crashed)
        lines << QStringLiteral("avs2pipemod wurde durch das Signal %1 (%2) beendet.")
                     .arg(ending.code)
                     .arg(QString::fromLocal8Bit(::strsignal(ending.code)));
    else if (ending.code != 0)
        lines << QStringLiteral("avs2pipemod endete mit dem Rückgabewert %1.").arg(ending.code);
    lines << report.lastMessages();
    return lines.join(u'\n');
}

} // namespace

UpscalingJob::UpscalingJob(std::string programDir, JobInputs inputs, ResultReader readResult,
                           QObject* parent)
    : QObject(parent), programDir_(std::move(programDir)), inputs_(std::move(inputs)),
      readResult_(std::move(readResult)), cancelGrace_(ToolProcess::defaultGrace) {}

UpscalingJob::~UpscalingJob() {
    if (reader_ != nullptr) {
        reader_->wait();
        delete reader_;
    }
    // The tool must have ended before its scratch folder goes.
    delete tool_;
}

void UpscalingJob::start() {
    running_ = true;
    try {
        prepareAndLaunch();
    } catch (const std::bad_alloc&) {
        finishLater(unforeseen(QStringLiteral("Zu wenig Arbeitsspeicher")));
    } catch (const std::exception& error) {
        finishLater(unforeseen(QString::fromUtf8(error.what())));
    }
}

void UpscalingJob::prepareAndLaunch() {
    if (const ToolchainFile* missing = firstMissingFile(programDir_)) {
        finishLater(failed({QString::fromUtf8(missing->missingMessage.data(),
                                              qsizetype(missing->missingMessage.size()))}));
        return;
    }
    if (integerOrZero(inputs_.widthText.toStdString()) == 0 ||
        integerOrZero(inputs_.heightText.toStdString()) == 0) {
        finishLater(failed({QStringLiteral("Keine gültige Auflösung!")}));
        return;
    }
    std::string sourceForScript = inputs_.sourcePath.toStdString();
    // The script is UTF-8 text, which a name of other bytes cannot stand in; it reads such a
    // source through a link of a plain name in its own folder.
    if (hasNonUtf8Bytes(inputs_.sourcePath)) {
        scratch_ = std::make_shared<ScratchFolder>(scratchBase());
        const QString extension = shownName(QFileInfo(inputs_.sourcePath).suffix());
        const fs::path link = scratch_->path() / ("source." + extension.toStdString());
        fs::create_symlink(nativePath(inputs_.sourcePath), link);
        sourceForScript = link.string();
    }
    std::vector<std::string> lines;
    try {
        lines = BuildProcessingScript(scriptInputs(programDir_, inputs_, sourceForScript));
    } catch (const ScriptError& error) {
        scratch_.reset();
        finishLater(failed({QString::fromStdString(error.what())}));
        return;
    }

    if (scratch_ == nullptr)
        scratch_ = std::make_shared<ScratchFolder>(scratchBase());
    SaveProcessingScript(lines, scratch_->scriptFile());

    tool_ = new ToolProcess(this);
    connect(tool_, &ToolProcess::progressed, this, &UpscalingJob::progressed);
    connect(tool_, &ToolProcess::finished, this, &UpscalingJob::toolEnded);
    const std::string parameters = pipeToolParameters(programDir_, scratch_->scriptFile().string());
    if (const int error = tool_->start(QString::fromStdString(pipeToolProgram(programDir_)),
                                       splitShellWords(QString::fromStdString(parameters))))
        finishLater(failed({systemErrorText(error), noResultMessage}));
}

std::filesystem::path UpscalingJob::scratchBase() const {
    if (!scratchBase_.empty())
        return scratchBase_;
    // The result is a PNG of at most four bytes a pixel plus a little for its chunks; it stays
    // in the scratch folder for as long as its tab is open.
    const auto width = std::uintmax_t(std::max(0, integerOrZero(inputs_.widthText.toStdString())));
    const auto height =
        std::uintmax_t(std::max(0, integerOrZero(inputs_.heightText.toStdString())));
    return scratchBaseWithRoomFor(width * height * 4 + (std::uintmax_t{16} << 20));
}

void UpscalingJob::cancel() {
    if (!running_ || cancelled_)
        return;
    cancelled_ = true;
    if (tool_ != nullptr)
        tool_->cancel(cancelGrace_);
}

void UpscalingJob::toolEnded(ToolEnding ending) {
    if (cancelled_) {
        finish({});
        return;
    }
    const fs::path resultFile = scratch_->resultFile();
    std::error_code error;
    if (!fs::exists(resultFile, error)) {
        JobOutcome outcome = failed({noResultMessage}, toolDetails(tool_->report(), ending));
        outcome.cause =
            failureCause(tool_->report().lastMessages(),
                         {inputs_.widthText, inputs_.heightText, scratch_->path().parent_path()});
        finish(std::move(outcome));
        return;
    }
    // Only the picture outlives the job; the script has done its work.
    fs::remove(scratch_->scriptFile(), error);
    // Decoding a big picture takes long enough to be felt, so it happens off the caller's
    // thread; the scratch folder stays until it is done.
    reader_ = QThread::create([this, file = QString::fromStdString(resultFile.string())] {
        try {
            readerResult_ = readResult_(file);
        } catch (const std::bad_alloc&) {
            readerError_ = QStringLiteral("Zu wenig Arbeitsspeicher");
        } catch (const std::exception& error) {
            readerError_ = QString::fromUtf8(error.what());
        } catch (...) {
            readerError_ = QStringLiteral("Unbekannter Fehler");
        }
    });
    connect(reader_, &QThread::finished, this, &UpscalingJob::resultRead);
    reader_->start();
}

void UpscalingJob::resultRead() {
    reader_->wait();
    delete reader_;
    reader_ = nullptr;
    if (!readerError_.isEmpty()) {
        finish(unforeseen(readerError_));
        return;
    }
    JobOutcome outcome;
    outcome.kind = JobOutcome::Kind::Succeeded;
    outcome.result = std::exchange(readerResult_, QVariant());
    outcome.resultFile = ResultFile(scratch_);
    finish(std::move(outcome));
}

void UpscalingJob::finishLater(JobOutcome outcome) {
    QMetaObject::invokeMethod(
        this, [this, outcome = std::move(outcome)] { finish(outcome); }, Qt::QueuedConnection);
}

void UpscalingJob::finish(JobOutcome outcome) {
    if (!running_)
        return;
    // Only a succeeded outcome shares the folder; otherwise it goes here, and with a
    // cancelled job's outcome the share it may hold goes too.
    scratch_.reset();
    running_ = false;
    if (cancelled_)
        outcome = JobOutcome{JobOutcome::Kind::Cancelled, {}, {}, {}, {}, {}, {}};
    emit finished(outcome);
}

} // namespace skalora::job
