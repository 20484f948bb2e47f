/*
 * Checks how an argument list becomes settings, a request for help or version, or a refusal with a
 * German reason. The tests hand their arguments to parse(), which calls the parser directly, so no
 * process is started and no picture needs to exist. Good and bad calls stand in tables, and each
 * row is checked on its own under a trace with its arguments. Some of the expected refusals are
 * Qt's own sentences, so they depend on the German Qt texts that the test program's main()
 * installs before the tests run.
 */
#include "cli/CommandLine.h"

#include <gtest/gtest.h>

namespace skalora::cli {
namespace {

using Action = ParsedCommandLine::Action;

// Puts a program name in front, as in argv, so that the first real argument is not taken for it.
ParsedCommandLine parse(const QStringList& arguments) {
    return parseCommandLine(QStringList{QStringLiteral("skalora-cli")} + arguments);
}

// A call that must be accepted, with the settings expected from it. Where an option is not given,
// the row holds its default: noise 0, sharpen 0, one job.
struct GoodCall {
    QStringList arguments;
    SizeRequest::Kind size;
    int noise;
    int sharpen;
    int jobs;
};

TEST(CommandLine, GoodCallsAreReadAsGiven) {
    // The rows also fix the spellings allowed: a comma as decimal sign, a capital X in a box, "-rs
    // 2" as -r and -s 2 in one, and "--" before a file name that starts with a dash.
    const GoodCall calls[] = {
        {{"-s", "2", "a.jpg"}, SizeRequest::Kind::Scale, 0, 0, 1},
        {{"--scale=1,5", "a.jpg"}, SizeRequest::Kind::Scale, 0, 0, 1},
        {{"--scale", "0.75", "a.jpg"}, SizeRequest::Kind::Scale, 0, 0, 1},
        {{"--width", "800", "a.jpg"}, SizeRequest::Kind::Exact, 0, 0, 1},
        {{"--height", "600", "--width", "800", "a.jpg"}, SizeRequest::Kind::Exact, 0, 0, 1},
        {{"--fit", "1920x1080", "a.jpg"}, SizeRequest::Kind::Fit, 0, 0, 1},
        {{"--fit", "640X480", "a.jpg"}, SizeRequest::Kind::Fit, 0, 0, 1},
        {{"-s", "4", "-n", "9", "--sharpen", "3", "-j", "2", "a", "b"},
         SizeRequest::Kind::Scale,
         9,
         3,
         2},
        {{"-rs", "2", "folder"}, SizeRequest::Kind::Scale, 0, 0, 1},
        {{"-s", "2", "--", "-odd-name.png"}, SizeRequest::Kind::Scale, 0, 0, 1},
    };
    for (const GoodCall& call : calls) {
        SCOPED_TRACE(call.arguments.join(u' ').toStdString());
        const ParsedCommandLine parsed = parse(call.arguments);
        // ASSERT, because the settings of a refused call say nothing; the message shows the
        // parser's reason.
        ASSERT_EQ(parsed.action, Action::Run) << parsed.error.toStdString();
        // Only the kind of size is compared here. Which numbers a request leads to is checked in
        // the tests of SizeRequest.
        EXPECT_EQ(parsed.settings.size.kind(), call.size);
        EXPECT_EQ(parsed.settings.noiseLevel, call.noise);
        EXPECT_EQ(parsed.settings.sharpenLevel, call.sharpen);
        EXPECT_EQ(parsed.settings.jobs, call.jobs);
        EXPECT_FALSE(parsed.settings.inputs.isEmpty());
    }
}

TEST(CommandLine, FlagsAndOutputAreKept) {
    const ParsedCommandLine parsed = parse(
        {"-s", "2", "-r", "--overwrite", "--quiet", "--json", "-o", "out/", "x.png", "folder"});
    ASSERT_EQ(parsed.action, Action::Run);
    EXPECT_TRUE(parsed.settings.recursive);
    EXPECT_TRUE(parsed.settings.overwrite);
    EXPECT_TRUE(parsed.settings.quiet);
    EXPECT_TRUE(parsed.settings.json);
    EXPECT_EQ(parsed.settings.output, QStringLiteral("out/"));
    // The inputs must keep the order in which they were given. The extra parentheses keep the
    // comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(parsed.settings.inputs, (QStringList{"x.png", "folder"}));
}

TEST(CommandLine, HelpAndVersionNeedNothingElse) {
    EXPECT_EQ(parse({"--help"}).action, Action::ShowHelp);
    EXPECT_EQ(parse({"-h"}).action, Action::ShowHelp);
    EXPECT_EQ(parse({"--version"}).action, Action::ShowVersion);
    // Help wins over mistakes in the rest, so a confused user always gets it.
    EXPECT_EQ(parse({"-s", "0", "--help"}).action, Action::ShowHelp);
}

// A call that must be refused, and a part of the reason that the user has to see.
struct BadCall {
    QStringList arguments;
    const char* messagePart;
};

TEST(CommandLine, BadCallsAreRefusedWithAGermanReason) {
    // A value may look like an option: "-2" after -s is read as a factor and refused as one. 1e9
    // is below the limit, yet refused for its exponent. The sentences with straight quotes, such
    // as "Unbekannte Option 'x'.", are Qt's.
    const BadCall calls[] = {
        {{"a.jpg"}, "Keine Zielgröße"},
        {{"-s", "2"}, "Keine Eingabe"},
        {{"-s", "0", "a.jpg"}, "Ungültiger Faktor „0“"},
        {{"-s", "-2", "a.jpg"}, "Ungültiger Faktor"},
        {{"-s", "zwei", "a.jpg"}, "Ungültiger Faktor „zwei“"},
        {{"-s", "inf", "a.jpg"}, "Ungültiger Faktor"},
        {{"-s", "nan", "a.jpg"}, "Ungültiger Faktor"},
        {{"-s", "2", "--width", "100", "a.jpg"}, "nur eine Zielgröße"},
        {{"--fit", "100x100", "--height", "100", "a.jpg"}, "nur eine Zielgröße"},
        {{"--width", "0", "a.jpg"}, "--width"},
        {{"--height", "12.5", "a.jpg"}, "--height"},
        {{"--width", "99999999999", "a.jpg"}, "--width"},
        // The refusal says where the limit is, not only that it wants a number.
        {{"-s", "1e9", "a.jpg"}, "größer als 0 und höchstens 2147483647, in Ziffern ohne Exponent"},
        {{"-s", "3000000000", "a.jpg"}, "höchstens 2147483647"},
        {{"--height", "99999999999", "a.jpg"}, "ganze Zahl von 1 bis 2147483647"},
        {{"--fit", "100", "a.jpg"}, "--fit"},
        {{"--fit", "100x", "a.jpg"}, "--fit"},
        {{"--fit", "0x100", "a.jpg"}, "--fit"},
        {{"-s", "2", "-n", "10", "a.jpg"}, "--noise"},
        {{"-s", "2", "--sharpen", "-1", "a.jpg"}, "--sharpen"},
        {{"-s", "2", "-j", "0", "a.jpg"}, "-j/--jobs"},
        {{"-s", "2", "-j", "1000", "a.jpg"}, "-j/--jobs"},
        {{"-s", "2", "-s", "4", "a.jpg"}, "mehrfach"},
        {{"-s", "2", "-o", "", "a.jpg"}, "-o/--output"},
        {{"-s", "2", "--frobnicate", "a.jpg"}, "Unbekannte Option 'frobnicate'."},
        {{"-s"}, "Nach '-s' fehlt der Wert."},
        {{"-s", "2", "--overwrite=yes", "a.jpg"}, "Wert unerwartet nach '--overwrite'."},
        {{"-s", "2", "-x", "a.jpg"}, "Unbekannte Option 'x'."},
    };
    for (const BadCall& call : calls) {
        SCOPED_TRACE(call.arguments.join(u' ').toStdString());
        const ParsedCommandLine parsed = parse(call.arguments);
        EXPECT_EQ(parsed.action, Action::Refuse);
        // Only a part is compared, so the rest of a sentence may be reworded. The parts hold
        // umlauts and German quotation marks, so they must be read as UTF-8.
        EXPECT_TRUE(parsed.error.contains(QString::fromUtf8(call.messagePart)))
            << parsed.error.toStdString();
    }
}

TEST(CommandLine, HelpNamesEveryOption) {
    // Looks for the bare option names only, so descriptions and layout of the help may change
    // freely.
    const QString help = helpText();
    for (const char* option :
         {"--scale", "--width", "--height", "--fit", "--noise", "--sharpen", "--output",
          "--recursive", "--jobs", "--overwrite", "--quiet", "--json", "--help", "--version"})
        EXPECT_TRUE(help.contains(QLatin1String(option))) << option;
}

} // namespace
} // namespace skalora::cli
