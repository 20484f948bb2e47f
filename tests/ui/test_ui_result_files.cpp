// The result tabs around the pipe tool's own picture: each tab keeps the file the tool wrote
// for exactly as long as the tab is open, "Speichern" copies that file's bytes, a save that
// fails keeps the result and says why, and the window shows a save that is still writing and
// stays open until it is done.
#include "AnsweringDialogs.h"
#include "ResultTabs.h"
#include "TForm1.h"
#include "WrappingButton.h"
#include "ZoomableView.h"
#include "job/ResultFile.h"
#include "job/ScratchFolder.h"
#include "skalora/PictureMetadata.h"
#include "skalora/imageio.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace skalora::ui;
namespace fs = std::filesystem;
namespace job = skalora::job;

namespace {

std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A picture whose every pixel differs and whose alpha varies, so that a save that re-encodes,
// drops alpha or turns the picture would show.
std::vector<std::uint8_t> patternPixels(int width, int height) {
    std::vector<std::uint8_t> rgba(std::size_t(width) * height * 4);
    for (std::size_t i = 0; i < rgba.size(); ++i)
        rgba[i] = std::uint8_t((i * 37 + i / 7) & 0xff);
    return rgba;
}

void writePattern(const fs::path& file, int width, int height) {
    const auto rgba = patternPixels(width, height);
    skalora::imageio::writePng(file, width, height, rgba.data(), width * 4);
}

// The entries of a folder, so a test can tell that nothing was left beside a saved file.
QStringList entriesOf(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// A tool result whose save can be held: the tool's file is a pipe, so a copy of it waits until
// the test lets its bytes through.
class HeldToolResult {
public:
    explicit HeldToolResult(const fs::path& scratchBase)
        : folder_(std::make_shared<job::ScratchFolder>(scratchBase)) {
        // A copy that fails stops reading; writing on is then no reason for the test to die.
        std::signal(SIGPIPE, SIG_IGN);
        if (::mkfifo(folder_->resultFile().c_str(), 0600) != 0)
            throw std::runtime_error("mkfifo");
    }
    ~HeldToolResult() {
        // A copy still waiting gets an empty file, so no test can hang on it.
        if (!released_) {
            const int end = ::open(folder_->resultFile().c_str(), O_WRONLY | O_NONBLOCK);
            if (end >= 0)
                ::close(end);
        }
    }
    HeldToolResult(const HeldToolResult&) = delete;
    HeldToolResult& operator=(const HeldToolResult&) = delete;

    job::ResultFile file() const { return job::ResultFile(folder_); }
    // Lets the waiting copy have `bytes` and end.
    void release(const std::string& bytes) {
        std::ofstream(folder_->resultFile(), std::ios::binary) << bytes;
        released_ = true;
    }

private:
    std::shared_ptr<job::ScratchFolder> folder_;
    bool released_ = false;
};

// A window whose saves all go off its thread.
struct SavingWindow {
    SavingWindow() {
        auto answering = std::make_unique<AnsweringDialogs>();
        dialogs = answering.get();
        form = std::make_unique<TForm1>(std::move(answering));
        tabs = form->findChild<ResultTabs*>();
        tabs->setBackgroundCopySize(0);
        form->show();
    }
    // Saves a new result tab's picture to `target`; the copy waits for `held`.
    void startSaving(const HeldToolResult& held, const QString& target) {
        tabs->addResultTab(QImage(4, 3, QImage::Format_RGBA8888), {}, held.file());
        dialogs->saveFileAnswers << target;
        form->Button4Click(form->Button4);
    }
    QString status() const {
        return form->SaveStatus1->isVisible() ? form->SaveStatus1->text() : QString();
    }

    AnsweringDialogs* dialogs = nullptr;
    std::unique_ptr<TForm1> form;
    ResultTabs* tabs = nullptr;
};

} // namespace

class ResultFilesTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void toolFileLivesExactlyAsLongAsItsTab();
    void runsWithoutResultLeaveNothing();

