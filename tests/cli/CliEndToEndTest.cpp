// skalora-cli run as a user runs it, with this build's real toolchain on tiny pictures.
#include "skalora/imageio.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace {

// The fixture's tests start the command-line executable as a child process on small generated
// pictures, then judge it from outside by its exit code, both output streams and the files on
// disk. Input files are written into a temporary working folder, run() starts the program there
// and returns a CliResult, and helpers such as jsonLines, filesBelow and formatOfBytes turn its
// traces into values to compare. A second temporary folder is handed over as XDG_RUNTIME_DIR, so
// scratch data left behind, or just created, can be seen. The exit codes expected are 0 for
// success and skipped outputs, 1 when a picture fails, 2 when the call itself is refused, and 128
// plus the signal number after a stop.
const QString cliExecutable = QStringLiteral(SKALORA_CLI_EXECUTABLE);

// Red rises from left to right and green from top to bottom, so the content varies over the
// picture: at width 16, x = 1 gives red 17 and x = 15 gives 255. Missing parent folders are made
// first, which lets tests name paths such as "in/sub/c.png" directly.
void writePicture(const QString& path, int width, int height) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Rows are packed without padding, which is why the stride given to writePng below is width *
    // 4. The casts come before the multiplication so that it is done in size_t, not int.
    std::vector<std::uint8_t> rgba(std::size_t(width) * std::size_t(height) * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Row first, then column, four bytes each: pixel (3, 2) of a picture 16 wide starts at
            // (2 * 16 + 3) * 4 = 140.
            std::uint8_t* pixel = &rgba[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4];
            // The max keeps a picture one pixel wide from dividing by zero; the next line does the
            // same for the height.
            pixel[0] = std::uint8_t(x * 255 / std::max(width - 1, 1));
            pixel[1] = std::uint8_t(y * 255 / std::max(height - 1, 1));
            pixel[2] = std::uint8_t((x * y) % 256);
            pixel[3] = 255;
        }
    skalora::imageio::writePng(path.toStdString(), width, height, rgba.data(), width * 4);
}

