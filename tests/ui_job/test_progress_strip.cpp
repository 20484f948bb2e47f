// The progress strip by itself: its texts, a bar that only moves forward and is full only at
// the end, and "Abbrechen" with its key.
#include "ProgressStrip.h"

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace skalora::ui;
using namespace std::chrono_literals;

class ProgressStripTest : public QObject {
    Q_OBJECT

private slots:
    void timeLeftTexts_data();
    void timeLeftTexts();
    void barMovesOnlyForwardAndIsFullOnlyAtTheEnd();
    void beginShowsAMovingBarUntilTheToolTellsItsProgress();
    void escapeCancelsOnlyWhileShown();
};

void ProgressStripTest::timeLeftTexts_data() {
    QTest::addColumn<int>("seconds"); // negative: no estimate yet
    QTest::addColumn<QString>("expected");
    QTest::newRow("none") << -1 << QStringLiteral("Restzeit wird geschätzt …");
    QTest::newRow("0 s") << 0 << QStringLiteral("Restzeit: ca. 0 s");
    QTest::newRow("59 s") << 59 << QStringLiteral("Restzeit: ca. 59 s");
    // The rows sit on either side of the change of units. Minutes and seconds after a larger unit
    // take two digits, and from an hour on the seconds are dropped: 3725 s is 1 h 2 min 5 s and
    // reads 1 h 02 min.
    QTest::newRow("1 min") << 60 << QStringLiteral("Restzeit: ca. 1 min 00 s");
    QTest::newRow("1 min 5 s") << 65 << QStringLiteral("Restzeit: ca. 1 min 05 s");
    QTest::newRow("59 min 59 s") << 3599 << QStringLiteral("Restzeit: ca. 59 min 59 s");
    QTest::newRow("1 h 2 min") << 3725 << QStringLiteral("Restzeit: ca. 1 h 02 min");
}

void ProgressStripTest::timeLeftTexts() {
    QFETCH(int, seconds);
    QFETCH(QString, expected);
    // The cast gives both branches a common type; nullopt and plain seconds have none.
    const auto timeLeft = seconds < 0
                              ? std::nullopt
                              : std::optional<std::chrono::seconds>(std::chrono::seconds(seconds));
    QCOMPARE(timeLeftText(timeLeft), expected);
}

void ProgressStripTest::barMovesOnlyForwardAndIsFullOnlyAtTheEnd() {
    ProgressStrip strip;
    strip.begin();
    strip.setProgress(0, 1000);
    QCOMPARE(strip.bar()->text(), QStringLiteral("0 %"));
    QCOMPARE(strip.timeLeftLabel()->text(), QStringLiteral("Restzeit wird geschätzt …"));
    // 99.9 % is rounded down, so the bar cannot look full before the last step.
    strip.setProgress(999, 1000);
    QCOMPARE(strip.bar()->text(), QStringLiteral("99 %"));
    // 400 of 1000 would be 40 %, but a lower report leaves the bar where it is.
    strip.setProgress(400, 1000);
    QCOMPARE(strip.bar()->text(), QStringLiteral("99 %"));
    strip.setProgress(1000, 1000);
    QCOMPARE(strip.bar()->text(), QStringLiteral("100 %"));
    QCOMPARE(strip.timeLeftLabel()->text(), QStringLiteral("Ergebnis wird geladen …"));
    // A new job starts from nothing.
    strip.begin();
    // 33 % is below the 100 % reached before, so begin() has to clear the mark that keeps the bar
    // from moving back.
    strip.setProgress(1, 3);
    QCOMPARE(strip.bar()->text(), QStringLiteral("33 %"));
}

void ProgressStripTest::beginShowsAMovingBarUntilTheToolTellsItsProgress() {
    QWidget window;
    auto* strip = new ProgressStrip(&window);
    window.show();
    // Showing a window also shows its children unless they were hidden explicitly, so the strip
    // has to start out hidden by itself.
    QVERIFY(!strip->isVisible());
    strip->begin();
    QVERIFY(strip->isVisible());
    // With its minimum also at 0, a QProgressBar whose maximum is 0 shows a busy indicator instead
    // of a share.
    QCOMPARE(strip->bar()->maximum(), 0); // busy, no share yet
    strip->setProgress(2, 8);
    QVERIFY(strip->bar()->maximum() > 0);
    strip->end();
    QVERIFY(!strip->isVisible());
}

void ProgressStripTest::escapeCancelsOnlyWhileShown() {
    QWidget window;
    auto* strip = new ProgressStrip(&window);
    auto* field = new QLineEdit(&window); // where the keys go, as in the real window
    // No layout places the children here, so the field is moved down, clear of the strip at the
    // top.
    field->move(0, 100);
    QSignalSpy cancels(strip, &ProgressStrip::cancelRequested);
    window.show();
    // Qt delivers shortcuts only in the active window, so being merely exposed would not be
    // enough.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Escape);
    QTest::qWait(300); // a key clicks its button a moment later
    QCOMPARE(cancels.size(), 0);
    strip->begin();
    QTest::keyClick(field, Qt::Key_Escape);
    // Polls until the delayed click arrives, where a direct comparison would come too early.
    QTRY_COMPARE(cancels.size(), 1);
    QTest::mouseClick(strip->cancelButton(), Qt::LeftButton);
    // A mouse click signals at once, so no wait is needed. The second signal also shows that the
    // first cancel leaves the button usable.
    QCOMPARE(cancels.size(), 2);
}

QTEST_MAIN(ProgressStripTest)
#include "test_progress_strip.moc"