    void saveCopiesTheToolsBytesAndShowsTheSamePixels_data();
    void saveCopiesTheToolsBytesAndShowsTheSamePixels();
    void failedSaveKeepsTheResultUnsavedAndSaysWhy_data();
    void failedSaveKeepsTheResultUnsavedAndSaysWhy();
    void saveReplacesNothingButRegularFiles_data();
    void saveReplacesNothingButRegularFiles();
    void saveWritesTheFormatOfTheName_data();
    void saveWritesTheFormatOfTheName();
    void saveCarriesTheSourcesMetadataInEveryFormat_data();
    void saveCarriesTheSourcesMetadataInEveryFormat();
    void saveRefusesWhatNoFormatWrites_data();
    void saveRefusesWhatNoFormatWrites();
    void tabClosedWhileCopyingStillSavesTheWholeFile();
    void tabWithoutToolFileSavesTheShownPicture();
    void windowShowsWhichSavesAreWriting();
    void closingWaitsForTheSaveAndSaysSo_data();
    void closingWaitsForTheSaveAndSaysSo();

private:
    // A result tab as a finished job hands it over: the tool's PNG in a scratch folder of its
    // own, kept by the tab.
    fs::path addToolResult(int width, int height) {
        auto folder = std::make_shared<job::ScratchFolder>(scratchBase->path().toStdString());
        writePattern(folder->resultFile(), width, height);
        const job::ResultFile file(std::move(folder));
        tabs->addResultTab(QImage(QString::fromStdString(file.path().string())), {}, file);
        return file.path();
    }
    ZoomableView* frontView() const { return tabs->frontResultView(); }
    bool scratchIsEmpty() const {
        job::waitForBackgroundWork();
        return entriesOf(scratchBase->path()).isEmpty();
    }

    QByteArray savedRuntime;
    std::unique_ptr<QTemporaryDir> scratchBase;
    std::unique_ptr<QTemporaryDir> targets;
    std::unique_ptr<QTabWidget> pages;
    std::unique_ptr<AnsweringDialogs> dialogs;
    std::unique_ptr<ResultTabs> tabs;
};

void ResultFilesTest::init() {
    // The window's jobs make their scratch folders in here, where what they leave shows.
    savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    scratchBase = std::make_unique<QTemporaryDir>();
    targets = std::make_unique<QTemporaryDir>();
    pages = std::make_unique<QTabWidget>();
    pages->addTab(new QWidget, QStringLiteral("Original"));
    dialogs = std::make_unique<AnsweringDialogs>();
    tabs = std::make_unique<ResultTabs>(*pages, *dialogs);
}

void ResultFilesTest::cleanup() {
    if (savedRuntime.isNull())
        qunsetenv("XDG_RUNTIME_DIR");
    else
        qputenv("XDG_RUNTIME_DIR", savedRuntime);
    tabs.reset();
    pages.reset();
    job::waitForBackgroundWork();
    dialogs.reset();
    targets.reset();
    scratchBase.reset();
}

// Through the whole window with a stand-in tool that notes where it wrote its picture: the
// tool's file stays while its tab is open, goes when the tab closes, and the program's end
// removes the rest.
void ResultFilesTest::toolFileLivesExactlyAsLongAsItsTab() {
    QTemporaryDir program;
    const QString data = program.filePath("Skalora/data");
    QVERIFY(QDir().mkpath(data));
    QFile(data + "/nnedi3.so").open(QIODevice::WriteOnly);
    const QString written = program.filePath("written");
    QFile tool(data + "/avs2pipemod");
    QVERIFY(tool.open(QIODevice::WriteOnly));
    tool.write("#!/bin/sh\ndir=$(dirname \"$1\")\ncp '" + program.filePath("source.png").toUtf8() +
               "' \"$dir/temp_000000.png\"\necho \"$dir/temp_000000.png\" >> '" + written.toUtf8() +
               "'\n");
    tool.close();
    tool.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    writePattern(program.filePath("source.png").toStdString(), 12, 10);

    qputenv("XDG_RUNTIME_DIR", scratchBase->path().toUtf8());
    auto answering = std::make_unique<AnsweringDialogs>();
    AnsweringDialogs& answers = *answering;
    auto form = std::make_unique<TForm1>(std::move(answering));
    form->setProgramDir(program.filePath("Skalora").toStdString());
    answers.sourcePictureAnswers << program.filePath("source.png");
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    for (int run = 0; run < 2; ++run) {
        QTest::mouseClick(form->Button2, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!form->isCalculating(), 10000);
    }
    QCOMPARE(form->PageControl1->count(), 3);
    const QStringList files = QString::fromStdString(readAll(written.toStdString())).split('\n');
    QCOMPARE(files.size(), 3); // two lines and the empty rest
    QVERIFY(QFile::exists(files[0]));
    QVERIFY(QFile::exists(files[1]));

    QTest::mouseClick(form->Button3, Qt::LeftButton); // closes "Neu2", in front
    job::waitForBackgroundWork();
    QVERIFY(QFile::exists(files[0]));
    QVERIFY(!QFile::exists(files[1]));
    QVERIFY(!QFileInfo::exists(QFileInfo(files[1]).path()));

    QCOMPARE(answers.errorReports, QStringList());
    form.reset(); // as at the program's end; the answers go with it

    QVERIFY(scratchIsEmpty());
}

