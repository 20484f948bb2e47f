// Pictures dropped onto the window and pasted into it: loaded as "Bild Laden" loads the chosen
// file, with the same reports for files that cannot be read; a pasted picture goes through a
// private scratch PNG that the job reads while the path field says "(Zwischenablage)".
#include "AnsweringDialogs.h"
#include "LabeledEdit.h"
#include "PictureDropAndPaste.h"
#include "TForm1.h"
#include "WrappingButton.h"
#include "ZoomableView.h"
#include "job/LeftScratchFolders.h"
#include "job/ScratchFolder.h"
#include "skalora/imageio.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace skalora::ui;

namespace {

// Every byte is 120, alpha included, so tests tell pictures apart by size and not by content. The
// path is handed back so that the call can stand inside a list of files.
QString writePicture(const QString& file, int width, int height) {
    std::vector<std::uint8_t> rgba(std::size_t(width) * height * 4, 120);
    skalora::imageio::writePng(file.toStdString(), width, height, rgba.data(), width * 4);
    return file;
}

// Sends a whole drag and drop of the given files onto the window, and lets the window take up
// what was dropped once the drop has been answered; true when it was taken.
bool dropFiles(QWidget& window, const QStringList& files) {
    // The events keep only a pointer to this object, so it has to outlive them and the posted
    // calls delivered below.
    QMimeData data;
    QList<QUrl> urls;
    // Only names that start with a slash are turned into file addresses. Anything else is parsed
    // as a complete address, which lets tests pass web addresses and ready-made percent-encoded
    // file addresses.
    for (const QString& file : files)
        urls << (file.startsWith(u'/') ? QUrl::fromLocalFile(file) : QUrl(file));
    data.setUrls(urls);
    const QPointF at(window.width() / 2.0, window.height() / 2.0);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &enter);
    // A real drag never drops on a target that refused its entering, so no drop is sent then
    // either.
    if (!enter.isAccepted())
        return false;
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &drop);
    // The window queues the loading instead of doing it inside the drop event. Delivering the
    // queued calls of all receivers here lets callers check the result at once, without waiting.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    return drop.isAccepted();
}

// Sends only the drag's entering: whether the window would take it.
bool dragIsTaken(QWidget& window, const QStringList& files) {
    // The files need not exist, since nothing is dropped and nothing is loaded.
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& file : files)
        urls << QUrl::fromLocalFile(file);
    data.setUrls(urls);
    QDragEnterEvent enter(QPoint(window.width() / 2, window.height() / 2), Qt::CopyAction, &data,
                          Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &enter);
    // A target can accept the entering and still refuse the moves that follow, so both answers
    // count.
    QDragMoveEvent move(QPoint(window.width() / 2, window.height() / 2), Qt::CopyAction, &data,
                        Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &move);
    return enter.isAccepted() && move.isAccepted();
}

} // namespace

// Qt Test runs init() and cleanup() around each test and each data row, so every one gets a new
// window with empty dialog records. The two temporary folders last for the whole run, and files
// written by one test are still there for the next.
class DropPasteTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void droppedFileLoadsAsTheDialogsChoice();
    void fileDroppedOnASizeFieldLoadsToo();
    void droppedNameThatIsNotUtf8Loads();
    void severalDroppedFilesLoadTheFirst();
    void droppedFilesThatCannotBeReadReportAsTheDialogsChoice();
    void addressesThatAreNoFilesAreRefused();
    void dragsOfOtherTypesAreRefusedWhileDragged_data();
    void dragsOfOtherTypesAreRefusedWhileDragged();
    void dropIsAnsweredBeforeTheFileIsLoaded();
    void severalDroppedFilesSayTheOthersWereNotLoaded_data();
    void severalDroppedFilesSayTheOthersWereNotLoaded();
    void pasteWithoutPictureSaysSoInTheWindow();
    void pastedPictureGoesThroughAPrivateScratchFile();
    void pastedPicturesFolderIsMarkedAsTheProgramsOwn();
    void theJobReadsTheScratchFile();
    void pastedFileLoadsTheFile();
    void fileNamedOnTheCommandLineLoadsAsADroppedFile();

