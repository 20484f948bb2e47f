/*
 * Turns the argument list into a ParsedCommandLine whose action says whether to run, show help or
 * version, or refuse with one error text. parseCommandLine() registers the options, lets Qt split
 * the arguments, answers help and version first, and then has readSettings() fill the settings
 * through helpers for size, saving and standard streams. These helpers return an error text, or
 * nullopt when all is well, and the first error ends the reading. Repeated options are looked for
 * before values are read, and the standard stream rules come last because they compare settings
 * filled earlier.
 */
#include "cli/CommandLine.h"

#include "cli/ResultName.h"

#include <QCommandLineParser>

namespace skalora::cli {
namespace {

// The options, made once so that parsing and the help text describe the same set.
struct Options {
    // The short name comes first and the long one last; error texts for such pairs take
    // names().constLast() to show the long form.
    QCommandLineOption scale{{QStringLiteral("s"), QStringLiteral("scale")},
                             QStringLiteral("Vergrößert um den Faktor F (2, 4, 8, 16 oder jede "
                                            "Zahl; die Größe ist das gerundete Produkt)."),
                             QStringLiteral("F")};
    QCommandLineOption width{QStringLiteral("width"),
                             QStringLiteral("Zielbreite in Pixel; allein behält sie das "
                                            "Seitenverhältnis."),
                             QStringLiteral("B")};
    QCommandLineOption height{QStringLiteral("height"),
                              QStringLiteral("Zielhöhe in Pixel; allein behält sie das "
                                             "Seitenverhältnis."),
                              QStringLiteral("H")};
    QCommandLineOption fit{QStringLiteral("fit"),
                           QStringLiteral("Größte Größe, die in BxH passt, Seitenverhältnis "
                                          "behalten."),
                           QStringLiteral("BxH")};
    // The default "0" is what value() returns when the option is absent, so readSettings() can
    // pass the text to level() without asking isSet().
    QCommandLineOption noise{{QStringLiteral("n"), QStringLiteral("noise")},
                             QStringLiteral("Anti-Rauschfilter, 0 (aus) bis 9."),
                             QStringLiteral("0..9"),
                             QStringLiteral("0")};
    QCommandLineOption sharpen{QStringLiteral("sharpen"),
                               QStringLiteral("Schärfefilter, 0 (aus) bis 9."),
                               QStringLiteral("0..9"), QStringLiteral("0")};
    QCommandLineOption output{{QStringLiteral("o"), QStringLiteral("output")},
                              QStringLiteral("Zieldatei bei einer Eingabedatei (das Format "
                                             "nach der Endung), „-“ für die Standardausgabe, "
                                             "sonst Zielordner (wird angelegt). Ohne: "
                                             "<Name>_<B>x<H>.png neben dem Bild."),
                              QStringLiteral("AUSGABE")};
    // No default is handed to the parser: an absent -f leaves Settings::format unset, so that the
    // extension of the output file can still decide.
    QCommandLineOption format{{QStringLiteral("f"), QStringLiteral("format")},
                              QStringLiteral("Format der Ergebnisse: png (Standard), jpg, webp "
                                             "oder tif."),
                              QStringLiteral("FORMAT")};
    // The 92 stands only in the help text; without the option Settings::quality stays unset.
    QCommandLineOption quality{QStringLiteral("quality"),
                               QStringLiteral("Qualität für JPEG und WebP, 1 bis 100 (Standard "
                                              "92)."),
                               QStringLiteral("N")};
    QCommandLineOption lossless{QStringLiteral("lossless"),
                                QStringLiteral("WebP verlustfrei statt mit --quality.")};
    QCommandLineOption name{QStringLiteral("name"),
                            QStringLiteral("Namensmuster der Ergebnisse mit {name}, {ext}, {w}, "
                                           "{h} und {scale} (Standard {name}_{w}x{h}); die "
                                           "Endung des Formats folgt."),
                            QStringLiteral("MUSTER")};
    QCommandLineOption recursive{{QStringLiteral("r"), QStringLiteral("recursive")},
                                 QStringLiteral("Auch Bilder in Unterordnern.")};
    QCommandLineOption jobs{{QStringLiteral("j"), QStringLiteral("jobs")},
                            QStringLiteral("N Bilder gleichzeitig (Standard 1; ein Bild nutzt "
                                           "schon alle Kerne, mehrere teilen sie sich)."),
                            QStringLiteral("N"),
                            QStringLiteral("1")};
    QCommandLineOption overwrite{QStringLiteral("overwrite"),
                                 QStringLiteral("Vorhandene Zieldateien ersetzen (sonst werden "
                                                "sie übersprungen).")};
    QCommandLineOption strip{QStringLiteral("strip"),
                             QStringLiteral("Weder Farbprofil noch Kameradaten (EXIF, XMP) des "
                                            "Bildes ins Ergebnis übernehmen.")};
    QCommandLineOption srgb{QStringLiteral("srgb"),
                            QStringLiteral("Das Ergebnis ins sRGB-Farbprofil umrechnen (fürs "
                                           "Web) und als sRGB kennzeichnen.")};
    QCommandLineOption quiet{{QStringLiteral("q"), QStringLiteral("quiet")},
                             QStringLiteral("Kein Fortschritt, nur Fehler.")};
    QCommandLineOption json{QStringLiteral("json"),
                            QStringLiteral("Eine JSON-Zeile je Bild auf die Standardausgabe.")};
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")},
                            QStringLiteral("Zeigt diese Hilfe.")};
    QCommandLineOption version{{QStringLiteral("v"), QStringLiteral("version")},
                               QStringLiteral("Zeigt die Version.")};

