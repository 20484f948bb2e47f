// The window around its results, with a stand-in pipe tool: the result's size on its tab,
// the save dialog's suggestion, the question before unsaved results are discarded, the
// keyboard shortcuts, and the result views that share the source's zoom and compare with it.
#include "AnsweringDialogs.h"
#include "LabeledEdit.h"
#include "PictureLevels.h"
#include "ResultTabs.h"
#include "TForm1.h"
#include "ViewZoom.h"
#include "WrappingButton.h"
#include "ZoomableView.h"
#include "skalora/imageio.h"

#include <QApplication>
#include <QComboBox>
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

// The wording must match the window's question character by character, because the tests compare
// it as text. It is the question for the whole window; closing a single result tab brings a
// different one that names the tab.
const QString unsavedQuestion =
    QStringLiteral("Es gibt ungespeicherte Ergebnisse. Trotzdem schließen?");

// Fills every byte with 200, alpha included, since the tests look only at a picture's size. The
// cast comes first so that the product is computed as std::size_t; the last argument is the row
// length in bytes, 40 for a picture 10 pixels wide.
void writePicture(const QString& file, int width, int height) {
    std::vector<std::uint8_t> rgba(std::size_t(width) * height * 4, 200);
    skalora::imageio::writePng(file.toStdString(), width, height, rgba.data(), width * 4);
}

} // namespace

// Qt Test runs init() before and cleanup() after each test function and each data row, so every
// case starts with a new folder, a new window and a loaded source of 10 x 8 pixels. The tests
// click the form's own widgets or send it keys. Answers for the dialogs are queued in `dialogs`
// before the action that opens them, and what was asked is read back from there.
class ResultsTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void resultSizeShowsOnItsTabAndBesideTheSource();
    void saveSuggestsSourceFolderNameAndResultSize();
    void closingAsksOnlyWhileResultsAreUnsaved();
    void closingAResultTabAsksUnlessItWasSaved_data();
    void closingAResultTabAsksUnlessItWasSaved();
    void tabToolTipNamesSourceSizeAndLevels();
    void shortcutsActLikeTheirButtons();
    void resultViewComparesWithItsSourceAtTheSharedZoom();

private:
    // Starts the job and waits until it has ended.
    void calculate() {
        // The wait below relies on the job counting as running by the time this click returns;
        // otherwise it would end at once, before there is a result.
        QTest::mouseClick(form->Button2, Qt::LeftButton);
        // On a timeout the macro records the failure and returns from calculate() only, so the
        // calling test goes on with its next line.
        QTRY_VERIFY_WITH_TIMEOUT(!form->isCalculating(), 10000);
    }

    // Declared before the form, so that even without cleanup() the window is destroyed first and
    // the folder after it.
    std::unique_ptr<QTemporaryDir> folder;
    QString source;
    // Not owned here: the object is moved into the form in init(), so this pointer must not be
    // used once the form is gone.
    AnsweringDialogs* dialogs = nullptr;
    std::unique_ptr<TForm1> form;
};

// Builds the program folder first, then the window, then loads the source. A failed check in here
// returns early, and Qt Test then skips the test function itself.
void ResultsTest::init() {
    folder = std::make_unique<QTemporaryDir>();
    const QString data = folder->filePath("Skalora/data");
    std::filesystem::create_directories(data.toStdString());
    QFile plugin(data + "/nnedi3.so");
    QVERIFY(plugin.open(QIODevice::WriteOnly));
    const QString result = folder->filePath("result.png");
    // Four times the source's 10 x 8 in each direction, so a result's size can't be mistaken for
    // the source's.
    writePicture(result, 40, 32);
    QFile tool(data + "/avs2pipemod");
    QVERIFY(tool.open(QIODevice::WriteOnly));
    // The script ignores the real work: it copies the prepared picture into the folder of its
    // first argument, as temp_000000.png. Every job therefore gives the same 40 x 32 picture,
    // whatever levels are chosen.
    tool.write("#!/bin/sh\ncp '" + result.toUtf8() + "' \"$(dirname \"$1\")/temp_000000.png\"\n");
    // Closing writes out the buffered script. The system may also refuse to run a file that is
    // still open for writing.
    tool.close();
    tool.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    auto answering = std::make_unique<AnsweringDialogs>();
    // Taken before the move below, which leaves `answering` empty.
    dialogs = answering.get();
    form = std::make_unique<TForm1>(std::move(answering));
    form->setProgramDir(folder->filePath("Skalora").toStdString());
    form->show();
    form->activateWindow();
    // Shortcuts and the focus checks need an active window, not just a visible one.
    QVERIFY(QTest::qWaitForWindowActive(form.get()));

    source = folder->filePath("Urlaub am See.png");
    writePicture(source, 10, 8);
    dialogs->sourcePictureAnswers << source;
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    // The width field showing 10 proves that the source was loaded before any test begins.
    QCOMPARE(form->LabeledEdit2->text(), QStringLiteral("10"));
}