// The bytes are written whatever the extension says, which is how the tests make a broken bitmap
// or a recognisable placeholder. A failed ASSERT here returns from this helper only: the test is
// marked as failed but goes on with its next line.
void writeBytes(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A file that cannot be opened gives the same empty array as an empty file. The comparisons then
// fail in the ordinary way, and processesNaming relies on it for processes that vanish while it
// looks at them.
QByteArray readBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A plain pair lets the tests compare width and height in one EXPECT_EQ with std::make_pair.
std::pair<int, int> pictureSize(const QString& path) {
    const auto size = skalora::imageio::readPictureSize(path.toStdString());
    return {size.width, size.height};
}

// Every file below the folder, hidden ones included, relative to it and sorted.
QStringList filesBelow(const QString& folder) {
    QStringList files;
    // A folder that does not exist simply yields no entries, so a test may expect an empty list
    // whether or not the output folder was ever made. FIFOs are not listed either, since
    // QDir::System is not asked for.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    // The iterator promises no order, so the lists could not be compared without this. Sorting
    // goes by character code: "." comes before "_", hence "a.png" before "a_32x24.png" in the
    // expected lists.
    files.sort();
    return files;
}

// An exit code of -1 stands for a process that did not end by itself; a real exit status on Unix
// lies between 0 and 255, so the two cannot be confused.
struct CliResult {
    int exitCode = -1;
    QString out;
    QString err;
};

// GoogleTest builds a new fixture for each test, so both folders start empty and no test sees the
// files of another.
class CliEndToEnd : public testing::Test {
protected:
    // Each call makes its scratch folders in a place of the test's own, so that the test can
    // see that nothing is left there.
    QProcessEnvironment environment() const {
        // The rest of the caller's environment is kept, so that the program differs from a normal
        // start in this one variable only.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), scratch_.path());
        return env;
    }

    // Blocks until the program has ended and then takes everything it wrote. Relative arguments
    // are resolved in work_, which is why tests can pass "in" or "a.png" as a user would. Tests
    // that need standard input, a signal or raw bytes in a name set up their own QProcess with the
    // same environment.
    CliResult run(const QStringList& arguments) const {
        QProcess process;
        process.setProcessEnvironment(environment());
        process.setWorkingDirectory(work_.path());
        process.start(cliExecutable, arguments);
        // False also when the program could not be started. It is an EXPECT because ASSERT macros
        // return without a value and so cannot be used in a function that returns one.
        EXPECT_TRUE(process.waitForFinished(120000));
        CliResult result;
        // QProcess's exit code means something only after a normal exit, so a crash is mapped to
        // -1 and can match none of the expected codes.
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.out = QString::fromUtf8(process.readAllStandardOutput());
        result.err = QString::fromUtf8(process.readAllStandardError());
        return result;
    }

    QString path(const QString& relative) const { return work_.filePath(relative); }
    // Gives bare names from the top level only. An empty list at the end means everything was
    // cleaned up; during a run, an entry is the sign that work has begun, and its name is what
    // processesNaming looks for.
    QStringList scratchLeft() const {
        return QDir(scratch_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    }

    // Expects one JSON object per line. A line that is no object becomes an empty QJsonObject
    // instead of being dropped, so stray text on standard output still shows up as a wrong count
    // or a missing status.
    static std::vector<QJsonObject> jsonLines(const QString& out) {
        std::vector<QJsonObject> lines;
        for (const QString& line : out.split(u'\n', Qt::SkipEmptyParts))
            lines.push_back(QJsonDocument::fromJson(line.toUtf8()).object());
        return lines;
    }

    // Working folder of the started programs.
    QTemporaryDir work_;
    // Kept apart from work_, so that listing the working folder never picks up scratch data.
    QTemporaryDir scratch_;
};

TEST_F(CliEndToEnd, AFolderGetsDefaultNamesBesideItsPictures) {
    writePicture(path("in/a.png"), 16, 12);
    writePicture(path("in/b.png"), 10, 10);
    writePicture(path("in/sub/c.png"), 8, 8);
    // Factor 2 makes 16 x 12 into 32 x 24 and 10 x 10 into 20 x 20. Without -r the picture in
    // "sub" is left alone, so it appears below without a result and is not counted in the message.
    const CliResult result = run({"-s", "2", "in"});
    // An ASSERT, since the checks after it would only repeat the same failure in a less readable
    // form; the program's own error text is printed with it.
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_EQ(filesBelow(path("in")),
              (QStringList{"a.png", "a_32x24.png", "b.png", "b_20x20.png", "sub/c.png"}));
    EXPECT_EQ(pictureSize(path("in/a_32x24.png")), std::make_pair(32, 24));
    EXPECT_TRUE(result.err.contains(QStringLiteral("2 Bilder in"))) << result.err.toStdString();
    EXPECT_TRUE(scratchLeft().isEmpty());
}

TEST_F(CliEndToEnd, RecursiveParallelRunWritesJsonAndMirrorsSubfolders) {
    writePicture(path("in/a.png"), 16, 12);
    writePicture(path("in/sub/b.png"), 12, 16);
    writePicture(path("in/sub/deeper/c.png"), 9, 9);
    // Only the width is given, the height follows from each picture's ratio: 16 x 12 becomes 24 x
    // 18, 12 x 16 becomes 24 x 32 and 9 x 9 becomes 24 x 24.
    const CliResult result = run({"-r", "-j", "2", "--json", "--width", "24", "-o", "out", "in"});
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_EQ(filesBelow(path("out")),
              (QStringList{"a_24x18.png", "sub/b_24x32.png", "sub/deeper/c_24x24.png"}));
    const auto lines = jsonLines(result.out);
    ASSERT_EQ(lines.size(), 3u) << result.out.toStdString();
    // Two jobs run side by side, so each line is checked on its own terms, without assuming which
    // picture it belongs to.
    for (const QJsonObject& line : lines) {
        EXPECT_EQ(line["status"].toString(), "ok");
        // The key must be there with the value null: a missing key gives an undefined value, for
        // which isNull() is false.
        EXPECT_TRUE(line["error"].isNull());
        EXPECT_GT(line["seconds"].toDouble(), 0.0);
        // The path is opened by the test process, which does not run in work_, so a path relative
        // to the working folder would not be found here.
        const QString output = line["output"].toString();
        EXPECT_EQ(pictureSize(output), std::make_pair(line["size"].toObject()["width"].toInt(),
                                                      line["size"].toObject()["height"].toInt()));
    }
    EXPECT_TRUE(scratchLeft().isEmpty());
}

TEST_F(CliEndToEnd, AFailingPictureIsReportedAsTheWindowWouldAndTheBatchGoesOn) {
    writeBytes(path("in/a-broken.bmp"), "this is no bitmap");
    writePicture(path("in/b-good.png"), 8, 6);
    writeBytes(path("in/c-unknown.xyz"), "x");
    // The .xyz file lies in the folder and is also named on its own, yet three lines are expected,
    // so it has to be reported once. The lines come in the order broken, good, unknown, and the
    // checks below use that order.
    const CliResult result = run({"--json", "-s", "2", "in", "in/c-unknown.xyz"});
    EXPECT_EQ(result.exitCode, 1);
    const auto lines = jsonLines(result.out);
    ASSERT_EQ(lines.size(), 3u) << result.out.toStdString();
    EXPECT_EQ(lines[0]["status"].toString(), "failed");
    EXPECT_EQ(lines[0]["error"].toString(), QStringLiteral("Bitmap ist ungültig."));
    EXPECT_EQ(lines[1]["status"].toString(), "ok");
    EXPECT_EQ(lines[2]["error"].toString(),
              QStringLiteral("Unbekannte Bilddateierweiterung (.xyz)"));
    EXPECT_TRUE(QFileInfo::exists(path("in/b-good_16x12.png")));
    // Three inputs and one result: the failed pictures left nothing beside them. The same count
    // after the next two calls shows that these wrote nothing either.
    EXPECT_EQ(filesBelow(path("in")).size(), 4);

    // A size the toolchain refuses: the window's message, then the tool's reason.
    const CliResult tooLarge = run({"--json", "--width", "1000000", "in/b-good.png"});
    EXPECT_EQ(tooLarge.exitCode, 1);
    const auto refused = jsonLines(tooLarge.out);
    ASSERT_EQ(refused.size(), 1u) << tooLarge.out.toStdString();
    EXPECT_TRUE(refused[0]["error"].toString().startsWith(
        QStringLiteral("Berechnung nicht möglich! Evtl. ist die Ziel-Auflösung zu hoch.\n")))
        << refused[0]["error"].toString().toStdString();
    EXPECT_EQ(filesBelow(path("in")).size(), 4);

    // A size too small for the resize: that is the message, not "zu hoch".
    const CliResult tooSmall = run({"--json", "--height", "1", "in/b-good.png"});
    EXPECT_EQ(tooSmall.exitCode, 1);
    const auto small = jsonLines(tooSmall.out);
    ASSERT_EQ(small.size(), 1u) << tooSmall.out.toStdString();
    EXPECT_TRUE(small[0]["error"].toString().startsWith(
        QStringLiteral("Die Ziel-Auflösung 1 x 1 ist zu klein: so stark lässt sich das Bild nicht "
                       "verkleinern.\n")))
        << small[0]["error"].toString().toStdString();
    EXPECT_EQ(filesBelow(path("in")).size(), 4);

    // The result of b-good.png exists since the first call, so --overwrite is needed to have it
    // calculated again instead of skipped. With -q the whole error output must then be the one
    // line about the broken picture, with its path as it was typed.
    const CliResult human =
        run({"-q", "-s", "2", "--overwrite", "in/a-broken.bmp", "in/b-good.png"});
    EXPECT_EQ(human.exitCode, 1);
    EXPECT_EQ(human.err.trimmed(), QStringLiteral("Fehler: in/a-broken.bmp: Bitmap ist ungültig."));
    EXPECT_TRUE(scratchLeft().isEmpty());
}

TEST_F(CliEndToEnd, ExistingOutputsAreSkippedUnlessOverwriteIsGiven) {
    writePicture(path("a.png"), 8, 6);
    // This is the name the result of an 8 x 6 picture gets at factor 2. The text is no PNG, so any
    // write to the file would be noticed.
    writeBytes(path("a_16x12.png"), "keep me");
    const CliResult skipped = run({"-s", "2", "a.png"});
    // A skipped picture is no failure, so the call still ends with 0.
    EXPECT_EQ(skipped.exitCode, 0);
    EXPECT_TRUE(skipped.err.contains(QStringLiteral("übersprungen: a.png:")))
        << skipped.err.toStdString();
    EXPECT_EQ(readBytes(path("a_16x12.png")), "keep me");

    const CliResult replaced = run({"-s", "2", "--overwrite", "a.png"});
    EXPECT_EQ(replaced.exitCode, 0) << replaced.err.toStdString();
    EXPECT_EQ(pictureSize(path("a_16x12.png")), std::make_pair(16, 12));
    // Lists the whole working folder, so a temporary file left next to the result would be found
    // as well.
    EXPECT_EQ(filesBelow(work_.path()), (QStringList{"a.png", "a_16x12.png"}));
}

TEST_F(CliEndToEnd, OneInputWithAnOutputFileWritesThatFile) {
    writePicture(path("a.png"), 8, 6);
    // The picture has to fit into 100 x 30: the width would allow a factor of 12.5, the height
    // only 5, so the smaller one applies and 8 x 6 becomes 40 x 30.
    const CliResult result =
        run({"--fit", "100x30", "-n", "3", "--sharpen", "5", "-o", "result.png", "a.png"});
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_EQ(pictureSize(path("result.png")), std::make_pair(40, 30));
}

// The format a result is written in, told by its first bytes.
QString formatOfBytes(const QByteArray& bytes) {
    if (bytes.startsWith("\x89PNG\r\n\x1a\n"))
        return QStringLiteral("png");
    if (bytes.startsWith("\xff\xd8\xff"))
        return QStringLiteral("jpg");
    // Must come before the plain WebP check, which would match these bytes too. The four bytes
    // after "RIFF" hold a length that differs from file to file, so comparing starts at offset 8:
    // "WEBP", then the name of the first chunk.
    if (bytes.startsWith("RIFF") && bytes.mid(8, 8) == "WEBPVP8L")
        return QStringLiteral("webp-lossless");
    if (bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP")
        return QStringLiteral("webp");
    // The length is given because a QByteArray made from the literal alone would stop at the zero
    // byte and compare only three bytes. These are the first bytes of a little-endian TIFF; a
    // big-endian one would count as unknown.
    if (bytes.startsWith(QByteArray("II*\0", 4)))
        return QStringLiteral("tif");
    return QStringLiteral("unknown");
}

// The size the bytes decode to, read as the format their first bytes say.
std::pair<int, int> decodedSize(const QByteArray& bytes) {
    // The part after the hyphen serves the tests only and is cut off for the decoder:
    // "webp-lossless" is decoded as "webp".
    const QString format = formatOfBytes(bytes);
    const auto size = skalora::imageio::decodePictureSize(
        {reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size())},
        format.section(u'-', 0, 0).toStdString());
    return {size.width, size.height};
}

TEST_F(CliEndToEnd, EachExtensionAndFormatOptionGetsItsFormat) {
    writePicture(path("a.png"), 8, 6);
    struct Case {
        QStringList arguments;
        QString written; // the file the call writes
        QString format;
    };
    // All cases enlarge the same 8 x 6 picture to 16 x 12 in one working folder, so each needs an
    // output name of its own; a name already taken would be skipped. A trailing slash makes the
    // output a folder in which the default name is used, and there "tiff" gives the extension
    // ".tif".
    const std::vector<Case> cases = {
        {{"-o", "r.png"}, "r.png", "png"},
        {{"-o", "r.jpg"}, "r.jpg", "jpg"},
        {{"-o", "r.JPEG", "--quality", "40"}, "r.JPEG", "jpg"},
        {{"-o", "r.webp"}, "r.webp", "webp"},
        {{"-o", "r2.webp", "--lossless"}, "r2.webp", "webp-lossless"},
        {{"-o", "r.tif"}, "r.tif", "tif"},
        {{"-o", "r.tiff"}, "r.tiff", "tif"},
        {{"-f", "jpg", "-o", "jpg/"}, "jpg/a_16x12.jpg", "jpg"},
        {{"-f", "webp", "--lossless", "-o", "webp/"}, "webp/a_16x12.webp", "webp-lossless"},
        {{"-f", "tiff", "-o", "tif/"}, "tif/a_16x12.tif", "tif"},
    };
    for (const Case& c : cases) {
        // Names the arguments in a failure message, since every case fails on the same source
        // lines.
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        const CliResult result =
            run(QStringList{"-q", "-s", "2"} + c.arguments + QStringList{"a.png"});
        ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
        const QByteArray written = readBytes(path(c.written));
        // The bytes are judged, not the name: an output called r.jpg that held PNG data would fail
        // here.
        EXPECT_EQ(formatOfBytes(written), c.format);
        EXPECT_EQ(decodedSize(written), std::make_pair(16, 12));
    }
    EXPECT_TRUE(scratchLeft().isEmpty());
}

TEST_F(CliEndToEnd, NamesThatWouldMeetAreAClashEvenWhenTheFirstIsDone) {
    writePicture(path("in/a.png"), 8, 6);
    writePicture(path("b.png"), 8, 6);
    // Makes in/a.jpg at its original size, so the folder holds a.jpg and a.png, which would both
    // be written as out/a_16x12.png.
    ASSERT_EQ(run({"-q", "-s", "1", "-o", "in/a.jpg", "b.png"}).exitCode, 0);
    // In the second round out/a_16x12.png is already there from the first. The clash must still be
    // reported as a failure and not be taken for an existing output that is skipped.
    for (int call = 0; call < 2; ++call) {
        SCOPED_TRACE(call);
        const CliResult result = run({"--json", "-s", "2", "-o", "out", "in"});
        EXPECT_EQ(result.exitCode, 1);
        const auto lines = jsonLines(result.out);
        ASSERT_EQ(lines.size(), 2u) << result.out.toStdString();
        EXPECT_EQ(lines[1]["status"].toString(), "failed");
        EXPECT_TRUE(lines[1]["error"].toString().startsWith(QStringLiteral("Namensgleichheit")))
            << lines[1]["error"].toString().toStdString();
    }
    // With {ext} in the pattern each gets its own name.
    const CliResult named =
        run({"-q", "-s", "2", "--name", "{name}.{ext}_x{scale}", "-o", "out", "in"});
    EXPECT_EQ(named.exitCode, 0) << named.err.toStdString();
    // The pattern turns a.jpg into "a.jpg_x2" and a.png into "a.png_x2", each followed by the
    // extension of the output format. The third file comes from the loop above.
    EXPECT_EQ(filesBelow(path("out")),
              (QStringList{"a.jpg_x2.png", "a.png_x2.png", "a_16x12.png"}));
}

// --overwrite replaces earlier results, never a picture the same call reads: "a.png" x2 is
// named "a_16x12.png", which here is another of the user's pictures and an input itself. It
// was replaced, and then enlarged from a's result instead of from itself.
TEST_F(CliEndToEnd, OverwriteNeverReplacesAPictureTheCallReads) {
    writePicture(path("in/a.png"), 8, 6);
    writePicture(path("in/a_16x12.png"), 5, 5);
    // Taken before the call, so that the file can be compared byte for byte afterwards.
    const QByteArray other = readBytes(path("in/a_16x12.png"));
    const CliResult folder = run({"--json", "-s", "2", "--overwrite", "in"});
    EXPECT_EQ(folder.exitCode, 1) << folder.err.toStdString();
    const auto lines = jsonLines(folder.out);
    ASSERT_EQ(lines.size(), 2u) << folder.out.toStdString();
    // The failed one is a.png, whose result would land on the other input; the second picture is
    // still done.
    EXPECT_EQ(lines[0]["status"].toString(), "failed");
    EXPECT_TRUE(lines[0]["error"].toString().startsWith(QStringLiteral("Namensgleichheit")))
        << lines[0]["error"].toString().toStdString();
    EXPECT_EQ(readBytes(path("in/a_16x12.png")), other);
    // The other picture is enlarged from itself.
    EXPECT_EQ(pictureSize(path("in/a_16x12_10x10.png")), std::make_pair(10, 10));

    // Nor its own source.
    const CliResult itself = run({"-q", "-s", "2", "--overwrite", "-o", "in/a.png", "in/a.png"});
    EXPECT_EQ(itself.exitCode, 1);
    // An enlarged result in its place would measure 16 x 12.
    EXPECT_EQ(pictureSize(path("in/a.png")), std::make_pair(8, 6));
}

TEST_F(CliEndToEnd, AFormatsLimitFailsThePictureBeforeTheCalculation) {
    writePicture(path("a.png"), 8, 6);
    // One pixel beyond the limit. The height follows from the ratio, 16384 * 6 / 8 = 12288, and is
    // within bounds, so the width alone causes the refusal.
    const CliResult result =
        run({"--json", "--width", "16384", "-f", "webp", "-o", "out", "a.png"});
    EXPECT_EQ(result.exitCode, 1);
    const auto lines = jsonLines(result.out);
    ASSERT_EQ(lines.size(), 1u) << result.out.toStdString();
    EXPECT_EQ(lines[0]["error"].toString(),
              QStringLiteral("WebP speichert höchstens 16383 x 16383 Pixel; das Ergebnis hat "
                             "16384 x 12288 Pixel."));
    EXPECT_TRUE(filesBelow(path("out")).isEmpty());
}

// A pipe in and a pipe out: the format of the input from its bytes, the result on standard
// output and nothing else there.
TEST_F(CliEndToEnd, StandardInputAndOutputCarryOnePicture) {
    writePicture(path("a.png"), 8, 6);
    // Factor 1 turns the PNG into a JPEG of the same size, which gives the cases below a second
    // input format.
    ASSERT_EQ(run({"-q", "-s", "1", "-o", "a.jpg", "a.png"}).exitCode, 0);
    struct Case {
        QString input;
        QStringList arguments;
        QString format;
    };
    // "-" has no extension to tell the format, so the output format comes from -f, or is PNG
    // without it.
    const std::vector<Case> cases = {
        {"a.png", {"-o", "-"}, "png"},
        {"a.jpg", {"-o", "-", "-f", "webp"}, "webp"},
        {"a.jpg", {"-o", "-", "-f", "tif"}, "tif"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.toStdString() + " " + c.arguments.join(u' ').toStdString());
        QProcess process;
        process.setProcessEnvironment(environment());
        process.setWorkingDirectory(work_.path());
        // Standard input is the file itself here; the real pipe follows after the loop.
        process.setStandardInputFile(path(c.input));
        process.start(cliExecutable, QStringList{"-s", "2", "-"} + c.arguments);
        ASSERT_TRUE(process.waitForFinished(120000));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        const QByteArray out = process.readAllStandardOutput();
        // The signature has to be at the very start, so a message printed to standard output
        // before the picture would be caught.
        EXPECT_EQ(formatOfBytes(out), c.format);
        EXPECT_EQ(decodedSize(out), std::make_pair(16, 12));
    }
    // Through a real pipe from another process, into a file name.
    QProcess cat;
    QProcess cli;
    // The two processes have to be connected before either is started.
    cat.setStandardOutputProcess(&cli);
    cli.setProcessEnvironment(environment());
    cli.setWorkingDirectory(work_.path());
    cat.start(QStringLiteral("cat"), {path("a.jpg")});
    cli.start(cliExecutable, {"-q", "-s", "2", "-o", "piped.webp", "-"});
    ASSERT_TRUE(cat.waitForFinished(30000));
    ASSERT_TRUE(cli.waitForFinished(120000));
    EXPECT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().toStdString();
    EXPECT_EQ(formatOfBytes(readBytes(path("piped.webp"))), "webp");
    // Only the piped call adds a file; the calls that wrote to standard output must not have left
    // one in the working folder.
    EXPECT_EQ(filesBelow(work_.path()), (QStringList{"a.jpg", "a.png", "piped.webp"}));
    EXPECT_TRUE(scratchLeft().isEmpty());
}

TEST_F(CliEndToEnd, MistakesInTheCallAreRefusedBeforeAnyWork) {
    writePicture(path("in/a.png"), 8, 6);
    // A plain file under a name that one of the calls gives as output folder.
    writeBytes(path("taken"), "a file");
    // Each entry holds the arguments and a part of the message expected for them. The fragments
    // are short where the rest of the wording does not matter to the test.
    const std::vector<std::pair<QStringList, QString>> calls = {
        {{"-s", "0", "in"}, QStringLiteral("Ungültiger Faktor „0“")},
        {{"in"}, QStringLiteral("Keine Zielgröße")},
        {{"-s", "2", "in", "nowhere.png"}, QStringLiteral("„nowhere.png“ gibt es nicht.")},
        {{"-s", "2", "-o", "taken", "in"}, QStringLiteral("„taken“ ist kein Ordner")},
        {{"-s", "2", "--bogus", "in"}, QStringLiteral("Unbekannte Option")},
        // A name whose extension Skalora does not write never gets PNG data.
        {{"-s", "2", "-o", "r.gif", "in/a.png"},
         QStringLiteral("Skalora speichert keine „.gif“-Dateien")},
        {{"-s", "2", "-o", "r.whatever", "in/a.png"},
         QStringLiteral("Skalora speichert keine „.whatever“-Dateien")},
        {{"-s", "2", "-f", "gif", "in"}, QStringLiteral("Unbekanntes Format „gif“")},
        {{"-s", "2", "-f", "png", "-o", "r.jpg", "in/a.png"}, QStringLiteral("passt nicht")},
        {{"-s", "2", "--quality", "0", "-o", "r.jpg", "in/a.png"},
         QStringLiteral("Ungültige Qualität „0“")},
        {{"-s", "2", "--quality", "101", "-o", "r.jpg", "in/a.png"},
         QStringLiteral("Ungültige Qualität „101“")},
        {{"-s", "2", "--quality", "80", "-o", "r.png", "in/a.png"},
         QStringLiteral("--quality gilt nur")},
        {{"-s", "2", "--lossless", "-o", "r.jpg", "in/a.png"},
         QStringLiteral("--lossless gilt nur für WebP")},
        {{"-s", "2", "--name", "../{name}", "-o", "out", "in"}, QStringLiteral("enthält „/“")},
        {{"-s", "2", "--name", "{nom}", "in"}, QStringLiteral("Unbekanntes Feld „{nom}“")},
        {{"-s", "2", "--name", "x", "-o", "r.png", "in/a.png"},
         QStringLiteral("--name benennt Ergebnisse in einem Ordner")},
        {{"-s", "2", "-o", "-", "in/a.png", "in/a.png"}, QStringLiteral("mehrere Eingaben")},
        {{"-s", "2", "-o", "-", "--json", "in/a.png"}, QStringLiteral("--json und -o -")},
        {{"-s", "2", "-"}, QStringLiteral("bitte mit -o angeben")},
        {{"-s", "2", "-o", "x.png", "-", "-"}, QStringLiteral("mehrfach")},
    };
    for (const auto& [arguments, message] : calls) {
        SCOPED_TRACE(arguments.join(u' ').toStdString());
        const CliResult result = run(arguments);
        // 2 means the call was refused as a whole, as opposed to 1 for a picture that failed
        // during the work.
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_TRUE(result.err.contains(message)) << result.err.toStdString();
        EXPECT_TRUE(result.err.contains(QStringLiteral("--help")));
    }
    // Looks at the working folder after all calls together: no result and no output folder with
    // files in it may have appeared.
    EXPECT_EQ(filesBelow(work_.path()), (QStringList{"in/a.png", "taken"}));
}

// Inputs that are no files to read: refused before any work, never opened (a FIFO would block
// the call for good, /dev/zero fill the memory).
TEST_F(CliEndToEnd, DevicesFifosAndSocketsNamedAsInputsAreRefused) {
    const QByteArray fifo = QFile::encodeName(path("pipe.png"));
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    // A link to the device needs no special rights, unlike making a device node. It also means
    // that the program must look at what the link leads to, not at the link.
    ASSERT_EQ(::symlink("/dev/zero", QFile::encodeName(path("zero.png")).constData()), 0);
    const std::vector<std::pair<QString, QString>> inputs = {
        {"pipe.png", "eine benannte Pipe (FIFO)"},
        {"zero.png", QStringLiteral("ein Gerät")},
    };
    for (const auto& [input, kind] : inputs) {
        SCOPED_TRACE(input.toStdString());
        // Nothing ever writes to the FIFO, so a program that opened it for reading would hang
        // until run() gives up.
        const CliResult result = run({"-s", "2", input});
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_TRUE(result.err.contains(
            QStringLiteral("„%1“ ist keine gewöhnliche Datei, sondern %2").arg(input, kind)))
            << result.err.toStdString();
    }
    EXPECT_TRUE(scratchLeft().isEmpty());
}

// In a folder such a file is reported as a failed picture; the others are done.
TEST_F(CliEndToEnd, AFifoInAFolderIsReportedAndTheOthersAreDone) {
    writePicture(path("in/a.png"), 8, 6);
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("in/b.png")).constData(), 0600), 0);
    ASSERT_EQ(::symlink("/dev/zero", QFile::encodeName(path("in/c.jpg")).constData()), 0);
    const CliResult result = run({"--json", "-s", "2", "-o", "out", "in"});
    EXPECT_EQ(result.exitCode, 1);
    const auto lines = jsonLines(result.out);
    ASSERT_EQ(lines.size(), 3u) << result.out.toStdString();
    // The lines follow the names: a.png is done, then come the FIFO b.png and the link c.jpg.
    EXPECT_EQ(lines[0]["status"].toString(), "ok");
    for (const QJsonObject& line : {lines[1], lines[2]}) {
        EXPECT_EQ(line["status"].toString(), "failed");
        EXPECT_TRUE(line["error"].toString().contains(QStringLiteral("keine gewöhnliche Datei")))
            << line["error"].toString().toStdString();
    }
    EXPECT_EQ(filesBelow(path("out")), QStringList{"a_16x12.png"});
}

