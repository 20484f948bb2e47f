// The window around its results, with a stand-in pipe tool: the result's size on its tab,
// the save dialog's suggestion, the question before unsaved results are discarded, the
// keyboard shortcuts, and the result views that share the source's zoom and compare with it.
#include "AnsweringDialogs.h"
#include "LabeledEdit.h"
#include "PictureLevels.h"
#include "TForm1.h"
#include "ViewZoom.h"
#include "WrappingButton.h"
#include "ZoomableView.h"
#include "skalora/imageio.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>

using namespace skalora::ui;

namespace {

// Compared word for word with what the window asks, so it has to change together with the window's
// own text.
const QString unsavedQuestion =
    QStringLiteral("Es gibt ungespeicherte Ergebnisse. Trotzdem schließen?");

// Every byte is 200, alpha included, because these tests look only at a picture's size. The last
// argument is the row length in bytes, four per pixel.
void writePicture(const QString& file, int width, int height) {
    std::vector<std::uint8_t> rgba(std::size_t(width) * height * 4, 200);
    skalora::imageio::writePng(file.toStdString(), width, height, rgba.data(), width * 4);
}

} // namespace

// Qt Test runs each private slot as a test, except init() and cleanup(), which it calls around
// every one of them. Helpers such as calculate() therefore have to stay out of the slots section.
class ResultsTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void resultSizeShowsOnItsTabAndBesideTheSource();
    void saveSuggestsSourceFolderNameAndResultSize();
    void closingAsksOnlyWhileResultsAreUnsaved();
    void shortcutsActLikeTheirButtons();
    void resultViewComparesWithItsSourceAtTheSharedZoom();

private:
    // Starts the job and waits until it has ended.
    void calculate() {
        QTest::mouseClick(form->Button2, Qt::LeftButton);
        // The wait keeps the event loop running, so the job's end can reach the window; it gives
        // up after ten seconds.
        QTRY_VERIFY_WITH_TIMEOUT(!form->isCalculating(), 10000);
    }

    std::unique_ptr<QTemporaryDir> folder;
    QString source;
    // Borrowed: the object is handed to the form in init(), so this pointer is good only as long
    // as the form lives.
    AnsweringDialogs* dialogs = nullptr;
    std::unique_ptr<TForm1> form;
};

// Each test starts with a fresh folder and an active window that has a 10x8 source loaded and no
// results yet.
void ResultsTest::init() {
    folder = std::make_unique<QTemporaryDir>();
    const QString data = folder->filePath("Skalora/data");
    std::filesystem::create_directories(data.toStdString());
    QFile plugin(data + "/nnedi3.so");
    QVERIFY(plugin.open(QIODevice::WriteOnly));
    const QString result = folder->filePath("result.png");
    writePicture(result, 40, 32);
    QFile tool(data + "/avs2pipemod");
    QVERIFY(tool.open(QIODevice::WriteOnly));
    // The script copies the finished picture into the folder of the file named by its first
    // argument. The quotes keep paths with spaces in one piece.
    tool.write("#!/bin/sh\ncp '" + result.toUtf8() + "' \"$(dirname \"$1\")/temp_000000.png\"\n");
    // Closing writes the script out, and Linux refuses to run a file that is still open for
    // writing.
    tool.close();
    tool.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    auto answering = std::make_unique<AnsweringDialogs>();
    dialogs = answering.get();
    form = std::make_unique<TForm1>(std::move(answering));
    form->setProgramDir(folder->filePath("Skalora").toStdString());
    form->show();
    form->activateWindow();
    // Shortcuts and keyboard focus work only in an active window.
    QVERIFY(QTest::qWaitForWindowActive(form.get()));

    source = folder->filePath("Urlaub am See.png");
    writePicture(source, 10, 8);
    // The answer has to be queued before the click, which opens the dialog at once.
    dialogs->sourcePictureAnswers << source;
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    QCOMPARE(form->LabeledEdit2->text(), QStringLiteral("10"));
}

void ResultsTest::cleanup() {
    form.reset();
    folder.reset();
}

void ResultsTest::resultSizeShowsOnItsTabAndBesideTheSource() {
    QVERIFY(form->Label2->isHidden());
    calculate();
    const QString text = QStringLiteral("Auflösung (Ergebnis): 40 x 32 Pixel");
    QCOMPARE(form->PageControl1->tabToolTip(1), text);
    QVERIFY(form->Label2->isVisible());
    QCOMPARE(form->Label2->text(), text);
    QCOMPARE(form->Label2->parentWidget(), form->Panel1);
    // The label is exactly as wide as its text, so nothing is cut off.
    QCOMPARE(form->Label2->width(), form->Label2->fontMetrics().horizontalAdvance(text));

    form->PageControl1->setCurrentIndex(0);
    QVERIFY(form->Label2->isHidden());
    form->PageControl1->setCurrentIndex(1);
    QVERIFY(form->Label2->isVisible());
    QTest::mouseClick(form->Button3, Qt::LeftButton);
    QVERIFY(form->Label2->isHidden());
}

void ResultsTest::saveSuggestsSourceFolderNameAndResultSize() {
    calculate();
    const QString target = folder->filePath("gespeichert.png");
    dialogs->saveFileAnswers << target;
    QTest::mouseClick(form->Button4, Qt::LeftButton);
    // The suggestion joins the source's folder and base name with the result's size, 40x32, not
    // the source's 10x8.
    QCOMPARE(dialogs->saveFileSuggestions,
             QStringList{folder->filePath("Urlaub am See_40x32.png")});
    QVERIFY(QFile::exists(target));
    QCOMPARE(dialogs->errorReports, QStringList());
}