void ResultsTest::cleanup() {
    // The window goes before the folder it works in. Destroying it sends no close event, so
    // unsaved results left by a test don't bring up the question.
    form.reset();
    folder.reset();
}

void ResultsTest::resultSizeShowsOnItsTabAndBesideTheSource() {
    // isHidden() tells that the label itself was hidden, whereas isVisible() further down also
    // requires its parents to be shown.
    QVERIFY(form->Label2->isHidden());
    calculate();
    const QString text = QStringLiteral("Auflösung (Ergebnis): 40 x 32 Pixel");
    // Page 0 holds the source and results follow from page 1, so the first result's tab is 1.
    QCOMPARE(form->PageControl1->tabToolTip(1),
             QStringLiteral("Urlaub am See.png, 40 x 32 Pixel, Anti-Rauschfilter 0, "
                            "Schärfefilter 0"));
    QVERIFY(form->Label2->isVisible());
    QCOMPARE(form->Label2->text(), text);
    QCOMPARE(form->Label2->parentWidget(), form->Panel1);
    // The label must be exactly as wide as its text, so it has to be resized whenever the text
    // changes.
    QCOMPARE(form->Label2->width(), form->Label2->fontMetrics().horizontalAdvance(text));

    // The label belongs to the result in front: it goes when the source's tab is chosen, comes
    // back with the result and goes again when that is closed.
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
    // The suggestion joins the source's folder and base name with the result's size, 40x32 and not
    // 10x8. Comparing the whole list also proves that the dialog was opened just once.
    QCOMPARE(dialogs->saveFileSuggestions,
             QStringList{folder->filePath("Urlaub am See_40x32.png")});
    QVERIFY(QFile::exists(target));
    QCOMPARE(dialogs->errorReports, QStringList());
}

void ResultsTest::closingAsksOnlyWhileResultsAreUnsaved() {
    // close() returns whether the window accepted it. An accepted close only hides the window
    // here, so show() can bring the same one back.
    QVERIFY(form->close()); // no results yet: no question
    QCOMPARE(dialogs->questions, QStringList());
    form->show();

    calculate();
    calculate();
    // Two results, Neu1 and Neu2, are open and unsaved, yet one question covers both. The answer
    // No must make close() return false and leave the window visible.
    dialogs->yesNoAnswers << false;
    QVERIFY(!form->close());
    QCOMPARE(dialogs->questions, QStringList{unsavedQuestion});
    QVERIFY(form->isVisible());

    // One of the two saved still leaves the other unsaved.
    dialogs->saveFileAnswers << folder->filePath("eins.png");
    // Saves the result in front, which is the newer Neu2; Neu1 stays unsaved.
    QTest::mouseClick(form->Button4, Qt::LeftButton);
    dialogs->yesNoAnswers << false;
    QVERIFY(!form->close());
    QCOMPARE(dialogs->questions.size(), 2);

    // The unsaved one closed (after its own question): nothing left to lose, so no question.
    form->setActivePage(1);
    // No answer is queued for this question, and the test expects the tab to close all the same.
    QTest::mouseClick(form->Button3, Qt::LeftButton);
    QCOMPARE(dialogs->questions.size(), 3);
    QCOMPARE(dialogs->questions.last(), closeUnsavedQuestion(QStringLiteral("Neu1")));
    // Only the saved Neu2 is left, so the number of questions stays at 3.
    QVERIFY(form->close());
    QCOMPARE(dialogs->questions.size(), 3);
    form->show();

    // A new result makes the window ask again; this time the answer Yes lets it close.
    calculate();
    dialogs->yesNoAnswers << true;
    QVERIFY(form->close());
    QCOMPARE(dialogs->questions.size(), 4);
}