private:
    // Borrowed: the window owns the dialogs, so this pointer is valid only as long as form holds
    // that window.
    AnsweringDialogs* dialogs = nullptr;
    std::unique_ptr<TForm1> form;
    QTemporaryDir folder;
    // Stands in for the user's runtime folder, in which the window creates its scratch folder.
    QTemporaryDir runtime;
};

void DropPasteTest::initTestCase() {
    QVERIFY(folder.isValid());
    QVERIFY(runtime.isValid());
    // Has to be set before the first window pastes a picture; otherwise the scratch folders would
    // land in the user's real runtime folder, and the location checks below would fail.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
}

void DropPasteTest::init() {
    auto answering = std::make_unique<AnsweringDialogs>();
    // Taken before the move, after which the unique_ptr is empty.
    dialogs = answering.get();
    form = std::make_unique<TForm1>(std::move(answering));
    form->show();
    form->activateWindow();
    // The paste tests send Ctrl+V to the window, so it must be shown and active before any of them
    // begins.
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
}

void DropPasteTest::cleanup() {
    // Destroys the window and the dialogs it owns. A test that has already reset the window itself
    // does no harm here.
    form.reset();
}

void DropPasteTest::droppedFileLoadsAsTheDialogsChoice() {
    const QString file = writePicture(folder.filePath("Blume.png"), 64, 48);
    QVERIFY(dropFiles(*form, {file}));
    QCOMPARE(form->LabeledEdit1->text(), file);
    QCOMPARE(form->Image1->picture().size(), QSize(64, 48));
    QCOMPARE(form->Label1->text(), QStringLiteral("Auflösung (Original): 64 x 48 Pixel"));
    QCOMPARE(form->LabeledEdit2->text(), QStringLiteral("64"));
    // The panel is hidden while no picture is loaded, as the test of pasting plain text shows.
    QVERIFY(form->Panel2->isVisible());
}

void DropPasteTest::fileDroppedOnASizeFieldLoadsToo() {
    const QString file = writePicture(folder.filePath("Feld.png"), 24, 12);
    // The events go to the field itself. It must let the window load the file instead of inserting
    // the address as text; afterwards it shows the new picture's width, 24.
    QVERIFY(dropFiles(*form->LabeledEdit2, {file}));
    QCOMPARE(form->LabeledEdit1->text(), file);
    QCOMPARE(form->LabeledEdit2->text(), QStringLiteral("24"));
}

// A file manager percent-encodes each byte of a name that is not UTF-8; the file is found by
// those bytes.
void DropPasteTest::droppedNameThatIsNotUtf8Loads() {
    // The byte FC is "ü" in Latin-1 but not valid UTF-8, so a QString cannot carry this name. The
    // path is kept as raw bytes throughout.
    const QByteArray native = QFile::encodeName(folder.path()) + "/Bl\xfcte.png";
    const std::vector<std::uint8_t> rgba(20 * 10 * 4, 80);
    skalora::imageio::writePng(native.toStdString(), 20, 10, rgba.data(), 20 * 4);
    // QTemporaryDir finds no file of that name to remove.
    const std::unique_ptr<const char, void (*)(const char*)> removed(
        native.constData(), [](const char* file) { ::unlink(file); });
    // Slashes are left alone and the odd byte becomes %FC, so the address ends in "/Bl%FCte.png".
    const QString url =
        QStringLiteral("file://") + QString::fromLatin1(native.toPercentEncoding("/"));
    QVERIFY(dropFiles(*form, {url}));
    QTRY_COMPARE(form->Image1->picture().size(), QSize(20, 10));
    // The field can only show a replacement character for the byte. Its text is therefore no path
    // to the file, and loading has to work from the address's bytes.
    QCOMPARE(form->LabeledEdit1->text(), folder.path() + QStringLiteral("/Bl\uFFFDte.png"));
}

