// "Berechnung starten" and the result tabs, driven through the window with a stand-in pipe
// tool: a shell script in a program folder of the test's own.
#include "AnsweringDialogs.h"
#include "ImageView.h"
#include "LabeledEdit.h"
#include "ProgressStrip.h"
#include "TForm1.h"
#include "WrappingButton.h"
#include "job/ResultFile.h"
#include "job/ToolRunner.h"
#include "skalora/imageio.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cerrno>
#include <csignal>
#include <filesystem>

using namespace skalora::ui;
namespace fs = std::filesystem;

namespace {

// The text of the box shown when the tool leaves no picture, whatever the reason. A known reason
// goes into a separate box or into the details, so several tests expect these same words.
const QString noResult =
    QStringLiteral("Berechnung nicht möglich! Evtl. ist die Ziel-Auflösung zu hoch.");

// Writes a PNG whose colour bytes are all 200, with the given alpha in every pixel. The rows
// follow each other without padding, hence the stride of width * 4.
void writePicture(const QString& file, int width, int height, quint8 alpha) {
    std::vector<std::uint8_t> rgba(std::size_t(width) * height * 4, 200);
    for (std::size_t i = 3; i < rgba.size(); i += 4)
        rgba[i] = alpha;
    skalora::imageio::writePng(file.toStdString(), width, height, rgba.data(), width * 4);
}

} // namespace

// Before each test Qt Test calls init(), which builds a fresh program folder, a tool that succeeds
// and a window with a loaded source; cleanup() removes them afterwards. A test may replace the
// tool, queues the answers for the dialogs, then presses the window's buttons and waits with the
// event loop running. What the user would have been told is read from the lists that
// AnsweringDialogs keeps.
class UiJobTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void successfulRunAddsAnActiveResultTab();
    void messagesLeaveTheWindowIdle_data();
    void messagesLeaveTheWindowIdle();
    void failedLaunchShowsTwoBoxes();
    void undecodableResultAddsNoTab();
    void tabCaptionsAndClosing();
    void savingUnderJpegNameWritesJpeg();
    void windowAnswersAndClosingWaitsForTheTool();

    void progressStripFollowsTheTool();
    void cancelEndsTheToolAndAddsNothing_data();
    void cancelEndsTheToolAndAddsNothing();
    void closingWithJaCancelsAndClosesAtOnce();
    void failureBoxHasTheToolsLastMessagesAsDetails();
    void knownCauseLeadsTheDetailsUnderTheSameText();
    void resultAppearsOnlyOnceDecoded();

private:
    // A tool that says it has begun and then runs until it is ended; its process id is kept.
    void writeEndlessTool(const QByteArray& beforeSleeping = {});
    bool toolStillRuns() const;
    // Shows whether a job has left anything behind in the folder that init() gave it for its
    // scratch files.
    bool scratchIsEmpty() const { return QDir(scratchBase).isEmpty(); }
    QString scratchBase;
    void writeTool(const QByteArray& body);
    void loadSource();
    // Starts the job and waits until it has ended.
    void calculate() {
        // The click only starts the job. The wait keeps processing events, without which the job's
        // end would never reach the window.
        QTest::mouseClick(form->Button2, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!form->isCalculating(), 10000);
    }
    QStringList tabCaptions() const;
    void expectIdle() const;

    std::unique_ptr<QTemporaryDir> folder;
    QString data;
    QString resultPicture;
    // Belongs to the form, which receives the object in init(), so it may be used only until
    // cleanup() destroys the form.
    AnsweringDialogs* dialogs = nullptr;
    std::unique_ptr<TForm1> form;
};

