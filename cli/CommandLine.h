// The command line of skalora-cli: every option is read and checked here, before any picture is
// touched, so that a mistyped call fails at once with a clear German message.
#pragma once

#include "cli/SizeRequest.h"
#include "skalora/save_formats.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace skalora::cli {

struct Settings {
    QStringList inputs;
    bool recursive = false;
    std::optional<QString> output;
    SizeRequest size;
    int noiseLevel = 0;   // 0 = off, 1 to 9 as in the window's list
    int sharpenLevel = 0; // 0 = off, 1 to 9
    int jobs = 1;
    bool overwrite = false;
    bool strip = false; // neither the source's colour profile nor its camera data
    bool srgb = false;  // the result converted to sRGB and tagged so
    bool quiet = false;
    bool json = false;
    // -f/--format, already made lossless by --lossless for WebP; unset: the output file's
    // extension, else PNG.
    std::optional<imageio::SaveFormat> format;
    bool lossless = false;
    std::optional<int> quality;
    std::optional<QString> namePattern;
};

// The input that stands for standard input, and the output that stands for standard output.
inline constexpr char16_t standardStream[] = u"-";

struct ParsedCommandLine {
    enum class Action { Run, ShowHelp, ShowVersion, Refuse };
    Action action = Action::Refuse;
    Settings settings;
    QString error; // for Refuse: what is wrong, one German sentence
};

// The most pictures run side by side; more would only compete for the same cores.
inline constexpr int mostJobs = 256;

// Reads the arguments (the first is the program's name).
ParsedCommandLine parseCommandLine(const QStringList& arguments);

// The text --help prints.
QString helpText();

} // namespace skalora::cli