// A failed or undecodable run adds no tab and keeps no file.
void ResultFilesTest::runsWithoutResultLeaveNothing() {
    QTemporaryDir program;
    const QString data = program.filePath("Skalora/data");
    QVERIFY(QDir().mkpath(data));
    QFile(data + "/nnedi3.so").open(QIODevice::WriteOnly);
    writePattern(program.filePath("source.png").toStdString(), 12, 10);
    qputenv("XDG_RUNTIME_DIR", scratchBase->path().toUtf8());
    for (const QByteArray& body :
         {QByteArray("exit 1\n"),
          QByteArray("printf kaputt > \"$(dirname \"$1\")/temp_000000.png\"\n")}) {
        QFile tool(data + "/avs2pipemod");
        QVERIFY(tool.open(QIODevice::WriteOnly | QIODevice::Truncate));
        tool.write("#!/bin/sh\n" + body);
        tool.close();
        tool.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        auto answering = std::make_unique<AnsweringDialogs>();
        AnsweringDialogs& answers = *answering;
        TForm1 form(std::move(answering));
        form.setProgramDir(program.filePath("Skalora").toStdString());
        answers.sourcePictureAnswers << program.filePath("source.png");
        QTest::mouseClick(form.Button1, Qt::LeftButton);
        QTest::mouseClick(form.Button2, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!form.isCalculating(), 10000);
        QCOMPARE(form.PageControl1->count(), 1);
        QCOMPARE(answers.plainMessages.size() + answers.errorReports.size(), 1);
        QVERIFY(scratchIsEmpty());
    }
}

void ResultFilesTest::saveCopiesTheToolsBytesAndShowsTheSamePixels_data() {
    QTest::addColumn<bool>("inBackground");
    QTest::newRow("on the window's thread") << false;
    QTest::newRow("off the window's thread") << true;
}

void ResultFilesTest::saveCopiesTheToolsBytesAndShowsTheSamePixels() {
    QFETCH(bool, inBackground);
    tabs->setBackgroundCopySize(inBackground ? 0 : qint64{1} << 40);
    const fs::path toolFile = addToolResult(37, 23);
    const QString target = targets->filePath("Ergebnis.png");
    // An older file of that name is replaced whole.
    std::ofstream(target.toStdString()) << std::string(100000, 'x');
    dialogs->saveFileAnswers << target;
    QSignalSpy ended(tabs.get(), &ResultTabs::saveEnded);
    tabs->saveFrontResult(nullptr);
    QTRY_COMPARE(ended.size(), 1);
    QCOMPARE(ended[0][0].toBool(), true);
    QCOMPARE(dialogs->errorReports, QStringList());
    QVERIFY(readAll(target.toStdString()) == readAll(toolFile));
    QCOMPARE(entriesOf(targets->path()), QStringList{"Ergebnis.png"});
    const skalora::imageio::Picture saved = skalora::imageio::readPicture(target.toStdString());
    const QImage shown = frontView()->picture().convertToFormat(QImage::Format_RGBA8888);
    QCOMPARE(QSize(saved.width, saved.height), shown.size());
    for (int y = 0; y < shown.height(); ++y)
        QVERIFY(std::equal(saved.rgba.begin() + std::ptrdiff_t(y) * saved.width * 4,
                           saved.rgba.begin() + std::ptrdiff_t(y + 1) * saved.width * 4,
                           shown.constScanLine(y)));
    QVERIFY(!tabs->hasUnsavedResults());
    // The tool's file is still the tab's after saving.
    QVERIFY(fs::exists(toolFile));
}

