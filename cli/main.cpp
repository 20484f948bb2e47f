// skalora-cli: enlarges pictures from the command line with the window's toolchain, for
// scripts, SSH sessions and containers. Exit codes: 0 all pictures fine (skipped ones count as
// fine), 1 a picture failed, 2 a mistake in the call, 128 + n when stopped by signal n.
#include "cli/Batch.h"
#include "cli/CommandLine.h"
#include "cli/Console.h"
#include "cli/OutputFile.h"
#include "cli/PictureList.h"
#include "cli/StandardInput.h"
#include "cli/StopSignals.h"
#include "cli/ToolThreads.h"
#include "job/LeftScratchFolders.h"
#include "job/NativeNames.h"
#include "job/ResultFile.h"
#include "job/ScratchFolder.h"
#include "job/Toolchain.h"
#include "job/Translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <unistd.h>
#include <variant>

namespace {

using namespace skalora;

// StoppedBase is added to the signal's number, so SIGINT (2) gives 130 and SIGTERM (15) gives 143.
enum ExitCode { AllFine = 0, PictureFailed = 1, BadUsage = 2, StoppedBase = 128 };

// The text is an argument and not the format, so a percent sign in a file name is printed as it
// is.
void printLine(std::FILE* stream, const QString& text) {
    std::fprintf(stream, "%s\n", text.toLocal8Bit().constData());
}

// Returns the exit code for a wrong call, so that callers can report and leave in one statement.
int refuse(const QString& error) {
    printLine(stderr, QStringLiteral("skalora-cli: %1").arg(error));
    printLine(stderr, QStringLiteral("Mehr mit: skalora-cli --help"));
    return BadUsage;
}

// The first file of the toolchain that is missing, worded as the window says it, or nothing.
std::optional<QString> missingToolchainFile(const std::string& programDir,
                                            const QString& pictureInfoTool) {
    // The suffix is appended to the folder as it stands, with no separator put between them. The
    // first missing file ends the search, and picture-info is looked for last.
    for (const job::ToolchainFile& file : job::checkedToolchainFiles()) {
        if (!QFileInfo::exists(QString::fromStdString(programDir + std::string(file.suffix))))
            return QString::fromUtf8(file.missingMessage.data(),
                                     qsizetype(file.missingMessage.size()));
    }
    if (!QFileInfo::exists(pictureInfoTool))
        return QStringLiteral("picture-info nicht gefunden!");
    return std::nullopt;
}

const QString standardStream = QString::fromUtf16(cli::standardStream);

// The format, quality and names of the results, or why the call cannot be done.
std::optional<QString> planSaving(const cli::Settings& settings, cli::OutputPlan& output) {
    const auto format = cli::outputFormatFor(output, settings.format);
    if (const auto* error = std::get_if<QString>(&format))
        return *error;
    output.save.format = std::get<imageio::SaveFormat>(format);
    if (settings.lossless && output.save.format == imageio::SaveFormat::WebpLossy)
        output.save.format = imageio::SaveFormat::WebpLossless;
    if (settings.lossless && output.save.format != imageio::SaveFormat::WebpLossless)
        return QStringLiteral("--lossless gilt nur für WebP.");
    if (settings.quality && !imageio::saveFormatHasQuality(output.save.format))
        return QStringLiteral("--quality gilt nur für JPEG und verlustbehaftetes WebP.");
    output.save.quality = settings.quality.value_or(imageio::defaultSaveQuality);
    if (settings.namePattern) {
        if (output.kind == cli::OutputPlan::Kind::File ||
            output.kind == cli::OutputPlan::Kind::StandardOutput)
            return QStringLiteral("--name benennt Ergebnisse in einem Ordner; mit -o DATEI "
                                  "oder -o - ist der Name schon gegeben.");
        output.namePattern = *settings.namePattern;
    }
    return std::nullopt;
}

// The inputs with "-" replaced by the copy of standard input in `scratch`.
QStringList inputsWithStandardInput(const QStringList& inputs, const QString& copy) {
    QStringList replaced = inputs;
    replaced.replaceInStrings(QRegularExpression(QStringLiteral("^-$")), copy);
    return replaced;
}

int run(const cli::Settings& settings) {
    // What killed or crashed runs left is removed beside the first picture, not before it.
    job::runInBackground([] { job::removeLeftScratchFolders(); });
    const bool fromStandardInput = settings.inputs.contains(standardStream);
    std::error_code ignored;
    const bool singlePictureFile =
        settings.inputs.size() == 1 &&
        !std::filesystem::is_directory(job::nativePath(settings.inputs.constFirst()), ignored);
    cli::OutputPlan output = cli::OutputPlan::fromOption(
        settings.output ? &*settings.output : nullptr, singlePictureFile);
    if (output.kind == cli::OutputPlan::Kind::Folder) {
        const auto folder = std::filesystem::status(job::nativePath(output.target), ignored);
        if (std::filesystem::exists(folder) && !std::filesystem::is_directory(folder))
            return refuse(QStringLiteral("„%1“ ist kein Ordner; bei mehreren Bildern nennt -o "
                                         "einen Ordner.")
                              .arg(*settings.output));
    }
    if (const auto error = planSaving(settings, output))
        return refuse(*error);

    // Standard input is read only once the call is known to be right, into a scratch folder
    // that lives until the batch ends.
    std::unique_ptr<job::ScratchFolder> inputScratch;
    QString inputCopy;
    if (fromStandardInput) {
        try {
            inputScratch = std::make_unique<job::ScratchFolder>(
                job::scratchBaseWithRoomFor(cli::standardInputLimit));
            inputCopy = QFile::decodeName(
                cli::copyStandardInput(STDIN_FILENO, inputScratch->path()).c_str());
        } catch (const std::exception& error) {
            printLine(stderr,
                      QStringLiteral("skalora-cli: %1").arg(QString::fromUtf8(error.what())));
            return PictureFailed;
        }
    }
    const cli::PictureList list = cli::listPictures(
        fromStandardInput ? inputsWithStandardInput(settings.inputs, inputCopy) : settings.inputs,
        settings.recursive);
    if (!list.errors.isEmpty())
        return refuse(list.errors.join(u' '));
    if (output.kind == cli::OutputPlan::Kind::StandardOutput) {
        if (list.pictures.size() != 1)
            return refuse(QStringLiteral("-o - schreibt genau ein Ergebnis auf die "
                                         "Standardausgabe; die Eingabe hält %1 Bilder.")
                              .arg(list.pictures.size()));
        // A reader that stops early (head, a closed pipe) makes the write fail with EPIPE,
        // reported like any failed write, instead of ending this process before it tidies up.
        std::signal(SIGPIPE, SIG_IGN);
    }

    // Checked before any work; results with names of their own are checked as each is named.
    if (output.kind == cli::OutputPlan::Kind::File) {
        if (const QString refusal = cli::outputRefusal(output.target); !refusal.isEmpty()) {
            printLine(stderr, QStringLiteral("skalora-cli: %1.").arg(refusal));
            return PictureFailed;
        }
    }

    cli::RunSettings runSettings;
    runSettings.programDir = job::currentProgramDir();
    runSettings.pictureInfoTool =
        QString::fromStdString(runSettings.programDir) + QStringLiteral("/data/picture-info");
    runSettings.size = settings.size;
    runSettings.noiseLevel = settings.noiseLevel;
    runSettings.sharpenLevel = settings.sharpenLevel;
    runSettings.overwrite = settings.overwrite;
    runSettings.strip = settings.strip;
    runSettings.srgb = settings.srgb;
    runSettings.output = output;
    runSettings.standardInputCopy = inputCopy;

    cli::Console console({settings.quiet, settings.json, !settings.quiet && ::isatty(2) == 1},
                         int(list.pictures.size()));
    if (const auto missing =
            missingToolchainFile(runSettings.programDir, runSettings.pictureInfoTool)) {
        console.error(QStringLiteral("skalora-cli: %1").arg(*missing));
        return PictureFailed;
    }
    if (output.kind == cli::OutputPlan::Kind::Folder &&
        !std::filesystem::create_directories(job::nativePath(output.target), ignored) &&
        !std::filesystem::is_directory(job::nativePath(output.target), ignored)) {
        console.error(QStringLiteral("skalora-cli: Ordner „%1“ kann nicht angelegt werden.")
                          .arg(output.target));
        return PictureFailed;
    }
    if (list.pictures.empty()) {
        console.note(QStringLiteral("Keine Bilder gefunden."));
        return AllFine;
    }

    cli::shareCpusAmongTools(std::min(settings.jobs, int(list.pictures.size())));
    cli::StopSignals stopSignals;
    cli::Batch batch(runSettings, list.pictures, settings.jobs,
                     [] { return cli::StopSignals::received() != 0; });
    QObject::connect(&stopSignals, &cli::StopSignals::stopRequested, &batch, &cli::Batch::stop);
    QObject::connect(&batch, &cli::Batch::pictureStarted, &console, &cli::Console::pictureStarted);
    QObject::connect(&batch, &cli::Batch::pictureProgressed, &console,
                     &cli::Console::pictureProgressed);
    QObject::connect(&batch, &cli::Batch::pictureFinished, &console,
                     &cli::Console::pictureFinished);
    QObject::connect(&batch, &cli::Batch::finished, QCoreApplication::instance(),
                     &QCoreApplication::quit);
    batch.start();
    QCoreApplication::exec();

    const int stopSignal = batch.wasStopped() ? cli::StopSignals::received() : 0;
    console.batchFinished(stopSignal);
    if (stopSignal != 0)
        return StoppedBase + stopSignal;
    return console.state().failed > 0 ? PictureFailed : AllFine;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("skalora-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(SKALORA_VERSION));
    job::installGermanQtTranslations(app);

    // Taken as bytes: QCoreApplication::arguments() replaces those that are not UTF-8, and a
    // file of such a name would not be found.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << job::nameFromNative(QByteArray(argv[i]));
    const cli::ParsedCommandLine parsed = cli::parseCommandLine(arguments);
    switch (parsed.action) {
    case cli::ParsedCommandLine::Action::ShowHelp:
        std::fputs(cli::helpText().toLocal8Bit().constData(), stdout);
        return AllFine;
    case cli::ParsedCommandLine::Action::ShowVersion:
        printLine(stdout, QStringLiteral("skalora-cli %1").arg(QStringLiteral(SKALORA_VERSION)));
        return AllFine;
    case cli::ParsedCommandLine::Action::Refuse:
        return refuse(parsed.error);
    case cli::ParsedCommandLine::Action::Run:
        break;
    }
    return run(parsed.settings);
}