void DropPasteTest::severalDroppedFilesLoadTheFirst() {
    const QString first = writePicture(folder.filePath("erstes.png"), 30, 20);
    const QString second = writePicture(folder.filePath("zweites.png"), 50, 40);
    // The web address comes first on purpose: it neither makes the window refuse the drop nor
    // counts as the first picture, which is the first local file.
    QVERIFY(dropFiles(*form, {"https://example.invalid/bild.png", first, second}));
    QCOMPARE(form->LabeledEdit1->text(), first);
    QCOMPARE(form->Image1->picture().size(), QSize(30, 20));
}

void DropPasteTest::droppedFilesThatCannotBeReadReportAsTheDialogsChoice() {
    // Loaded first so that the checks below can show that a failed load leaves the current picture
    // and path in place.
    const QString shown = writePicture(folder.filePath("gut.png"), 16, 16);
    QVERIFY(dropFiles(*form, {shown}));
    QFile damaged(folder.filePath("kaputt.png"));
    QVERIFY(damaged.open(QIODevice::WriteOnly));
    // The PNG signature is right and the rest is junk, so the file gets past a check of its name
    // or its first bytes and fails only when it is read.
    damaged.write("\x89PNG\r\n\x1a\nnot really");
    damaged.close();
    QFile unknown(folder.filePath("notiz.txt"));
    QVERIFY(unknown.open(QIODevice::WriteOnly));
    unknown.write("text");
    unknown.close();

    // A file of a type Skalora does not read is refused while it is dragged (below).
    QVERIFY(!dropFiles(*form, {unknown.fileName()}));
    QCOMPARE(dialogs->errorReports + dialogs->plainMessages, QStringList());
    for (const QString& file : {damaged.fileName()}) {
        // The reports of "Bild Laden" for the same file, as the reference.
        dialogs->sourcePictureAnswers << file;
        QTest::mouseClick(form->Button1, Qt::LeftButton);
        // Joining both lists catches the report whichever kind of box it was shown in.
        const QStringList viaDialog = dialogs->errorReports + dialogs->plainMessages;
        QVERIFY(!viaDialog.isEmpty());
        // Cleared so that the next comparison sees only what the drop reports.
        dialogs->errorReports.clear();
        dialogs->plainMessages.clear();

        QVERIFY(dropFiles(*form, {file}));
        QCOMPARE(dialogs->errorReports + dialogs->plainMessages, viaDialog);
        QCOMPARE(form->LabeledEdit1->text(), shown);
        QCOMPARE(form->Image1->picture().size(), QSize(16, 16));
        dialogs->errorReports.clear();
        dialogs->plainMessages.clear();
    }
}

void DropPasteTest::addressesThatAreNoFilesAreRefused() {
    QVERIFY(!dropFiles(*form, {"https://example.invalid/bild.png"}));
    QVERIFY(form->LabeledEdit1->text().isEmpty());
    QMimeData text;
    // A drag with text and no addresses at all must be refused as well.
    text.setText(QStringLiteral("hallo"));
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form.get(), &enter);
    QVERIFY(!enter.isAccepted());
}

// None of these files is created, so the answer can depend only on the names. The capital "JPG"
// covers case, and the last row shows that one picture among the files is enough.
void DropPasteTest::dragsOfOtherTypesAreRefusedWhileDragged_data() {
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<bool>("taken");

    QTest::newRow("text file") << QStringList{"notiz.txt"} << false;
    QTest::newRow("no extension") << QStringList{"ohne"} << false;
    QTest::newRow("picture") << QStringList{"bild.JPG"} << true;
    QTest::newRow("every reader's type")
        << QStringList{"a.png",  "b.jpeg", "c.bmp",  "d.gif", "e.tif",
                       "f.tiff", "g.ico",  "h.webp", "i.wmf", "j.emf"}
        << true;
    QTest::newRow("picture after a text file") << QStringList{"notiz.txt", "bild.png"} << true;
}

