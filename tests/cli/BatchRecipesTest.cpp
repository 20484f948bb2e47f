// The README's recipes for many pictures, taken from the README as they stand and run on this
// machine: GNU parallel with the local machine as its only host, and Slurm's sbatch played by
// a small script. Only the shared folder and the host list are put in for this machine.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>
#include <algorithm>
#include <gtest/gtest.h>

namespace {

const QString cliExecutable = QStringLiteral(SKALORA_CLI_EXECUTABLE);

// The code of the README's block marked "<!-- recipe: <name> -->".
QString readmeRecipe(const QString& name) {
    QFile readme(qEnvironmentVariable("SKALORA_SOURCE_DIR") + QStringLiteral("/README.md"));
    if (!readme.open(QIODevice::ReadOnly))
        return {};
    const QStringList lines = QString::fromUtf8(readme.readAll()).split(u'\n');
    const QString marker = QStringLiteral("<!-- recipe: %1 -->").arg(name);
    const auto start = std::find(lines.begin(), lines.end(), marker);
    if (start == lines.end() || start + 1 == lines.end() || *(start + 1) != QLatin1String("```sh"))
        return {};
    QString code;
    for (auto line = start + 2; line != lines.end() && *line != QLatin1String("```"); ++line)
        code += *line + u'\n';
    return code;
}

// A picture of `width` x `height` in the format its name says, whatever the case of the
// extension.
void writePicture(const QString& path, int width, int height, int seed) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QImage picture(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.setPixel(x, y, qRgb((x * 37 + seed * 50) % 256, (y * 41) % 256, seed * 20));
    const QByteArray format = QFileInfo(path).suffix().toLower().toLatin1();
    ASSERT_TRUE(picture.save(path, format == "jpg" ? "jpeg" : format.constData()))
        << path.toStdString();
}

void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QStringList filesBelow(const QString& folder) {
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    files.sort();
    return files;
}

// Lists and sizes as text, so that a failure shows the names.
std::string lines(const QStringList& list) {
    return list.join(u'\n').toStdString();
}

std::string sizeText(const QSize& size) {
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height()).toStdString();
}

struct ShellResult {
    int exitCode = -1;
    QString output;
};

class BatchRecipes : public testing::Test {
protected:
    // A mixed folder: PNG, JPEG and BMP with extensions in either case, a sub-folder with a
    // name taken twice (a.png) and a name in two types (d.PNG, d.jpg), a folder and a file
    // with spaces, a file that is no picture, and one picture that cannot be read yet.
    void SetUp() override {
        if (QStandardPaths::findExecutable(QStringLiteral("parallel")).isEmpty())
            GTEST_SKIP() << "GNU parallel is not installed (tools/install-deps.sh --test)";
        ASSERT_FALSE(readmeRecipe(QStringLiteral("shared")).isEmpty());
        const int sizes[][2] = {{8, 6}, {6, 8}, {9, 5}, {7, 7}, {5, 9}, {10, 4}, {4, 6}, {6, 5}};
        for (int i = 0; i < int(pictures.size()) - 1; ++i)
            writePicture(root(pictures[std::size_t(i)]), sizes[i][0], sizes[i][1], i);
        writeBytes(root(QStringLiteral("photos/bad.jpg")), "not a JPEG");
        writeBytes(root(QStringLiteral("photos/notes.txt")), "no picture");
        QDir().mkpath(root(QStringLiteral("bin")));
    }

    QString root(const QString& relative = {}) const {
        return relative.isEmpty() ? folder_.path() : folder_.filePath(relative);
    }

    // The recipe with this machine's folder for /shared and the local machine for the hosts.
    QString onThisMachine(const QString& name) const {
        QString code = readmeRecipe(name);
        code.replace(QStringLiteral("/shared"), root());
        code.replace(QRegularExpression(QStringLiteral("--sshlogin \\S+")),
                     QStringLiteral("--sshlogin 1/:"));
        return code;
    }

    ShellResult runShell(const QString& code) const {
        QProcess shell;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), root());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), scratch_.path());
        env.insert(QStringLiteral("PATH"), root(QStringLiteral("bin")) + u':' +
                                               QFileInfo(cliExecutable).absolutePath() + u':' +
                                               env.value(QStringLiteral("PATH")));
        shell.setProcessEnvironment(env);
        shell.setWorkingDirectory(root());
        shell.setProcessChannelMode(QProcess::MergedChannels);
        shell.start(QStringLiteral("sh"), {QStringLiteral("-c"), code});
        EXPECT_TRUE(shell.waitForFinished(240000));
        return {shell.exitStatus() == QProcess::NormalExit ? shell.exitCode() : -1,
                QString::fromUtf8(shell.readAllStandardOutput())};
    }

    // Every readable picture has its result at twice its size, and nothing else is there.
    void expectEveryResult(const QStringList& sources) const {
        QStringList expected;
        for (const QString& source : sources) {
            const QString result = QStringLiteral("enlarged/%1_x2.png").arg(source);
            expected << result.mid(int(qstrlen("enlarged/")));
            const QSize sourceSize = QImageReader(root(source)).size();
            EXPECT_EQ(sizeText(QImageReader(root(result)).size()), sizeText(sourceSize * 2))
                << result.toStdString();
        }
        expected.sort();
        EXPECT_EQ(lines(filesBelow(root(QStringLiteral("enlarged")))), lines(expected));
    }

    void makeBadPictureReadable() { writePicture(root(QStringLiteral("photos/bad.jpg")), 5, 5, 9); }

    const std::vector<QString> pictures = {
        QStringLiteral("photos/a.png"),      QStringLiteral("photos/b.JPG"),
        QStringLiteral("photos/c.jpeg"),     QStringLiteral("photos/g.Bmp"),
        QStringLiteral("photos/trip/a.png"), QStringLiteral("photos/trip/d.PNG"),
        QStringLiteral("photos/trip/d.jpg"), QStringLiteral("photos/My Trip/e f.Png"),
        QStringLiteral("photos/bad.jpg")};

    QTemporaryDir folder_;
    QTemporaryDir scratch_;
};