void UiJobTest::init() {
    folder = std::make_unique<QTemporaryDir>();
    // The jobs make their scratch folders in here, where what they leave can be seen.
    scratchBase = folder->filePath("runtime");
    QVERIFY(QDir().mkpath(scratchBase));
    // Set before the window exists, so that a job cannot pick up the real runtime folder. The
    // value holds for the whole process and each init() replaces it.
    qputenv("XDG_RUNTIME_DIR", scratchBase.toLocal8Bit());
    data = folder->filePath("Skalora/data");
    fs::create_directories(data.toStdString());
    QFile plugin(data + "/nnedi3.so");
    QVERIFY(plugin.open(QIODevice::WriteOnly));
    resultPicture = folder->filePath("result.png");
    // Size and alpha differ from the 10x8 opaque source, so a test can tell the tool's picture
    // from the one that was loaded.
    writePicture(resultPicture, 30, 20, 90);
    // The tool's first argument is a path in the job's scratch folder, and the result is expected
    // beside it under this name.
    writeTool("cp '" + resultPicture.toUtf8() + "' \"$(dirname \"$1\")/temp_000000.png\"\n");

    auto answering = std::make_unique<AnsweringDialogs>();
    // The plain pointer is taken before ownership moves to the form; afterwards the unique_ptr is
    // empty.
    dialogs = answering.get();
    form = std::make_unique<TForm1>(std::move(answering));
    form->setProgramDir(folder->filePath("Skalora").toStdString());
    form->show();
    loadSource();
}

void UiJobTest::cleanup() {
    // The window goes first, since it may still be using files in the folder.
    form.reset();
    folder.reset();
}