void ResultFilesTest::failedSaveKeepsTheResultUnsavedAndSaysWhy_data() {
    QTest::addColumn<bool>("inBackground");
    QTest::addColumn<QString>("targetName");
    QTest::addColumn<QString>("reason");
    for (const bool background : {false, true}) {
        const char* where = background ? "off the window's thread" : "on the window's thread";
        QTest::addRow("missing folder, %s", where) << background << "fehlt/Ergebnis.png"
                                                   << "Datei oder Verzeichnis nicht gefunden.";
        QTest::addRow("a file as folder, %s", where) << background << "datei/Ergebnis.png"
                                                     << "Ist kein Verzeichnis.";
    }
}

void ResultFilesTest::failedSaveKeepsTheResultUnsavedAndSaysWhy() {
    QFETCH(bool, inBackground);
    QFETCH(QString, targetName);
    QFETCH(QString, reason);
    tabs->setBackgroundCopySize(inBackground ? 0 : qint64{1} << 40);
    std::ofstream(targets->filePath("datei").toStdString()) << "keine Ordner";
    const fs::path toolFile = addToolResult(16, 9);
    const QString target = targets->filePath(targetName);
    dialogs->saveFileAnswers << target;
    QSignalSpy ended(tabs.get(), &ResultTabs::saveEnded);
    tabs->saveFrontResult(nullptr);
    QTRY_COMPARE(ended.size(), 1);
    QCOMPARE(ended[0][0].toBool(), false);
    QCOMPARE(dialogs->errorReports,
             QStringList{QStringLiteral("Die Datei „%1“ kann nicht geschrieben werden: %2")
                             .arg(target, reason)});
    QCOMPARE(pages->count(), 2);
    QVERIFY(tabs->hasUnsavedResults());
    QVERIFY(fs::exists(toolFile));
    QCOMPARE(entriesOf(targets->path()), QStringList{"datei"});

    // Once the reason is mended the same tab saves.
    dialogs->saveFileAnswers << targets->filePath("Ergebnis.png");
    tabs->saveFrontResult(nullptr);
    QTRY_COMPARE(ended.size(), 2);
    QCOMPARE(ended[1][0].toBool(), true);
    QVERIFY(!tabs->hasUnsavedResults());
}

void ResultFilesTest::saveReplacesNothingButRegularFiles_data() {
    QTest::addColumn<QString>("way");
    QTest::addColumn<QString>("kind");
    for (const char* way : {"copy on the window's thread", "copy off it", "encoded picture"}) {
        QTest::addRow("FIFO, %s", way) << way << "FIFO";
        QTest::addRow("folder, %s", way) << way << "folder";
        QTest::addRow("device, %s", way) << way << "device";
    }
}

// A FIFO, folder or device chosen as the file to save to is refused before anything is
// written, and stays as it was; the tab stays unsaved.
void ResultFilesTest::saveReplacesNothingButRegularFiles() {
    QFETCH(QString, way);
    QFETCH(QString, kind);
    const QString target = targets->filePath(QStringLiteral("Ergebnis.png"));
    const QByteArray native = QFile::encodeName(target);
    QString said;
    if (kind == u"FIFO") {
        QCOMPARE(::mkfifo(native.constData(), 0600), 0);
        said = QStringLiteral("eine benannte Pipe (FIFO)");
    } else if (kind == u"folder") {
        QCOMPARE(::mkdir(native.constData(), 0700), 0);
        said = QStringLiteral("ein Ordner");
    } else {
        if (::geteuid() != 0 || ::mknod(native.constData(), S_IFCHR | 0600, makedev(1, 3)) != 0)
            QSKIP("only root makes devices");
        said = QStringLiteral("ein Gerät");
    }
    struct stat before {};
    QCOMPARE(::lstat(native.constData(), &before), 0);

    if (way == u"encoded picture") {
        tabs->addResultTab(QImage(5, 4, QImage::Format_RGBA8888));
    } else {
        tabs->setBackgroundCopySize(way == u"copy off it" ? 0 : qint64{1} << 40);
        addToolResult(6, 5);
    }
    dialogs->saveFileAnswers << target;
    QSignalSpy ended(tabs.get(), &ResultTabs::saveEnded);
    tabs->saveFrontResult(nullptr);
    QTRY_COMPARE(ended.size(), 1);
    QCOMPARE(ended[0][0].toBool(), false);
    QCOMPARE(dialogs->errorReports,
             QStringList{QStringLiteral("„%1“ ist keine gewöhnliche Datei, sondern %2; ersetzt "
                                        "werden nur gewöhnliche Dateien.")
                             .arg(target, said)});
    QVERIFY(tabs->hasUnsavedResults());
    struct stat after {};
    QCOMPARE(::lstat(native.constData(), &after), 0);
    QCOMPARE(after.st_mode, before.st_mode);
    QCOMPARE(after.st_ino, before.st_ino);
    // Nothing half-written beside it either.
    QCOMPARE(QDir(targets->path())
                 .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{"Ergebnis.png"});
}