// pagesLeft counts the source's page too: 3 means both results are still there, 2 that one was
// closed. The saved rows carry the answer No on purpose: a question asked by mistake would then
// keep the tab and fail the row.
void ResultsTest::closingAResultTabAsksUnlessItWasSaved_data() {
    QTest::addColumn<bool>("saved");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<bool>("byShortcut");
    QTest::addColumn<QStringList>("questions");
    QTest::addColumn<int>("pagesLeft");

    // Written out rather than built with closeUnsavedQuestion(), so that the wording itself is
    // checked. It names Neu2, the second and front one of the two results.
    const QStringList asked{QString::fromUtf8("„Neu2“ ist nicht gespeichert. Trotzdem schließen?")};
    QTest::newRow("unsaved, Ja") << false << true << false << asked << 2;
    QTest::newRow("unsaved, Nein keeps it") << false << false << false << asked << 3;
    QTest::newRow("unsaved, Ctrl+W, Nein keeps it") << false << false << true << asked << 3;
    QTest::newRow("unsaved, Ctrl+W, Ja") << false << true << true << asked << 2;
    QTest::newRow("saved closes unasked") << true << false << false << QStringList() << 2;
    QTest::newRow("saved, Ctrl+W closes unasked") << true << false << true << QStringList() << 2;
}

void ResultsTest::closingAResultTabAsksUnlessItWasSaved() {
    QFETCH(bool, saved);
    QFETCH(bool, answer);
    QFETCH(bool, byShortcut);
    QFETCH(QStringList, questions);
    QFETCH(int, pagesLeft);
    calculate();
    calculate();
    if (saved) {
        dialogs->saveFileAnswers << folder->filePath("gesichert.png");
        QTest::mouseClick(form->Button4, Qt::LeftButton);
    }
    dialogs->yesNoAnswers << answer;
    if (byShortcut)
        QTest::keyClick(form.get(), Qt::Key_W, Qt::ControlModifier);
    else
        QTest::mouseClick(form->Button3, Qt::LeftButton);
    // The shortcut clicks its button a moment later, as a click the user sees.
    QTRY_VERIFY(dialogs->questions.size() == questions.size() &&
                (questions.size() > 0 || form->PageControl1->count() == pagesLeft));
    QCOMPARE(dialogs->questions, questions);
    // The wait above ends for asked rows as soon as the question was counted. The page count can
    // be checked right away because the click's handler, which asks and then closes, has finished
    // by then.
    QCOMPARE(form->PageControl1->count(), pagesLeft);
    // Kept, the result stays in front with its buttons; closed, the one before it comes.
    QCOMPARE(form->PageControl1->currentIndex(), pagesLeft == 3 ? 2 : 1);
    QVERIFY(form->Button3->isVisible());
    QCOMPARE(dialogs->errorReports, QStringList());
}

void ResultsTest::tabToolTipNamesSourceSizeAndLevels() {
    // The index chosen in each box is the level itself: 3 and 5 reappear in the tool tip as they
    // are.
    form->ComboBox2->setCurrentIndex(3);
    form->ComboBox3->setCurrentIndex(5);
    calculate();
    QCOMPARE(form->PageControl1->tabToolTip(1),
             QString::fromUtf8("Urlaub am See.png, 40 x 32 Pixel, Anti-Rauschfilter 3, "
                               "Schärfefilter 5"));
    // The caption stays short.
    QCOMPARE(form->PageControl1->tabText(1), QStringLiteral("Neu1"));
    // Only the first level changes, so the second tool tip must show 0 beside the kept 5.
    form->ComboBox2->setCurrentIndex(0);
    calculate();
    QCOMPARE(form->PageControl1->tabToolTip(2),
             QString::fromUtf8("Urlaub am See.png, 40 x 32 Pixel, Anti-Rauschfilter 0, "
                               "Schärfefilter 5"));
    QCOMPARE(form->PageControl1->tabText(2), QStringLiteral("Neu2"));
    // Tab reaches each result's view: a screen reader names it as its tab and says the rest.
    for (int index : {1, 2}) {
        const auto* view = form->PageControl1->widget(index)->findChild<ZoomableView*>();
        QVERIFY(view);
        QCOMPARE(view->accessibleName(), form->PageControl1->tabText(index));
        QCOMPARE(view->accessibleDescription(), form->PageControl1->tabToolTip(index));
    }
}