// --overwrite replaces regular files and links (the link itself); a FIFO, folder or device under
// the output's name is refused before any work, and stays as it was.
TEST_F(CliEndToEnd, OverwriteReplacesOnlyRegularFilesAndLinks) {
    writePicture(path("a.png"), 8, 6);
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("pipe.png")).constData(), 0600), 0);
    // A folder that bears the very name the result would get inside "folder/".
    ASSERT_TRUE(QDir().mkpath(path("folder/a_16x12.png")));
    std::vector<std::pair<QStringList, QString>> calls = {
        {{"-o", "pipe.png"}, path("pipe.png")},
        {{"-o", "folder/"}, path("folder/a_16x12.png")},
    };
    // Making a device node needs root, so this case is added only then; otherwise the FIFO and the
    // folder have to do.
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(
            ::mknod(QFile::encodeName(path("null.png")).constData(), S_IFCHR | 0600, makedev(1, 3)),
            0);
        calls.push_back({{"-o", "null.png"}, path("null.png")});
    }
    for (const auto& [output, refused] : calls) {
        SCOPED_TRACE(output.join(u' ').toStdString());
        // lstat looks at the entry itself and would not follow a link put in its place.
        struct stat before {};
        ASSERT_EQ(::lstat(QFile::encodeName(refused).constData(), &before), 0);
        const CliResult result =
            run(QStringList{"-s", "2", "--overwrite"} + output + QStringList{"a.png"});
        // 1 and not 2: the call is well formed, it is the one picture that fails.
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_TRUE(
            result.err.contains(QStringLiteral("„%1“ ist keine gewöhnliche Datei").arg(refused)))
            << result.err.toStdString();
        EXPECT_TRUE(result.err.contains(QStringLiteral("ersetzt werden nur gewöhnliche Dateien")));
        struct stat after {};
        ASSERT_EQ(::lstat(QFile::encodeName(refused).constData(), &after), 0);
        // The mode includes the file type. Together with the inode below it shows that the entry
        // was neither changed nor removed and made anew under the same name.
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_ino, before.st_ino);
    }
    EXPECT_TRUE(scratchLeft().isEmpty());

    writeBytes(path("kept.png"), "target of the link");
    // The target is relative, so it is looked up in the folder of the link.
    ASSERT_EQ(::symlink("kept.png", QFile::encodeName(path("link.png")).constData()), 0);
    const CliResult linked = run({"-s", "2", "--overwrite", "-o", "link.png", "a.png"});
    EXPECT_EQ(linked.exitCode, 0) << linked.err.toStdString();
    // The link has become a regular file with the result in it, while the file it led to keeps its
    // text.
    EXPECT_FALSE(QFileInfo(path("link.png")).isSymLink());
    EXPECT_EQ(pictureSize(path("link.png")), std::make_pair(16, 12));
    EXPECT_EQ(readBytes(path("kept.png")), "target of the link");
}