void ResultFilesTest::saveWritesTheFormatOfTheName_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("lossless");
    QTest::addColumn<QByteArray>("magic");
    QTest::addColumn<int>("magicAt");
    QTest::addColumn<bool>("inBackground");
    for (const bool background : {false, true}) {
        const char* where = background ? " off the window's thread" : "";
        QTest::addRow("jpg%s", where)
            << "Ergebnis.jpg" << false << QByteArray("\xff\xd8\xff") << 0 << background;
        QTest::addRow("JPEG%s", where)
            << "Ergebnis.JPEG" << false << QByteArray("\xff\xd8\xff") << 0 << background;
        // The pattern has alpha, which lossy WebP keeps in its extended layout.
        QTest::addRow("webp%s", where)
            << "Ergebnis.webp" << false << QByteArray("WEBPVP8X") << 8 << background;
        QTest::addRow("webp lossless%s", where)
            << "Ergebnis.webp" << true << QByteArray("WEBPVP8L") << 8 << background;
        QTest::addRow("tif%s", where)
            << "Ergebnis.tif" << false << QByteArray("II*\0", 4) << 0 << background;
        QTest::addRow("tiff%s", where)
            << "Ergebnis.tiff" << false << QByteArray("II*\0", 4) << 0 << background;
    }
}

// The name's extension decides the format; each file decodes to the shown result's size.
void ResultFilesTest::saveWritesTheFormatOfTheName() {
    QFETCH(QString, name);
    QFETCH(bool, lossless);
    QFETCH(QByteArray, magic);
    QFETCH(int, magicAt);
    QFETCH(bool, inBackground);
    tabs->setBackgroundCopySize(inBackground ? 0 : qint64{1} << 40);
    addToolResult(37, 23);
    const QString target = targets->filePath(name);
    dialogs->saveFileAnswers << target;
    dialogs->saveLosslessWebp = lossless;
    QSignalSpy ended(tabs.get(), &ResultTabs::saveEnded);
    tabs->saveFrontResult(nullptr);
    QTRY_COMPARE(ended.size(), 1);
    QCOMPARE(dialogs->errorReports, QStringList());
    QCOMPARE(ended[0][0].toBool(), true);
    const std::string bytes = readAll(target.toStdString());
    QVERIFY(bytes.size() > std::size_t(magicAt + magic.size()));
    QCOMPARE(QByteArray(bytes.data() + magicAt, magic.size()), magic);
    // Read under a lower-case name, as the readers pick by extension.
    const QString lower =
        targets->filePath(QStringLiteral("gelesen.") + QFileInfo(name).suffix().toLower());
    QVERIFY(QFile::copy(target, lower));
    const auto size = skalora::imageio::readPictureSize(lower.toStdString());
    QCOMPARE(QSize(size.width, size.height), QSize(37, 23));
    QVERIFY(!tabs->hasUnsavedResults());
}

void ResultFilesTest::saveCarriesTheSourcesMetadataInEveryFormat_data() {
    QTest::addColumn<QString>("name");
    for (const char* name : {"Ergebnis.png", "Ergebnis.jpg", "Ergebnis.webp", "Ergebnis.tif"})
        QTest::newRow(name) << name;
}