QStringList allButBad(const std::vector<QString>& pictures) {
    QStringList sources(pictures.begin(), pictures.end() - 1);
    return sources;
}

TEST_F(BatchRecipes, TheListHoldsEveryPictureOnceInByteOrder) {
    const ShellResult made = runShell(onThisMachine(QStringLiteral("list")));
    ASSERT_EQ(made.exitCode, 0) << made.output.toStdString();
    QFile list(root(QStringLiteral("photos.list")));
    ASSERT_TRUE(list.open(QIODevice::ReadOnly));
    const QStringList listed = QString::fromUtf8(list.readAll()).split(u'\n', Qt::SkipEmptyParts);
    QStringList expected(pictures.begin(), pictures.end());
    std::sort(expected.begin(), expected.end(),
              [](const QString& a, const QString& b) { return a.toUtf8() < b.toUtf8(); });
    EXPECT_EQ(lines(listed), lines(expected));
}

TEST_F(BatchRecipes, SharedFolderWithParallelThenRetryFailed) {
    ASSERT_EQ(runShell(onThisMachine(QStringLiteral("list"))).exitCode, 0);
    // parallel's exit code is the number of failed jobs.
    const ShellResult first = runShell(onThisMachine(QStringLiteral("shared")));
    EXPECT_EQ(first.exitCode, 1) << first.output.toStdString();
    expectEveryResult(allButBad(pictures));

    makeBadPictureReadable();
    const ShellResult retry = runShell(onThisMachine(QStringLiteral("retry")));
    EXPECT_EQ(retry.exitCode, 0) << retry.output.toStdString();
    expectEveryResult(QStringList(pictures.begin(), pictures.end()));
}

TEST_F(BatchRecipes, WithoutSharedStorage) {
    makeBadPictureReadable();
    ASSERT_EQ(runShell(onThisMachine(QStringLiteral("list"))).exitCode, 0);
    const ShellResult run = runShell(onThisMachine(QStringLiteral("transfer")));
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    expectEveryResult(QStringList(pictures.begin(), pictures.end()));
}

// The single call on the whole tree gives the same files as the calls of one picture each.
TEST_F(BatchRecipes, OneCallOnTheTree) {
    makeBadPictureReadable();
    const ShellResult run = runShell(onThisMachine(QStringLiteral("one-machine")));
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    expectEveryResult(QStringList(pictures.begin(), pictures.end()));
}

// sbatch starts all tasks of the array at once, as a cluster with room for them would, each
// with the variables Slurm gives a task, and waits for them.
constexpr char fakeSbatch[] = R"(#!/bin/sh
range=${1#--array=}
first=${range%-*}
last=${range#*-}
id=$first
while [ "$id" -le "$last" ]; do
  SLURM_ARRAY_TASK_ID=$id SLURM_ARRAY_TASK_MIN=$first \
  SLURM_ARRAY_TASK_COUNT=$((last - first + 1)) SLURM_CPUS_PER_TASK=2 sh "$2" &
  id=$((id + 1))
done
wait
)";

TEST_F(BatchRecipes, SlurmArrayTasksShareTheList) {
    makeBadPictureReadable();
    writeBytes(root(QStringLiteral("bin/sbatch")), fakeSbatch);
    QFile::setPermissions(root(QStringLiteral("bin/sbatch")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    writeBytes(root(QStringLiteral("enlarge.sh")),
               onThisMachine(QStringLiteral("slurm-task")).toUtf8());
    ASSERT_EQ(runShell(onThisMachine(QStringLiteral("list"))).exitCode, 0);
    const ShellResult run = runShell(onThisMachine(QStringLiteral("slurm-submit")));
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    expectEveryResult(QStringList(pictures.begin(), pictures.end()));

    // One JSON line per picture over all the tasks' logs, each picture once.
    QStringList inputs;
    for (const QString& log : filesBelow(root(QStringLiteral("logs")))) {
        if (!log.endsWith(QLatin1String(".jsonl")))
            continue;
        QFile file(root(QStringLiteral("logs/") + log));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        for (const QByteArray& line : file.readAll().split('\n'))
            if (!line.isEmpty()) {
                const QJsonObject entry = QJsonDocument::fromJson(line).object();
                EXPECT_EQ(entry.value(QStringLiteral("status")).toString(), QStringLiteral("ok"));
                inputs << QDir(root()).relativeFilePath(
                    entry.value(QStringLiteral("input")).toString());
            }
    }
    inputs.sort();
    QStringList expected(pictures.begin(), pictures.end());
    expected.sort();
    EXPECT_EQ(lines(inputs), lines(expected));
}

} // namespace
