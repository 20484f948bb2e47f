#include "job/UpscalingJob.h"

#include "job/IntegerText.h"
#include "job/ProcessingScript.h"
#include "job/Toolchain.h"

#include <filesystem>
#include <stdexcept>

namespace skalora::job {
namespace {

namespace fs = std::filesystem;

const QString noResultMessage =
    QStringLiteral("Berechnung nicht möglich! Evtl. ist die Ziel-Auflösung zu hoch.");

// Removes a scratch file when the job leaves, however it leaves.
class ScratchFile {
public:
    explicit ScratchFile(fs::path file) : file_(std::move(file)) {}
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    ~ScratchFile() { removeQuietly(); }
    void removeQuietly() {
        std::error_code ignored;
        fs::remove(file_, ignored);
    }
    const fs::path& path() const { return file_; }

private:
    fs::path file_;
};

// The first checked toolchain file that is missing, or null when all are there.
const ToolchainFile* firstMissingFile(const std::string& programDir) {
    for (const ToolchainFile& file : checkedToolchainFiles()) {
        std::error_code error;
        if (!fs::exists(programDir + std::string(file.suffix), error))
            return &file;
    }
    return nullptr;
}

// A result left behind by an earlier, interrupted run must never pass for this run's result.
void removeStaleResult(const fs::path& result) {
    std::error_code error;
    fs::remove(result, error);
    if (fs::exists(result))
        throw std::runtime_error("Datei \"" + result.string() + "\" kann nicht gelöscht werden. " +
                                 error.message());
}

ScriptInputs scriptInputs(const std::string& programDir, const JobInputs& inputs) {
    return ScriptInputs{programDir,
                        inputs.sourcePath.toStdString(),
                        inputs.widthText.toStdString(),
                        inputs.heightText.toStdString(),
                        inputs.noiseLevel,
                        inputs.sharpenLevel,
                        inputs.sourceWidth,
                        inputs.sourceHeight};
}

} // namespace

void runUpscalingJob(const std::string& programDir, const JobInputs& inputs, JobWindow& window,
                     const ToolLauncher& launchTool) {
    if (const ToolchainFile* missing = firstMissingFile(programDir)) {
        window.showPlainMessage(QString::fromUtf8(missing->missingMessage.data(),
                                                  qsizetype(missing->missingMessage.size())));
        return;
    }
    if (integerOrZero(inputs.widthText.toStdString()) == 0 ||
        integerOrZero(inputs.heightText.toStdString()) == 0) {
        window.showPlainMessage(QStringLiteral("Keine gültige Auflösung!"));
        return;
    }

    std::vector<std::string> lines;
    try {
        lines = BuildProcessingScript(scriptInputs(programDir, inputs));
    } catch (const ScriptError& error) {
        window.showPlainMessage(QString::fromStdString(error.what()));
        return;
    }

    ScratchFile script(toolchainPath(programDir, ToolchainRole::ScriptScratch));
    ScratchFile result(toolchainPath(programDir, ToolchainRole::ResultScratch));
    removeStaleResult(result.path());
    SaveProcessingScript(lines, script.path());

    launchTool(QString::fromStdString(pipeToolProgram(programDir)),
               QString::fromStdString(pipeToolParameters(programDir)),
               [&window](const QString& message) { window.showPlainMessage(message); });
    script.removeQuietly();

    if (fs::exists(result.path()))
        window.addResultTab(QString::fromStdString(result.path().string()));
    else
        window.showPlainMessage(noResultMessage);
}

} // namespace skalora::job