// The source's profile and XMP, read when the calculation started, go into the saved file of
// every format.
void ResultFilesTest::saveCarriesTheSourcesMetadataInEveryFormat() {
    QFETCH(QString, name);
    auto metadata = std::make_shared<skalora::imageio::PictureMetadata>();
    skalora::imageio::PictureColour gamma;
    gamma.pngChunks.gamma = 50000;
    metadata->colour.iccProfile = skalora::imageio::iccProfileFor(gamma);
    metadata->xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                    "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
                    "rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
                    "xmp:CreatorTool=\"Testkamera am See\"/></rdf:RDF></x:xmpmeta>";
    ResultSource source;
    source.metadata = metadata;
    auto folder = std::make_shared<job::ScratchFolder>(scratchBase->path().toStdString());
    writePattern(folder->resultFile(), 9, 7);
    const job::ResultFile file(std::move(folder));
    tabs->addResultTab(QImage(QString::fromStdString(file.path().string())), source, file);
    const QString target = targets->filePath(name);
    dialogs->saveFileAnswers << target;
    QSignalSpy ended(tabs.get(), &ResultTabs::saveEnded);
    tabs->saveFrontResult(nullptr);
    QTRY_COMPARE(ended.size(), 1);
    QCOMPARE(dialogs->errorReports, QStringList());
    const auto back = skalora::imageio::readPictureMetadata(target.toStdString());
    QVERIFY(!metadata->colour.iccProfile.empty());
    QVERIFY(back.colour.iccProfile == metadata->colour.iccProfile);
    QVERIFY2(back.xmp.find("Testkamera am See") != std::string::npos, back.xmp.c_str());
    QCOMPARE(entriesOf(targets->path()), QStringList{name});
}

void ResultFilesTest::saveRefusesWhatNoFormatWrites_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("message");
    QTest::newRow("gif") << "Ergebnis.gif" << QSize(8, 6)
                         << "Skalora speichert keine „.gif“-Dateien; möglich sind .png, .jpg, "
                            ".jpeg, .webp, .tif und .tiff.";
    QTest::newRow("no extension") << "Ergebnis" << QSize(8, 6)
                                  << "Skalora speichert keine Dateien ohne Endung; möglich sind "
                                     ".png, .jpg, .jpeg, .webp, .tif und .tiff.";
    QTest::newRow("WebP's limit") << "breit.webp" << QSize(16384, 2)
                                  << "WebP speichert höchstens 16383 x 16383 Pixel; das Ergebnis "
                                     "hat 16384 x 2 Pixel.";
}

// Refused before anything is written: the user is told why, nothing appears, the tab stays
// unsaved.
void ResultFilesTest::saveRefusesWhatNoFormatWrites() {
    QFETCH(QString, name);
    QFETCH(QSize, size);
    QFETCH(QString, message);
    addToolResult(size.width(), size.height());
    dialogs->saveFileAnswers << targets->filePath(name);
    QSignalSpy ended(tabs.get(), &ResultTabs::saveEnded);
    tabs->saveFrontResult(nullptr);
    QTRY_COMPARE(ended.size(), 1);
    QCOMPARE(ended[0][0].toBool(), false);
    QCOMPARE(dialogs->errorReports, QStringList{message});
    QCOMPARE(entriesOf(targets->path()), QStringList());
    QVERIFY(tabs->hasUnsavedResults());
}

// The copy holds its own share of the tool's file: closing the tab meanwhile neither cuts the
// copy short nor keeps the file once the copy is done.
void ResultFilesTest::tabClosedWhileCopyingStillSavesTheWholeFile() {
    tabs->setBackgroundCopySize(0);
    const fs::path toolFile = addToolResult(700, 500);
    const std::string bytes = readAll(toolFile);
    dialogs->saveFileAnswers << targets->filePath("Ergebnis.png");
    QSignalSpy ended(tabs.get(), &ResultTabs::saveEnded);
    tabs->saveFrontResult(nullptr);
    tabs->closeFrontResult();
    QTRY_COMPARE(ended.size(), 1);
    QCOMPARE(ended[0][0].toBool(), true);
    QVERIFY(readAll(targets->filePath("Ergebnis.png").toStdString()) == bytes);
    QVERIFY(scratchIsEmpty());
}