void ResultsTest::shortcutsActLikeTheirButtons() {
    const auto press = [this](QKeyCombination keys) {
        QTest::keyClick(form.get(), keys.key(), keys.keyboardModifiers());
    };
    // Saving and closing need a result in front: with "Original" in front they do nothing.
    press(Qt::CTRL | Qt::Key_S);
    press(Qt::CTRL | Qt::Key_W);
    // That nothing happens can't be polled for, so a fixed wait gives a delayed click time to show
    // itself.
    QTest::qWait(200);
    QCOMPARE(dialogs->saveFileSuggestions, QStringList());

    press(Qt::CTRL | Qt::Key_Return);
    QTRY_COMPARE(form->PageControl1->count(), 2);
    // The page may appear before the job has ended; the start button being enabled again shows
    // that the next step can follow.
    QTRY_VERIFY(form->Button2->isEnabled());

    dialogs->saveFileAnswers << QString(); // cancelled
    press(Qt::CTRL | Qt::Key_S);
    QTRY_COMPARE(dialogs->saveFileSuggestions.size(), 1);

    press(Qt::CTRL | Qt::Key_W);
    QTRY_COMPARE(form->PageControl1->count(), 1);
    // The keypad's Enter is a key of its own, different from Return, and must start a job as well.
    QTest::keyClick(form.get(), Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier);
    QTRY_COMPARE(form->PageControl1->count(), 2);
    QTRY_VERIFY(form->Button2->isEnabled());
    press(Qt::CTRL | Qt::Key_W);
    QTRY_COMPARE(form->PageControl1->count(), 1);

    // Zoom keys act on the view in front, wherever the focus is.
    form->Image1->resize(400, 300);
    // The 10 x 8 picture fits into 400 x 300 unshrunk, so one step up from 1 gives 1.25. One step
    // down must return to the fitting state itself, not merely to a scale of 1.
    press(Qt::CTRL | Qt::Key_Plus);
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
    // Leaves the fitting state, which later tells this zoom from the next picture's.
    form->Image1->zoom()->showActualSize(form->Image1->picture().size(), form->Image1->size());
    calculate();
    auto* result = form->PageControl1->widget(1)->findChild<ZoomableView*>();
    QVERIFY(result);
    QVERIFY(result->canCompare());
    // Both views must hold the very same zoom object, not two with equal values.
    QCOMPARE(result->zoom(), form->Image1->zoom());
    // The source is shown at 1 and the result has four times its width, so 10 / 40 = 0.25 makes
    // both cover the same area.
    QCOMPARE(result->scale(), 0.25);

    // The space bar compares at once, and also after a click on the tab.
    QVERIFY(result->hasFocus());
    // Sent to whatever has the focus, as a real key press would be. The source shows only while
    // the key is held down.
    QTest::keyPress(QApplication::focusWidget(), Qt::Key_Space);
    QVERIFY(result->showsSourceInPlace());
    QTest::keyRelease(QApplication::focusWidget(), Qt::Key_Space);
    QVERIFY(!result->showsSourceInPlace());
    QCOMPARE(form->PageControl1->count(), 2);
    form->PageControl1->tabBar()->setFocus();
    QTest::keyPress(form->PageControl1->tabBar(), Qt::Key_Space);
    QVERIFY(result->showsSourceInPlace());
    QTest::keyRelease(form->PageControl1->tabBar(), Qt::Key_Space);
    QVERIFY(!result->showsSourceInPlace());

    // The next picture gets a zoom of its own; the result keeps the earlier one.
    dialogs->sourcePictureAnswers << source;
    // Loading the same file again still counts as a new picture with a new, fitting zoom.
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    QVERIFY(result->zoom() != form->Image1->zoom());
    QVERIFY(form->Image1->zoom()->fitting());
    QVERIFY(!result->zoom()->fitting());
}

// Creates the QApplication that widgets need. The generated file is included below because the
// Q_OBJECT class is declared in this source file.
QTEST_MAIN(ResultsTest)
#include "test_ui_results.moc"