void ResultsTest::closingAsksOnlyWhileResultsAreUnsaved() {
    QVERIFY(form->close()); // no results yet: no question
    QCOMPARE(dialogs->questions, QStringList());
    form->show();

    calculate();
    calculate();
    dialogs->yesNoAnswers << false;
    QVERIFY(!form->close());
    // Two unsaved results still lead to a single question.
    QCOMPARE(dialogs->questions, QStringList{unsavedQuestion});
    QVERIFY(form->isVisible());

    // One of the two saved still leaves the other unsaved.
    dialogs->saveFileAnswers << folder->filePath("eins.png");
    // The newest result is in front and gets saved, which leaves the one on page 1 unsaved.
    QTest::mouseClick(form->Button4, Qt::LeftButton);
    dialogs->yesNoAnswers << false;
    QVERIFY(!form->close());
    QCOMPARE(dialogs->questions.size(), 2);

    // The unsaved one closed: nothing left to lose, so no question.
    form->setActivePage(1);
    QTest::mouseClick(form->Button3, Qt::LeftButton);
    QVERIFY(form->close());
    // Still two: neither closing the unsaved tab nor closing the window asked anything.
    QCOMPARE(dialogs->questions.size(), 2);
    form->show();

    calculate();
    dialogs->yesNoAnswers << true;
    QVERIFY(form->close());
    QCOMPARE(dialogs->questions.size(), 3);
}

void ResultsTest::shortcutsActLikeTheirButtons() {
    const auto press = [this](QKeyCombination keys) {
        QTest::keyClick(form.get(), keys.key(), keys.keyboardModifiers());
    };
    // Saving and closing need a result in front: with "Original" in front they do nothing.
    press(Qt::CTRL | Qt::Key_S);
    press(Qt::CTRL | Qt::Key_W);
    // Nothing signals that a key was ignored, so a late reaction gets some time to show.
    QTest::qWait(200);
    QCOMPARE(dialogs->saveFileSuggestions, QStringList());

    press(Qt::CTRL | Qt::Key_Return);
    QTRY_COMPARE(form->PageControl1->count(), 2);
    QTRY_VERIFY(form->Button2->isEnabled());

    dialogs->saveFileAnswers << QString(); // cancelled
    press(Qt::CTRL | Qt::Key_S);
    // The suggestion is recorded even though the dialog was cancelled, which proves that the
    // shortcut opened it.
    QTRY_COMPARE(dialogs->saveFileSuggestions.size(), 1);

    press(Qt::CTRL | Qt::Key_W);
    QTRY_COMPARE(form->PageControl1->count(), 1);
    // The keypad's Enter is a different key from Return and has to start a calculation too.
    QTest::keyClick(form.get(), Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier);
    QTRY_COMPARE(form->PageControl1->count(), 2);
    QTRY_VERIFY(form->Button2->isEnabled());
    press(Qt::CTRL | Qt::Key_W);
    QTRY_COMPARE(form->PageControl1->count(), 1);

    // Zoom keys act on the view in front, wherever the focus is.
    form->Image1->resize(400, 300);
    press(Qt::CTRL | Qt::Key_Plus);
    // The 10x8 picture could grow 37.5 times and still fit 400x300, yet one step in from fitting
    // gives 1.25. The step back returns to fitting, not to a fixed scale.
    QCOMPARE(form->Image1->scale(), 1.25);
    press(Qt::CTRL | Qt::Key_Minus);
    QVERIFY(form->Image1->zoom()->fitting());

    const QString other = folder->filePath("anderes.png");
    writePicture(other, 20, 10);
    dialogs->sourcePictureAnswers << other;
    press(Qt::CTRL | Qt::Key_O);
    QTRY_COMPARE(form->LabeledEdit1->text(), other);
    QCOMPARE(form->Image1->picture().size(), QSize(20, 10));
    QCOMPARE(dialogs->errorReports, QStringList());
}

void ResultsTest::resultViewComparesWithItsSourceAtTheSharedZoom() {
    // Leaves fitting before the calculation, so the result has a fixed scale to take over.
    form->Image1->zoom()->showActualSize(form->Image1->picture().size(), form->Image1->size());
    calculate();
    auto* result = form->PageControl1->widget(1)->findChild<ZoomableView*>();
    QVERIFY(result);
    QVERIFY(result->canCompare());
    // Compares pointers: both views use the same zoom object.
    QCOMPARE(result->zoom(), form->Image1->zoom());
    // At a quarter, the 40 pixels of the result cover the same width as the source's 10 at full
    // size.
    QCOMPARE(result->scale(), 0.25);

    // The space bar compares at once, and also after a click on the tab.
    QVERIFY(result->hasFocus());
    QTest::keyPress(QApplication::focusWidget(), Qt::Key_Space);
    QVERIFY(result->showsSourceInPlace());
    QTest::keyRelease(QApplication::focusWidget(), Qt::Key_Space);
    QVERIFY(!result->showsSourceInPlace());
    // Space would click a focused button; the unchanged count shows that no tab was closed.
    QCOMPARE(form->PageControl1->count(), 2);
    form->PageControl1->tabBar()->setFocus();
    QTest::keyPress(form->PageControl1->tabBar(), Qt::Key_Space);
    QVERIFY(result->showsSourceInPlace());
    QTest::keyRelease(form->PageControl1->tabBar(), Qt::Key_Space);
    QVERIFY(!result->showsSourceInPlace());

    // The next picture gets a zoom of its own; the result keeps the earlier one.
    dialogs->sourcePictureAnswers << source;
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    // Even loading the same file again gives the source view a new zoom object, which starts out
    // fitting.
    QVERIFY(result->zoom() != form->Image1->zoom());
    QVERIFY(form->Image1->zoom()->fitting());
    QVERIFY(!result->zoom()->fitting());
}

QTEST_MAIN(ResultsTest)
#include "test_ui_results.moc"