void DropPasteTest::dragsOfOtherTypesAreRefusedWhileDragged() {
    QFETCH(QStringList, names);
    QFETCH(bool, taken);
    QStringList files;
    for (const QString& name : names)
        files << folder.filePath(name);
    // Sent to the window first and then to a size field, which must give the same answer.
    QCOMPARE(dragIsTaken(*form, files), taken);
    // The fields refuse it as well, rather than taking the file's address as text.
    QCOMPARE(dragIsTaken(*form->LabeledEdit2, files), taken);
    QCOMPARE(dialogs->errorReports + dialogs->plainMessages, QStringList());
}

void DropPasteTest::dropIsAnsweredBeforeTheFileIsLoaded() {
    QString shown = writePicture(folder.filePath("vorher.png"), 16, 16);
    QVERIFY(dropFiles(*form, {shown}));
    QFile damaged(folder.filePath("defekt.jpg"));
    QVERIFY(damaged.open(QIODevice::WriteOnly));
    damaged.write("kein JPEG");
    damaged.close();

    // The good file comes first and becomes the picture shown; the damaged one after it must leave
    // that picture's path in the field.
    for (const QString& file :
         {writePicture(folder.filePath("danach.png"), 24, 12), damaged.fileName()}) {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(file)});
        QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &data, Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(form.get(), &enter);
        // The events are sent by hand because dropFiles() also delivers the queued loading, which
        // would hide the moment checked here.
        QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(form.get(), &drop);
        // Answered with nothing loaded and no box shown yet: the drag's source is free again.
        QVERIFY(drop.isAccepted());
        QCOMPARE(form->LabeledEdit1->text(), shown);
        QCOMPARE(dialogs->errorReports, QStringList());
        if (file == damaged.fileName()) {
            // Loading happens only once the event loop runs, so the report is waited for.
            QTRY_COMPARE(dialogs->errorReports, QStringList{"JPEG-Fehler #53."});
            QCOMPARE(form->LabeledEdit1->text(), shown);
        } else {
            QTRY_COMPARE(form->LabeledEdit1->text(), file);
            // The next round expects this file to be the one still shown.
            shown = file;
        }
    }
}

// The count leaves out the picture that is loaded: 3 others means four files dropped. An empty
// text stands for no notice at all, and a single other file has its own singular wording.
void DropPasteTest::severalDroppedFilesSayTheOthersWereNotLoaded_data() {
    QTest::addColumn<int>("others");
    QTest::addColumn<QString>("notice");

    QTest::newRow("one file") << 0 << "";
    QTest::newRow("two") << 1 << "Nur das erste Bild wird geladen, die andere Datei nicht.";
    QTest::newRow("four") << 3 << "Nur das erste Bild wird geladen, die 3 anderen Dateien nicht.";
}

void DropPasteTest::severalDroppedFilesSayTheOthersWereNotLoaded() {
    QFETCH(int, others);
    QFETCH(QString, notice);
    QStringList files{writePicture(folder.filePath("erstes.png"), 30, 20)};
    for (int i = 0; i < others; ++i)
        files << writePicture(folder.filePath(QStringLiteral("weiteres%1.png").arg(i)), 8, 8);
    QVERIFY(dropFiles(*form, files));
    QCOMPARE(form->LabeledEdit1->text(), files.first());
    // The notice appears exactly when a text is expected. It is part of the window and not a box,
    // so the dialog records must stay empty.
    QCOMPARE(form->Notice1->isVisible(), !notice.isEmpty());
    if (!notice.isEmpty())
        QCOMPARE(form->Notice1->text(), notice);
    QCOMPARE(dialogs->errorReports + dialogs->plainMessages, QStringList());
}

void DropPasteTest::pasteWithoutPictureSaysSoInTheWindow() {
    QGuiApplication::clipboard()->setText(QStringLiteral("nur Text"));
    // Makes sure that the notice seen below comes from the paste.
    QVERIFY(form->Notice1->isHidden());
    QTest::keyClick(form.get(), Qt::Key_V, Qt::ControlModifier);
    QVERIFY(form->Notice1->isVisible());
    QCOMPARE(form->Notice1->text(), QString::fromUtf8("Die Zwischenablage enthält kein Bild."));
    // No box: nothing to dismiss, and nothing else changed.
    QCOMPARE(dialogs->errorReports + dialogs->plainMessages, QStringList());
    QVERIFY(form->LabeledEdit1->text().isEmpty());
    QVERIFY(form->Panel2->isHidden());
    // It goes by itself.
    QTRY_VERIFY_WITH_TIMEOUT(form->Notice1->isHidden(), 15000);
}