// Replaces the tool of the program folder. The body is shell code run with the job's arguments; a
// test calls this before it starts the job.
void UiJobTest::writeTool(const QByteArray& body) {
    QFile tool(data + "/avs2pipemod");
    QVERIFY(tool.open(QIODevice::WriteOnly | QIODevice::Truncate));
    tool.write("#!/bin/sh\n" + body);
    // Closing writes out what is still buffered, so the job cannot start an incomplete script.
    tool.close();
    // Without the owner's execute right the system refuses to start the script, which
    // failedLaunchShowsTwoBoxes makes use of.
    tool.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void UiJobTest::loadSource() {
    const QString source = folder->filePath("quelle.png");
    writePicture(source, 10, 8, 255);
    // The answer must be waiting before the click, because the dialog is asked for while the click
    // is handled.
    dialogs->sourcePictureAnswers << source;
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    // The width field has the source's width as soon as the click returns; other tests then
    // overwrite it.
    QCOMPARE(form->LabeledEdit2->text(), QStringLiteral("10"));
}

QStringList UiJobTest::tabCaptions() const {
    QStringList captions;
    for (int i = 0; i < form->PageControl1->count(); ++i)
        captions << form->PageControl1->tabText(i);
    return captions;
}

// What must hold after every job, however it ended: the button can be pressed again, the wait
// cursor is gone and no script is left in the data folder.
void UiJobTest::expectIdle() const {
    QVERIFY(form->Button2->isEnabled());
    QVERIFY(QApplication::overrideCursor() == nullptr);
    QVERIFY(!form->isCalculating());
    QVERIFY(!QFile::exists(data + "/temp.avs"));
}

void UiJobTest::successfulRunAddsAnActiveResultTab() {
    calculate();
    QCOMPARE(dialogs->plainMessages, QStringList());
    QCOMPARE(dialogs->errorReports, QStringList());
    QCOMPARE(tabCaptions(), QStringList({"Original", "Neu1"}));
    // The new result comes to the front by itself, and its buttons appear with it.
    QCOMPARE(form->PageControl1->currentIndex(), 1);
    QVERIFY(form->Button3->isVisible());
    QVERIFY(form->Button4->isVisible());
    auto* view = form->PageControl1->widget(1)->findChild<ImageView*>();
    QVERIFY(view != nullptr);
    // 30x20 is the size of the tool's picture, so the tab shows what the tool wrote and not a
    // scaled copy of the source.
    QCOMPARE(view->picture().size(), QSize(30, 20));
    QVERIFY(!QFile::exists(data + "/temp_000000.png"));
    expectIdle();
}

void UiJobTest::messagesLeaveTheWindowIdle_data() {
    QTest::addColumn<QString>("missingFile");
    QTest::addColumn<QString>("widthText");
    QTest::addColumn<QByteArray>("tool");
    QTest::addColumn<QString>("expectedMessage");
    // The tool reports success but writes nothing. The last row shows that the missing picture
    // decides, not the return value.
    const QByteArray writesNothing = "exit 0\n";
    QTest::newRow("no plug-in") << "nnedi3.so"
                                << "20" << writesNothing << "NNEDI3.so nicht gefunden!";
    QTest::newRow("no pipe tool") << "avs2pipemod"
                                  << "20" << writesNothing << "avs2pipemod nicht gefunden!";
    QTest::newRow("empty width") << ""
                                 << "" << writesNothing << "Keine gültige Auflösung!";
    QTest::newRow("no result") << ""
                               << "20" << writesNothing << noResult;
}

void UiJobTest::messagesLeaveTheWindowIdle() {
    QFETCH(QString, missingFile);
    QFETCH(QString, widthText);
    QFETCH(QByteArray, tool);
    QFETCH(QString, expectedMessage);
    // Must come before the removal below: writing the tool afterwards would bring back the file
    // that the second row takes away.
    writeTool(tool);
    if (!missingFile.isEmpty())
        QFile::remove(data + "/" + missingFile);
    form->LabeledEdit2->setText(widthText);
    calculate();
    // Exactly one box appears; a failed check ends the attempt, so the missing result is not
    // reported as well.
    QCOMPARE(dialogs->plainMessages, QStringList{expectedMessage});
    QCOMPARE(form->PageControl1->count(), 1);
    expectIdle();
}

void UiJobTest::failedLaunchShowsTwoBoxes() {
    // The file still exists, so the check for it passes and only the launch fails. The system's
    // reason, EACCES, comes in a box of its own before the usual text.
    QFile::setPermissions(data + "/avs2pipemod", QFile::ReadOwner | QFile::WriteOwner);
    calculate();
    QCOMPARE(dialogs->plainMessages,
             QStringList({skalora::job::systemErrorText(EACCES), noResult}));
    expectIdle();
}

void UiJobTest::undecodableResultAddsNoTab() {
    // The file is there under the right name but is no PNG. That counts as an error while
    // decoding, so it lands in errorReports and not among the plain messages.
    writeTool("printf broken > \"$(dirname \"$1\")/temp_000000.png\"\n");
    calculate();
    QCOMPARE(dialogs->errorReports.size(), 1);
    QCOMPARE(form->PageControl1->count(), 1);
    QVERIFY(!form->Button4->isVisible());
    QVERIFY(!QFile::exists(data + "/temp_000000.png"));
    expectIdle();
}

void UiJobTest::tabCaptionsAndClosing() {
    calculate();
    calculate();
    calculate();
    QCOMPARE(tabCaptions(), QStringList({"Original", "Neu1", "Neu2", "Neu3"}));

    // Closes the middle result. The page to its left comes to the front, not the one that moves
    // into its place.
    form->PageControl1->setCurrentIndex(2);
    QTest::mouseClick(form->Button3, Qt::LeftButton);
    QCOMPARE(tabCaptions(), QStringList({"Original", "Neu1", "Neu3"}));
    QCOMPARE(form->PageControl1->currentIndex(), 1);
    QVERIFY(form->Button3->isVisible());

    QTest::mouseClick(form->Button3, Qt::LeftButton);
    // Only the original is now in front. It can be neither closed nor saved, so both buttons
    // vanish although Neu3 is still open.
    QCOMPARE(form->PageControl1->currentIndex(), 0);
    QVERIFY(!form->Button3->isVisible());
    QVERIFY(!form->Button4->isVisible());

    // Numbers come from the page count, so one can appear twice.
    calculate();
    // The number is the count of pages before the new one is added: with Original and Neu3 open it
    // is 2. One more run would find three pages and add a second Neu3.
    QCOMPARE(tabCaptions(), QStringList({"Original", "Neu3", "Neu2"}));

    form->PageControl1->setCurrentIndex(0);
    QVERIFY(!form->Button4->isVisible());
    form->PageControl1->setCurrentIndex(2);
    QVERIFY(form->Button4->isVisible());
}

void UiJobTest::savingUnderJpegNameWritesJpeg() {
    calculate();
    const QString target = folder->filePath("ergebnis.jpg");
    dialogs->saveFileAnswers << target;
    QTest::mouseClick(form->Button4, Qt::LeftButton);
    QCOMPARE(dialogs->errorReports, QStringList());
    QFile saved(target);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    // A JPEG file begins with these bytes, so the name's ending chose the format although the tool
    // delivered a PNG.
    QCOMPARE(saved.read(3), QByteArray("\xff\xd8\xff", 3));
    saved.close();
    QCOMPARE(skalora::imageio::readPicture(target.toStdString()).width, 30);
    // As PNG the alpha of the result is kept.
    const QString png = folder->filePath("ergebnis.png");
    dialogs->saveFileAnswers << png;
    QTest::mouseClick(form->Button4, Qt::LeftButton);
    const auto back = skalora::imageio::readPicture(png.toStdString());
    QCOMPARE(back.width, 30);
    // The fourth byte is the first pixel's alpha, written as 90 in init().
    QCOMPARE(int(back.rgba[3]), 90);

    dialogs->saveFileAnswers << QString(); // cancelled
    QTest::mouseClick(form->Button4, Qt::LeftButton);
    QCOMPARE(dialogs->errorReports, QStringList());
}

void UiJobTest::windowAnswersAndClosingWaitsForTheTool() {
    writeTool("sleep 1\n"); // and no result, whose message then closes by itself
    int ticksDuringRun = 0;
    QTimer ticker;
    // The ticks prove that the window's event loop keeps running. One second at 20 ms allows about
    // 50 of them; ten are enough even on a slow machine.
    connect(&ticker, &QTimer::timeout, this, [&] {
        if (form->isCalculating())
            ++ticksDuringRun;
    });
    ticker.start(20);
    // Queued before the timer fires, because closing during a job asks the question at once.
    dialogs->yesNoAnswers << false; // do not cancel: close once the job has ended
    QTimer::singleShot(200, form.get(), [this] {
        form->LabeledEdit2->setText(QStringLiteral("40")); // other handlers still run
        form->close();
    });
    calculate();
    QVERIFY(ticksDuringRun >= 10);
    // The source is 10x8, so the width 40 gives the height 40 * 8 / 10 = 32. The window worked
    // this out while the tool was running.
    QCOMPARE(form->LabeledEdit3->text(), QStringLiteral("32"));
    QCOMPARE(dialogs->plainMessages, QStringList());
    // The refused cancel leaves the window open until the job has ended; the closing follows
    // through the event loop, hence the wait.
    QTRY_VERIFY(!form->isVisible());
    expectIdle();
}

void UiJobTest::writeEndlessTool(const QByteArray& beforeSleeping) {
    // The shell's process id is saved first, and exec later puts sleep in the same process, so the
    // id stays right and ending that process leaves no child behind. The extra commands run before
    // the progress line: once progress is seen, both the id and their files exist.
    writeTool("echo $$ > '" + folder->filePath("pid").toUtf8() + "'\n" + beforeSleeping +
              "echo 'skalora-progress 1 10' >&2\n"
              "exec sleep 30\n");
}

bool UiJobTest::toolStillRuns() const {
    QFile pidFile(folder->filePath("pid"));
    if (!pidFile.open(QIODevice::ReadOnly))
        return false;
    // Signal 0 delivers nothing and only asks whether the process exists. A process that has ended
    // but has not been waited for still counts, so false also means that the job has collected its
    // tool.
    return ::kill(pid_t(pidFile.readAll().trimmed().toInt()), 0) == 0;
}

void UiJobTest::progressStripFollowsTheTool() {
    QVERIFY(!form->Progress1->isVisible());
    // The pauses leave each step on the strip long enough for the polling below to see it. The
    // tool writes its progress to the error output.
    writeTool("echo 'skalora-progress 0 10' >&2; sleep 0.3\n"
              "echo 'skalora-progress 5 10' >&2; sleep 0.3\n"
              "cp '" +
              resultPicture.toUtf8() +
              "' \"$(dirname \"$1\")/temp_000000.png\"\n"
              "echo 'skalora-progress 10 10' >&2\n");
    QTest::mouseClick(form->Button2, Qt::LeftButton);
    // The strip is there as soon as the click returns, before the tool can have reported anything.
    QVERIFY(form->Progress1->isVisible());
    QVERIFY(form->Progress1->cancelButton()->isVisible());
    QCOMPARE(form->Progress1->cancelButton()->text(), QStringLiteral("Abbrechen"));
    // Above "Berechnung starten", within the settings panel.
    QVERIFY(form->Progress1->geometry().bottom() < form->Button2->geometry().top());
    // Positions count downwards from the top, so the strip lies below this group and above the
    // start button.
    QVERIFY(form->Progress1->geometry().top() > form->GroupBox9->geometry().bottom());
    // 5 of 10 steps make 50 %.
    QTRY_COMPARE(form->Progress1->bar()->text(), QStringLiteral("50 %"));
    QTRY_VERIFY_WITH_TIMEOUT(!form->isCalculating(), 10000);
    QVERIFY(!form->Progress1->isVisible());
    QCOMPARE(form->PageControl1->count(), 2);
    expectIdle();
}

void UiJobTest::cancelEndsTheToolAndAddsNothing_data() {
    QTest::addColumn<bool>("byEscape");
    QTest::newRow("Abbrechen") << false;
    QTest::newRow("Esc") << true;
}

void UiJobTest::cancelEndsTheToolAndAddsNothing() {
    QFETCH(bool, byEscape);
    // Leaves a half-written file in the scratch folder, so that the later check shows that
    // cancelling clears away unfinished output too.
    writeEndlessTool("printf half > \"$(dirname \"$1\")/temp_000000.png.tmp\"\n");
    QTest::mouseClick(form->Button2, Qt::LeftButton);
    // The maximum stays 0 until the first progress line arrives. Waiting for it ensures that the
    // process id has been written before it is read.
    QTRY_VERIFY(form->Progress1->bar()->maximum() > 0); // the tool has begun
    QVERIFY(toolStillRuns());
    if (byEscape)
        QTest::keyClick(form.get(), Qt::Key_Escape);
    else
        QTest::mouseClick(form->Progress1->cancelButton(), Qt::LeftButton);
    // The tool would sleep for 30 seconds, so an end within five can only come from the
    // cancelling.
    QTRY_VERIFY_WITH_TIMEOUT(!form->isCalculating(), 5000);
    QVERIFY(!toolStillRuns());
    QCOMPARE(form->PageControl1->count(), 1);
    // A job the user cancelled ends silently, without the box for a missing result.
    QCOMPARE(dialogs->plainMessages, QStringList());
    QCOMPARE(dialogs->errorReports, QStringList());
    QVERIFY(!form->Progress1->isVisible());
    QVERIFY(scratchIsEmpty());
    expectIdle();
    // Esc does nothing while no job runs.
    QTest::keyClick(form.get(), Qt::Key_Escape);
    QVERIFY(form->isVisible());
}

void UiJobTest::closingWithJaCancelsAndClosesAtOnce() {
    writeEndlessTool();
    QTest::mouseClick(form->Button2, Qt::LeftButton);
    QTRY_VERIFY(form->Progress1->bar()->maximum() > 0);
    dialogs->yesNoAnswers << true;
    // close() returns true only if the window accepts the closing. It disappears at once, while
    // the job may still need a moment to end, which the wait further down allows for.
    QVERIFY(form->close());
    QVERIFY(!form->isVisible());
    QCOMPARE(dialogs->questions.size(), 1);
    // The question must say that the calculation will be cancelled, since that is what yes does.
    QVERIFY(dialogs->questions[0].contains(QStringLiteral("abgebrochen")));
    QTRY_VERIFY_WITH_TIMEOUT(!form->isCalculating(), 5000);
    QVERIFY(!toolStillRuns());
    QCOMPARE(dialogs->plainMessages, QStringList());
    QVERIFY(scratchIsEmpty());
    expectIdle();
}

void UiJobTest::failureBoxHasTheToolsLastMessagesAsDetails() {
    writeTool("echo 'skalora-progress 1 4' >&2\n"
              "echo 'LoadPlugin: nnedi3.so kann nicht geladen werden: falsches Format' >&2\n"
              "exit 3\n");
    calculate();
    QCOMPARE(dialogs->plainMessages, QStringList{noResult});
    // The details begin with the return value, followed by what the tool wrote to its error
    // output. Progress lines are taken out, so the 1 of 4 does not appear.
    QCOMPARE(dialogs->messageDetails,
             QStringList{"avs2pipemod endete mit dem Rückgabewert 3.\n"
                         "LoadPlugin: nnedi3.so kann nicht geladen werden: falsches Format"});
    QVERIFY(scratchIsEmpty());
    expectIdle();
}

// A target too small for the resize: the box's text stays, its details begin with that cause.
void UiJobTest::knownCauseLeadsTheDetailsUnderTheSameText() {
    // The wording matters here: the job recognises the cause by the tool's message.
    writeTool("echo 'avs2pipemod: Resize: Source image too small for this resize method. "
              "Width=80, Support=400' >&2\n"
              "exit 1\n");
    calculate();
    QCOMPARE(dialogs->plainMessages, QStringList{noResult});
    QCOMPARE(dialogs->messageDetails.size(), 1);
    const QStringList details = dialogs->messageDetails.constFirst().split(u'\n');
    // The cause comes first, then the return value, and last the tool's own line.
    QCOMPARE(details.size(), 3);
    QVERIFY2(details[0].startsWith(QStringLiteral("Die Ziel-Auflösung ")) &&
                 details[0].endsWith(QStringLiteral(
                     " ist zu klein: so stark lässt sich das Bild nicht verkleinern.")),
             qPrintable(details[0]));
    QCOMPARE(details[1], QStringLiteral("avs2pipemod endete mit dem Rückgabewert 1."));
    expectIdle();
}

// The decoding happens off the window's thread: the window keeps answering until the tab is
// there, and the tab appears with the job's end.
void UiJobTest::resultAppearsOnlyOnceDecoded() {
    QTest::mouseClick(form->Button2, Qt::LeftButton);
    // The click returns with the job still running and no new tab, so nothing was decoded within
    // the click itself.
    QVERIFY(form->isCalculating());
    QCOMPARE(form->PageControl1->count(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(!form->isCalculating(), 10000);
    QCOMPARE(form->PageControl1->count(), 2);
    // The tab keeps the tool's picture for saving; closing the tab removes it.
    QVERIFY(!scratchIsEmpty());
    QTest::mouseClick(form->Button3, Qt::LeftButton);
    // The files are removed in the background, so the folder may be looked at only after that work
    // is done.
    skalora::job::waitForBackgroundWork();
    QVERIFY(scratchIsEmpty());
}

QTEST_MAIN(UiJobTest)
#include "test_ui_job.moc"