    void addTo(QCommandLineParser& parser) const {
        parser.setApplicationDescription(
            QStringLiteral("Vergrößert Bilder mit nnedi3 und speichert sie als PNG, JPEG, WebP "
                           "oder TIFF."));
        // Short options can be joined, and a value can follow its letter: -rq means -r -q, and -s2
        // means -s 2. A long name therefore needs two dashes, since -json would be read as -j with
        // the value "son".
        parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
        // An option missing from this list would be unknown to parse() and refused, even though it
        // is declared above.
        parser.addOptions({scale,  width,   height,   fit,  noise,     sharpen, output,
                           format, quality, lossless, name, recursive, jobs,    overwrite,
                           strip,  srgb,    quiet,    json, help,      version});
        parser.addPositionalArgument(QStringLiteral("EINGABE"),
                                     QStringLiteral("Bilddateien oder Ordner mit Bildern; „-“ "
                                                    "liest ein Bild von der Standardeingabe."),
                                     QStringLiteral("EINGABE…"));
    }
};

// Builds a fresh result, so the settings of a refused call are the defaults and not the part read
// before the error.
ParsedCommandLine refuse(QString error) {
    ParsedCommandLine parsed;
    parsed.action = ParsedCommandLine::Action::Refuse;
    parsed.error = std::move(error);
    return parsed;
}

// An option given twice is a slip the parser would resolve silently by taking the last value.
std::optional<QString> repeatedOption(const QCommandLineParser& parser, const Options& options) {
    // The list holds the options that take a value; a repeated flag such as -r -r changes nothing
    // and passes. An absent option with a default yields one value from values(), so it is not
    // mistaken for a repeat. For example, -s 2 --scale 4 gives two values under the same option
    // and is refused.
    for (const QCommandLineOption* option :
         {&options.scale, &options.width, &options.height, &options.fit, &options.noise,
          &options.sharpen, &options.output, &options.jobs, &options.format, &options.quality,
          &options.name}) {
        if (parser.values(*option).size() > 1)
            return QStringLiteral("Die Option --%1 ist mehrfach angegeben.")
                .arg(option->names().constLast());
    }
    return std::nullopt;
}

// The text "0" is answered directly, whatever parseSideLength() makes of it; any other text must
// parse and be at most 9, so "7" gives 7 and "10" gives nullopt.
std::optional<int> level(const QString& text) {
    const auto value = parseSideLength(text);
    if (text == QStringLiteral("0"))
        return 0;
    if (!value || *value > 9)
        return std::nullopt;
    return value;
}

// The size options: exactly one kind. Returns an error text or fills `size`.
std::optional<QString> readSize(const QCommandLineParser& parser, const Options& options,
                                SizeRequest& size) {
    const bool scale = parser.isSet(options.scale);
    const bool sides = parser.isSet(options.width) || parser.isSet(options.height);
    const bool fit = parser.isSet(options.fit);
    // --width and --height together are one kind: --width 800 --height 600 adds up to 1 and
    // passes, while --width 800 --fit 800x600 adds up to 2 and is refused.
    if (int(scale) + int(sides) + int(fit) > 1)
        return QStringLiteral("Bitte nur eine Zielgröße angeben: -s/--scale, --width/--height "
                              "oder --fit.");
    if (scale) {
        const auto factor = parseScaleFactor(parser.value(options.scale));
        if (!factor)
            return QStringLiteral("Ungültiger Faktor „%1“ für -s/--scale: erwartet wird eine "
                                  "Zahl größer als 0 und höchstens %2, in Ziffern ohne Exponent "
                                  "geschrieben, etwa 2 oder 1,5.")
                .arg(parser.value(options.scale))
                .arg(largestSide);
        size = SizeRequest::scale(*factor);
    } else if (sides) {
        std::optional<int> width;
        std::optional<int> height;
        for (const auto& [option, side] :
             {std::pair{&options.width, &width}, std::pair{&options.height, &height}}) {
            if (!parser.isSet(*option))
                continue;
            *side = parseSideLength(parser.value(*option));
            if (!*side)
                return QStringLiteral("Ungültiger Wert „%1“ für --%2: erwartet wird eine ganze "
                                      "Zahl von 1 bis %3.")
                    .arg(parser.value(*option), option->names().constFirst())
                    .arg(largestSide);
        }
        // At least one side has a value here, since a given one that fails to parse has already
        // returned. --width 800 alone passes 800 and nullopt.
        size = SizeRequest::exact(width, height);
    } else if (fit) {
        const auto box = parseBox(parser.value(options.fit));
        if (!box)
            return QStringLiteral("Ungültiger Wert „%1“ für --fit: erwartet wird BxH, etwa "
                                  "1920x1080.")
                .arg(parser.value(options.fit));
        size = SizeRequest::fit(int(box->width), int(box->height));
    } else {
        // There is no default size: a call that names none is refused and not run at the original
        // size.
        return QStringLiteral("Keine Zielgröße angegeben: -s/--scale, --width/--height oder "
                              "--fit.");
    }
    return std::nullopt;
}

// -f, --quality, --lossless and --name; what depends on the output file's extension is
// checked once the output is known.
std::optional<QString> readSaving(const QCommandLineParser& parser, const Options& options,
                                  Settings& settings) {
    // Set before the format is looked up, because saveFormatForExtension() takes it as its second
    // argument.
    settings.lossless = parser.isSet(options.lossless);
    if (parser.isSet(options.format)) {
        const QString text = parser.value(options.format);
        settings.format = imageio::saveFormatForExtension(text.toStdString(), settings.lossless);
        if (!settings.format)
            return QStringLiteral("Unbekanntes Format „%1“ für -f/--format: möglich sind png, "
                                  "jpg, webp und tif.")
                .arg(text);
    }
    if (parser.isSet(options.quality)) {
        // parseSideLength() only supplies the whole number; the tighter upper limit for a quality
        // is added by the check that follows.
        const auto quality = parseSideLength(parser.value(options.quality));
        if (!quality || *quality > imageio::highestSaveQuality)
            return QStringLiteral("Ungültige Qualität „%1“ für --quality: erlaubt sind 1 bis "
                                  "100.")
                .arg(parser.value(options.quality));
        settings.quality = *quality;
    }
    if (parser.isSet(options.name)) {
        settings.namePattern = parser.value(options.name);
        if (auto problem = namePatternProblem(*settings.namePattern))
            return problem;
    }
    return std::nullopt;
}

// "-" as input and as output: one picture through the standard streams.
std::optional<QString> readStandardStreams(const Settings& settings) {
    // count() compares whole entries, so only an input written exactly as "-" is standard input;
    // ./- is not counted.
    const qsizetype fromInput = settings.inputs.count(QString::fromUtf16(standardStream));
    if (fromInput > 1)
        return QStringLiteral("„-“ (die Standardeingabe) ist mehrfach als Eingabe angegeben.");
    // A picture from standard input has no place on disk beside which a result could go, so -o
    // becomes mandatory.
    if (fromInput == 1 && !settings.output)
        return QStringLiteral("Für ein Bild von der Standardeingabe bitte mit -o angeben, wohin "
                              "das Ergebnis geht (eine Datei, einen Ordner oder „-“).");
    // An unset output also compares unequal, so the checks below run only for -o -.
    if (settings.output != QString::fromUtf16(standardStream))
        return std::nullopt;
    // inputs is never empty at this point, since readSettings() has refused that case, so passing
    // means exactly one entry.
    if (settings.inputs.size() > 1)
        return QStringLiteral("-o - schreibt genau ein Ergebnis auf die Standardausgabe; es "
                              "sind mehrere Eingaben angegeben.");
    if (settings.json)
        return QStringLiteral("--json und -o - schreiben beide auf die Standardausgabe; bitte "
                              "nur eines.");
    return std::nullopt;
}

// Writes into `settings` step by step, so an error leaves it partly filled; parseCommandLine()
// then drops it. The order also decides which error a call with several mistakes reports: a
// missing size is named before a missing input.
std::optional<QString> readSettings(const QCommandLineParser& parser, const Options& options,
                                    Settings& settings) {
    if (auto error = repeatedOption(parser, options))
        return error;
    if (auto error = readSize(parser, options, settings.size))
        return error;
    for (const auto& [option, target] : {std::pair{&options.noise, &settings.noiseLevel},
                                         std::pair{&options.sharpen, &settings.sharpenLevel}}) {
        const auto value = level(parser.value(*option));
        if (!value)
            return QStringLiteral("Ungültige Stufe „%1“ für --%2: erlaubt sind 0 bis 9.")
                .arg(parser.value(*option), option->names().constLast());
        *target = *value;
    }
    // The limit is inclusive: -j 256 passes and -j 257 is refused. An absent -j goes through the
    // same check with its default "1".
    const auto jobs = parseSideLength(parser.value(options.jobs));
    if (!jobs || *jobs > mostJobs)
        return QStringLiteral("Ungültige Anzahl „%1“ für -j/--jobs: erlaubt sind 1 bis %2.")
            .arg(parser.value(options.jobs))
            .arg(mostJobs);
    settings.jobs = *jobs;
    if (parser.isSet(options.output)) {
        settings.output = parser.value(options.output);
        // -o "" counts as set, so without this check an empty string would go on as the output
        // name.
        if (settings.output->isEmpty())
            return QStringLiteral("-o/--output braucht einen Datei- oder Ordnernamen.");
    }
    settings.recursive = parser.isSet(options.recursive);
    settings.overwrite = parser.isSet(options.overwrite);
    settings.strip = parser.isSet(options.strip);
    settings.srgb = parser.isSet(options.srgb);
    settings.quiet = parser.isSet(options.quiet);
    settings.json = parser.isSet(options.json);
    // Holds what is left after the options. Qt treats a lone - as positional, so it arrives here
    // as an input for readStandardStreams() to recognise.
    settings.inputs = parser.positionalArguments();
    if (settings.inputs.isEmpty())
        return QStringLiteral("Keine Eingabe angegeben: mindestens eine Bilddatei oder einen "
                              "Ordner nennen.");
    if (auto error = readSaving(parser, options, settings))
        return error;
    return readStandardStreams(settings);
}

} // namespace

ParsedCommandLine parseCommandLine(const QStringList& arguments) {
    const Options options;
    QCommandLineParser parser;
    options.addTo(parser);
    // parse() only reports a failure, whereas process() would print the message and end the
    // program itself.
    if (!parser.parse(arguments))
        // Qt words these itself, in German once its translations are loaded.
        return refuse(parser.errorText());
    // Asked before readSettings(), so --help works without a size or an input. It also wins over
    // --version, but an unknown option has already been refused above.
    if (parser.isSet(options.help))
        return {ParsedCommandLine::Action::ShowHelp, {}, {}};
    if (parser.isSet(options.version))
        return {ParsedCommandLine::Action::ShowVersion, {}, {}};
    // The action starts as Refuse and becomes Run only after readSettings() has returned without
    // an error.
    ParsedCommandLine parsed;
    if (auto error = readSettings(parser, options, parsed.settings))
        return refuse(*error);
    parsed.action = ParsedCommandLine::Action::Run;
    return parsed;
}

// The parser needs only its registered options to build the text, so no arguments are parsed here.
QString helpText() {
    const Options options;
    QCommandLineParser parser;
    options.addTo(parser);
    return parser.helpText();
}

} // namespace skalora::cli