void DropPasteTest::pastedPictureGoesThroughAPrivateScratchFile() {
    QImage copied(70, 50, QImage::Format_ARGB32);
    // A half-transparent colour shows that alpha survives the scratch PNG. It also catches
    // premultiplied storage on the way: green 200 at alpha 128 would be kept as 100 and come back
    // as 199.
    copied.fill(QColor(10, 200, 30, 128));
    QGuiApplication::clipboard()->setImage(copied);
    auto* intake = form->findChild<PictureDropAndPaste*>();
    QVERIFY(intake);
    QTest::keyClick(form.get(), Qt::Key_V, Qt::ControlModifier);

    QCOMPARE(dialogs->errorReports, QStringList());
    QCOMPARE(form->LabeledEdit1->text(), QStringLiteral("(Zwischenablage)"));
    QCOMPARE(form->Image1->picture().size(), QSize(70, 50));
    QCOMPARE(form->Image1->picture().pixelColor(5, 5), QColor(10, 200, 30, 128));
    // Copied out now because the folder is looked for again after the window, and this object with
    // it, is gone.
    const QString scratch = intake->scratchFolder();
    // The scratch folder must lie directly in the runtime folder, not deeper.
    QCOMPARE(QFileInfo(scratch).absolutePath(), QDir(runtime.path()).absolutePath());
    struct stat status {};
    QCOMPARE(::stat(QFile::encodeName(scratch).constData(), &status), 0);
    // Only the owner may list, read or enter the folder, as it holds whatever the user copied.
    QCOMPARE(status.st_mode & 0777, 0700u);
    // Without QDir::Hidden the list leaves out dot files. One paste counts as 1 only as long as
    // the folder's lock file does not show up in it.
    QCOMPARE(QDir(scratch).entryList(QDir::Files).size(), 1);

    // A second paste leaves the first file for the picture it may still stand for.
    QTest::keyClick(form.get(), Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(QDir(scratch).entryList(QDir::Files).size(), 2);

    // The folder goes with the window.
    form.reset();
    QVERIFY(!QFileInfo::exists(scratch));
}

// The pasted pictures' folder is a scratch folder like a calculation's: marked as the program's
// own and held while the window lives, so that after a crash the next start removes it (an
// unmarked folder is never removed, and the pasted pictures would stay for good).
void DropPasteTest::pastedPicturesFolderIsMarkedAsTheProgramsOwn() {
    QImage copied(8, 6, QImage::Format_RGB32);
    copied.fill(Qt::cyan);
    QGuiApplication::clipboard()->setImage(copied);
    QTest::keyClick(form.get(), Qt::Key_V, Qt::ControlModifier);
    const QString scratch = form->findChild<PictureDropAndPaste*>()->scratchFolder();
    QVERIFY(!scratch.isEmpty());

    // The name is passed with its explicit length, so it need not end in a null character.
    QFile lock(scratch + QLatin1Char('/') +
               QString::fromUtf8(skalora::job::scratchLockName.data(),
                                 qsizetype(skalora::job::scratchLockName.size())));
    QVERIFY2(lock.open(QIODevice::ReadOnly), qPrintable(lock.fileName()));
    // The whole content must equal the mark, not merely begin with it.
    QCOMPARE(lock.readAll(), QByteArray(skalora::job::scratchMark.data(),
                                        qsizetype(skalora::job::scratchMark.size())));
    lock.close();
    // Held while the window lives: a start meanwhile leaves it.
    skalora::job::removeLeftScratchFolders(QFile::encodeName(runtime.path()).toStdString());
    QVERIFY(QFileInfo::exists(scratch));
}

void DropPasteTest::theJobReadsTheScratchFile() {
    // A stand-in pipe tool that keeps the script it was given.
    QTemporaryDir program;
    const QString data = program.filePath("Skalora/data");
    std::filesystem::create_directories(data.toStdString());
    QFile plugin(data + "/nnedi3.so");
    QVERIFY(plugin.open(QIODevice::WriteOnly));
    plugin.close();
    QFile tool(data + "/avs2pipemod");
    QVERIFY(tool.open(QIODevice::WriteOnly));
    // Copies its first argument, the script, to a place that outlives the job. The target path
    // stands in single quotes, so it must not contain one.
    tool.write("#!/bin/sh\ncp \"$1\" '" + program.filePath("script.avs").toUtf8() + "'\n");
    // Closed before the job starts: Linux refuses to run a file that is still open for writing.
    tool.close();
    tool.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    form->setProgramDir(program.filePath("Skalora").toStdString());

    QImage copied(12, 9, QImage::Format_RGB32);
    copied.fill(Qt::magenta);
    QGuiApplication::clipboard()->setImage(copied);
    QTest::keyClick(form.get(), Qt::Key_V, Qt::ControlModifier);
    QTest::mouseClick(form->Button2, Qt::LeftButton);
    // The tool writes no picture, so this waits only for the job to end, whatever its outcome; by
    // then the script has been copied.
    QTRY_VERIFY_WITH_TIMEOUT(!form->isCalculating(), 10000);

    QFile script(program.filePath("script.avs"));
    QVERIFY(script.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(script.readAll());
    const QString scratch = form->findChild<PictureDropAndPaste*>()->scratchFolder();
    // The script must name the real file in the scratch folder. The path field's
    // "(Zwischenablage)" is for display and must not reach the tool.
    QVERIFY2(text.contains(scratch), qPrintable(text));
    QVERIFY(!text.contains(QStringLiteral("Zwischenablage)")));
}

void DropPasteTest::pastedFileLoadsTheFile() {
    const QString file = writePicture(folder.filePath("kopiert.png"), 33, 22);
    // Allocated with new because the clipboard takes ownership of it.
    auto* data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile(file)});
    QGuiApplication::clipboard()->setMimeData(data);
    QTest::keyClick(form.get(), Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(form->LabeledEdit1->text(), file);
    QCOMPARE(form->Image1->picture().size(), QSize(33, 22));
    // A copied file is read where it lies, so no scratch folder is made.
    QVERIFY(form->findChild<PictureDropAndPaste*>()->scratchFolder().isEmpty());
}

void DropPasteTest::fileNamedOnTheCommandLineLoadsAsADroppedFile() {
    // A relative name is taken from the folder the program was started in.
    const QString file = writePicture(folder.filePath("Start.png"), 28, 14);
    // The current folder belongs to the whole process. It is put back before the checks, because a
    // failing check leaves the function at once and later tests would start in the wrong folder.
    const QString started = QDir::currentPath();
    QVERIFY(QDir::setCurrent(folder.path()));
    form->openPictureFile(QStringLiteral("Start.png"));
    QVERIFY(QDir::setCurrent(started));
    // The field must show the absolute path, which stays right after the current folder changes.
    QCOMPARE(form->LabeledEdit1->text(), QFileInfo(file).absoluteFilePath());
    QCOMPARE(form->Image1->picture().size(), QSize(28, 14));

    // A file that cannot be read gets the report a dropped one gets and changes nothing.
    const QString missing = folder.filePath("fehlt.png");
    // The drop is taken although the file is missing, because its name alone decides that; the
    // failure is reported when loading is tried.
    QVERIFY(dropFiles(*form, {missing}));
    const QStringList viaDrop = dialogs->errorReports + dialogs->plainMessages;
    QVERIFY(!viaDrop.isEmpty());
    dialogs->errorReports.clear();
    dialogs->plainMessages.clear();
    form->openPictureFile(missing);
    QCOMPARE(dialogs->errorReports + dialogs->plainMessages, viaDrop);
    // Still the size of "Start.png": neither of the two failed attempts replaced the picture.
    QCOMPARE(form->Image1->picture().size(), QSize(28, 14));
}

QTEST_MAIN(DropPasteTest)
#include "test_ui_drop_paste.moc"