// A tab made from a picture alone encodes the shown picture, as saving always did.
void ResultFilesTest::tabWithoutToolFileSavesTheShownPicture() {
    const auto rgba = patternPixels(13, 7);
    const QImage picture(rgba.data(), 13, 7, 13 * 4, QImage::Format_RGBA8888);
    tabs->addResultTab(picture.copy());
    dialogs->saveFileAnswers << targets->filePath("Ergebnis.png");
    QSignalSpy ended(tabs.get(), &ResultTabs::saveEnded);
    tabs->saveFrontResult(nullptr);
    QCOMPARE(ended.size(), 1);
    const auto saved =
        skalora::imageio::readPicture(targets->filePath("Ergebnis.png").toStdString());
    QCOMPARE(saved.width, 13);
    QVERIFY(saved.rgba == rgba);
    QVERIFY(!tabs->hasUnsavedResults());
}

void ResultFilesTest::windowShowsWhichSavesAreWriting() {
    SavingWindow window;
    QCOMPARE(window.status(), QString());
    HeldToolResult first(scratchBase->path().toStdString());
    HeldToolResult second(scratchBase->path().toStdString());
    QSignalSpy ended(window.tabs, &ResultTabs::saveEnded);
    window.startSaving(first, targets->filePath("Katze_800x600.png"));
    QCOMPARE(window.status(), QStringLiteral("Speichere „Katze_800x600.png“ …"));
    QCOMPARE(window.form->SaveStatus1->toolTip(), targets->filePath("Katze_800x600.png"));
    window.startSaving(second, targets->filePath("Hund_800x600.png"));
    QCOMPARE(window.status(), QStringLiteral("Speichere 2 Ergebnisse …"));

    first.release("erstes");
    QTRY_COMPARE(ended.size(), 1);
    QCOMPARE(window.status(), QStringLiteral("Speichere „Hund_800x600.png“ …"));
    second.release("zweites");
    QTRY_COMPARE(ended.size(), 2);
    QCOMPARE(window.status(), QString());
    QCOMPARE(readAll(targets->filePath("Katze_800x600.png").toStdString()), "erstes");
    QCOMPARE(readAll(targets->filePath("Hund_800x600.png").toStdString()), "zweites");
    QCOMPARE(window.dialogs->errorReports, QStringList());
    // Closing now asks nothing: every result has been saved.
    QVERIFY(window.form->close());
    QCOMPARE(window.dialogs->questions, QStringList());
}

void ResultFilesTest::closingWaitsForTheSaveAndSaysSo_data() {
    QTest::addColumn<QString>("targetName");
    QTest::addColumn<int>("errorReports");
    QTest::addColumn<QStringList>("questions");
    QTest::newRow("saved") << "Ergebnis.png" << 0 << QStringList();
    // The failure is told first; then closing asks as it does for any unsaved result.
    QTest::newRow("failed") << "fehlt/Ergebnis.png" << 1
                            << QStringList{QStringLiteral(
                                   "Es gibt ungespeicherte Ergebnisse. Trotzdem schließen?")};
}

void ResultFilesTest::closingWaitsForTheSaveAndSaysSo() {
    QFETCH(QString, targetName);
    QFETCH(int, errorReports);
    QFETCH(QStringList, questions);
    SavingWindow window;
    HeldToolResult held(scratchBase->path().toStdString());
    window.startSaving(held, targets->filePath(targetName));

    QVERIFY(!window.form->close());
    QVERIFY(window.form->isVisible());
    QCOMPARE(window.status(),
             QStringLiteral("Speichere „Ergebnis.png“ … Danach schließt sich das Fenster."));
    // The window's own pointer, so a calculation's wait cursor stays above it however the two
    // interleave.
    QCOMPARE(window.form->cursor().shape(), Qt::BusyCursor);
    QCOMPARE(QApplication::overrideCursor(), nullptr);
    // A second try changes nothing; the saving result is not counted as lost.
    QVERIFY(!window.form->close());
    QCOMPARE(window.dialogs->questions, QStringList());

    held.release("Bild");
    QTRY_VERIFY(!window.form->isVisible());
    QCOMPARE(window.dialogs->errorReports.size(), errorReports);
    QCOMPARE(window.dialogs->questions, questions);
    QCOMPARE(window.form->cursor().shape(), Qt::ArrowCursor);
    QCOMPARE(QFile::exists(targets->filePath(targetName)), errorReports == 0);
}

QTEST_MAIN(ResultFilesTest)
#include "test_ui_result_files.moc"