// Names are bytes: one that is not UTF-8 is found, read by the tools and written beside, with
// the same bytes; people read it with U+FFFD in the bytes' place.
TEST_F(CliEndToEnd, NamesThatAreNotUtf8WorkAndAreShownWithReplacementCharacters) {
    // The byte 0xFE occurs nowhere in valid UTF-8. The path is put together as bytes and given to
    // mkdir directly, because a QString could not carry this byte through.
    const QByteArray folder = QFile::encodeName(work_.path()) + "/ordner-\xfe";
    ASSERT_EQ(::mkdir(folder.constData(), 0700), 0);
    // QTemporaryDir finds nothing of such names to remove.
    struct RemovedAtEnd {
        std::vector<std::filesystem::path> folders;
        // Runs on every way out of the test, also when an ASSERT returns early, and before the
        // fixture removes work_. For a folder that was never made, remove_all simply does nothing.
        ~RemovedAtEnd() {
            for (const auto& folder : folders)
                std::filesystem::remove_all(folder);
        }
    } removed{{folder.toStdString(), QFile::encodeName(work_.path()).toStdString() + "/aus-\xfd"}};
    const QString shownFolder = work_.path() + QStringLiteral("/ordner-\uFFFD");
    // writePicture takes a QString and so cannot name this file; writePng gets the raw bytes. The
    // content is one even colour, since only name and size matter here.
    const auto writeAt = [](const QByteArray& file) {
        const std::vector<std::uint8_t> rgba(8 * 6 * 4, 120);
        skalora::imageio::writePng(file.toStdString(), 8, 6, rgba.data(), 8 * 4);
    };
    writeAt(folder + "/K\xe4tzchen.png");

    // The names' bytes are spelt by the shell (printf), since QProcess passes on only UTF-8.
    QProcess process;
    process.setProcessEnvironment(environment());
    // In the script, $0 is the working folder and $1 the executable, the two arguments that follow
    // it. printf turns the octal escapes into bytes: \376 is 0xFE and \344 is 0xE4. exec replaces
    // the shell, so the exit code read below is the program's own.
    process.setProgram(QStringLiteral("/bin/sh"));
    // Named in the call, relative to the working folder.
    process.setArguments({QStringLiteral("-c"),
                          QStringLiteral("cd \"$(printf '%s/ordner-\\376' \"$0\")\" && exec "
                                         "\"$1\" --json -s 2 \"$(printf 'K\\344tzchen.png')\""),
                          work_.path(), cliExecutable});
    process.start();
    ASSERT_TRUE(process.waitForFinished(120000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    const auto named = jsonLines(QString::fromUtf8(process.readAllStandardOutput()));
    ASSERT_EQ(named.size(), 1u);
    EXPECT_EQ(named[0]["input"].toString(), shownFolder + QStringLiteral("/K\uFFFDtzchen.png"));
    EXPECT_EQ(named[0]["output"].toString(),
              shownFolder + QStringLiteral("/K\uFFFDtzchen_16x12.png"));
    struct stat status {};
    // Asks the system with the exact bytes, since the text in the JSON has lost them.
    EXPECT_EQ(::stat((folder + "/K\xe4tzchen_16x12.png").constData(), &status), 0);

    // In a folder given by name, into an output folder of such a name.
    const CliResult listed = run({"--json", "-s", "3", "-o", "aus", shownFolder});
    EXPECT_EQ(listed.exitCode, 2) << "a name with U+FFFD is another name";
    process.setArguments({QStringLiteral("-c"),
                          QStringLiteral("cd \"$0\" && exec \"$1\" --json -s 3 -o "
                                         "\"$(printf 'aus-\\375/')\" \"$(printf 'ordner-\\376')\""),
                          work_.path(), cliExecutable});
    // The same QProcess is started again: program and environment stay, only the arguments were
    // replaced.
    process.start();
    ASSERT_TRUE(process.waitForFinished(120000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    const auto lines = jsonLines(QString::fromUtf8(process.readAllStandardOutput()));
    // Two pictures by now: the original and the 16 x 12 result the first call wrote beside it. The
    // original at factor 3 gives the 24 x 18 looked for below.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(
        ::stat((QFile::encodeName(work_.path()) + "/aus-\xfd/K\xe4tzchen_24x18.png").constData(),
               &status),
        0);
}

TEST_F(CliEndToEnd, HelpAndVersionAnswer) {
    const CliResult help = run({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.contains(QStringLiteral("--scale"))) << help.out.toStdString();
    const CliResult version = run({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    // Only the major version is fixed, so a new minor version does not break the test.
    EXPECT_TRUE(version.out.startsWith(QStringLiteral("skalora-cli 1.")))
        << version.out.toStdString();
}

TEST_F(CliEndToEnd, AStopEndsTheToolsAndLeavesNoPartialOutput) {
    // Big enough that the tool is still at work when the signal comes.
    writePicture(path("in/a.png"), 320, 240);
    writePicture(path("in/b.png"), 320, 240);
    QProcess process;
    process.setProcessEnvironment(environment());
    process.setWorkingDirectory(work_.path());
    // Two jobs for two pictures, so both are being worked on at the same time and each has a
    // scratch folder.
    process.start(cliExecutable, {"-j", "2", "-s", "8", "-o", "out", "in"});
    ASSERT_TRUE(process.waitForStarted());
    QElapsedTimer waited;
    waited.start();
    // Waits for both folders, so that the signal meets two pictures in progress; a fixed pause
    // would be too short on a slow machine.
    while (scratchLeft().size() < 2 && waited.elapsed() < 60000)
        QThread::msleep(10);
    ASSERT_EQ(scratchLeft().size(), 2) << "the tools never started";
    // On Unix this sends SIGTERM.
    process.terminate();
    ASSERT_TRUE(process.waitForFinished(30000));
    // A process killed by the signal would be reported as a crash. A normal exit shows that the
    // program handled the signal and ended by itself.
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    const QString err = QString::fromUtf8(process.readAllStandardError());
    // 143, the value by which shells report an end through SIGTERM.
    EXPECT_EQ(process.exitCode(), 128 + 15) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("Abgebrochen durch das Signal SIGTERM.")))
        << err.toStdString();
    EXPECT_TRUE(filesBelow(path("out")).isEmpty())
        << filesBelow(path("out")).join(' ').toStdString();
    EXPECT_TRUE(scratchLeft().isEmpty());
}

// The processes whose command line names `text`, with whether each has ended (a zombie that its
// new parent has not reaped yet has ended too).
std::vector<std::pair<int, bool>> processesNaming(const QString& text) {
    std::vector<std::pair<int, bool>> found;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isNumber = false;
        // /proc also holds entries that are no processes, such as "sys"; only names that are whole
        // numbers are process ids.
        const int pid = entry.toInt(&isNumber);
        if (!isNumber)
            continue;
        // The arguments are separated by zero bytes here, which are replaced by spaces so that the
        // text can be searched. A process that has gone in the meantime gives an empty command
        // line and is passed over.
        QByteArray commandLine = readBytes(QStringLiteral("/proc/%1/cmdline").arg(pid));
        commandLine.replace('\0', ' ');
        if (!QString::fromLocal8Bit(commandLine).contains(text))
            continue;
        const QByteArray stat = readBytes(QStringLiteral("/proc/%1/stat").arg(pid));
        // The process name stands in parentheses and may itself contain some, so the last one
        // counts. The state letter follows after a space: in "42 (a) b) Z" the last parenthesis is
        // at index 8 and the Z at 10. If there is none, the file could no longer be read, and the
        // process counts as ended.
        const qsizetype afterName = stat.lastIndexOf(')');
        found.push_back({pid, afterName < 0 || stat.mid(afterName + 2, 1) == "Z"});
    }
    return found;
}

// Also true when no process matches at all, so the caller must first have seen one, or the answer
// means nothing.
bool allEnded(const QString& text) {
    for (const auto& [pid, ended] : processesNaming(text))
        if (!ended)
            return false;
    return true;
}

// A SIGKILL leaves skalora-cli no chance to end its tools; the tools end with it all the same,
// instead of working on for nobody.
TEST_F(CliEndToEnd, ToolsEndWhenTheCallIsKilled) {
    // Big enough that the tool works for a long while.
    writePicture(path("in/a.png"), 640, 480);
    QProcess process;
    process.setProcessEnvironment(environment());
    process.setWorkingDirectory(work_.path());
    // A tool would otherwise end at its next progress line, killed by the pipe its caller no
    // longer reads; while it writes none (a large PNG, say) it works on. With SIGPIPE ignored,
    // as the tools inherit it, every moment of its work is like that one.
    process.setChildProcessModifier([] { std::signal(SIGPIPE, SIG_IGN); });
    process.start(cliExecutable, {"-s", "16", "-o", "out", "in"});
    ASSERT_TRUE(process.waitForStarted());
    QElapsedTimer waited;
    waited.start();
    QString scratch;
    while (waited.elapsed() < 60000) {
        const QStringList left = scratchLeft();
        // The folder may exist before the tool runs, so a process naming it is waited for too. The
        // program itself does not match, as its own arguments contain no scratch name.
        if (!left.isEmpty() && !processesNaming(left.constFirst()).empty()) {
            scratch = left.constFirst();
            break;
        }
        QThread::msleep(10);
    }
    ASSERT_FALSE(scratch.isEmpty()) << "the tool never started";
    ::kill(pid_t(process.processId()), SIGKILL);
    ASSERT_TRUE(process.waitForFinished(30000));
    // Left alone, the tool would end having written its picture into the scratch folder; ended
    // with its caller, it wrote none.
    waited.restart();
    // The end of the tool is not immediate, so it is polled for. The limit is generous, and a tool
    // that finished its work within it is caught by the check for its picture below.
    while (!allEnded(scratch) && waited.elapsed() < 120000)
        QThread::msleep(20);
    ASSERT_TRUE(allEnded(scratch));
    EXPECT_FALSE(QFileInfo::exists(QDir(scratch_.path()).filePath(scratch + "/temp_000000.png")))
        << "the tool worked on to its end after its caller was killed";
}

// Stands outside the fixture because it needs no folders: it only asks ldd which libraries the
// executable loads, directly or through others.
TEST(CliExecutable, NeedsNoGraphicsLibrary) {
    QProcess ldd;
    ldd.start(QStringLiteral("ldd"), {cliExecutable});
    ASSERT_TRUE(ldd.waitForFinished());
    const QString libraries = QString::fromUtf8(ldd.readAllStandardOutput());
    // Guards the check after it: if ldd had printed nothing, the absence of libQt6Gui would prove
    // nothing.
    EXPECT_TRUE(libraries.contains(QStringLiteral("libQt6Core")));
    EXPECT_FALSE(libraries.contains(QStringLiteral("libQt6Gui"))) << libraries.toStdString();
}

} // namespace
