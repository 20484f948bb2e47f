// The window on a 1366 x 768 laptop screen at 100 %, 125 % and 150 % scaling: CTest runs this
// once for each (font DPI 96, 120, 144 on an offscreen screen of that size), and again on a screen
// of 1366 x 700, what such a screen leaves below a panel less a window manager's frame. The window
// fits the screen's available area, and no control is cut off or covered, also while a job runs.
#include "AnsweringDialogs.h"
#include "LabeledEdit.h"
#include "ProgressStrip.h"
#include "TForm1.h"
#include "WrappingButton.h"
#include "ZoomControls.h"

#include <QApplication>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

using namespace skalora::ui;

namespace {

// Where a control lies in the window's own coordinates.
QRect inWindow(const QWidget* control, const QWidget* window) {
    return QRect(control->mapTo(window, QPoint(0, 0)), control->size());
}

// Every shown control lies wholly inside the one that holds it, up to the window itself.
void expectNothingCutOff(const TForm1& form) {
    for (const QWidget* control : form.findChildren<QWidget*>()) {
        if (!control->isVisible() || control->isWindow() || control->parentWidget() == nullptr)
            continue;
        const QWidget* holder = control->parentWidget();
        // The tab widget's own parts and the views' scroll areas clip by design.
        if (holder->inherits("QStackedWidget") || holder->inherits("QTabBar"))
            continue;
        // What the control needs to show itself whole; the check box's designed rectangle, for
        // one, reaches past its group box by a few pixels its caption does not use.
        QRect needed = control->geometry();
        if (control->sizeHint().isValid())
            needed.setSize(needed.size().boundedTo(control->sizeHint()));
        // The window's own controls, not the parts Qt's widgets are made of.
        if (!control->objectName().isEmpty() && !control->objectName().startsWith(u"qt_") &&
            !needed.isEmpty())
            QVERIFY2(holder->rect().contains(needed),
                     qPrintable(QStringLiteral("%1 in %2: %3,%4 %5x%6 of %7x%8")
                                    .arg(control->objectName(), holder->objectName())
                                    .arg(control->x())
                                    .arg(control->y())
                                    .arg(needed.width())
                                    .arg(needed.height())
                                    .arg(holder->width())
                                    .arg(holder->height())));
    }
}

} // namespace

class SmallScreensTest : public QObject {
    Q_OBJECT

private slots:
    void windowFitsTheAvailableArea();
    void windowIsFittedAgainWhenItGetsItsFrame();
    void nothingIsCutOffAtTheSmallestSize();
    void settingsPanelHoldsEveryControlAtTheSmallestSize();
};

void SmallScreensTest::windowFitsTheAvailableArea() {
    TForm1 form(std::make_unique<AnsweringDialogs>());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const QRect available = form.screen()->availableGeometry();
    qInfo() << "available" << available << "window" << form.frameGeometry() << "minimum"
            << form.minimumSize();
    QVERIFY(available.contains(form.frameGeometry()));
    // In the screen's own pixels too (small-screen.json: 1366 x 768): Qt rounds the available
    // area to whole window pixels, at 150 % to 911, which is 1366.5 of the screen's pixels.
    const qreal ratio = form.screen()->devicePixelRatio();
    const QRect outer = form.frameGeometry();
    QVERIFY2((outer.x() + outer.width()) * ratio <= 1366 &&
                 (outer.y() + outer.height()) * ratio <= 768,
             qPrintable(QStringLiteral("%1 x %2 at %3")
                            .arg(outer.width() * ratio)
                            .arg(outer.height() * ratio)
                            .arg(ratio)));
    // It can also be made as small as the screen without being refused.
    const QSize frame = form.frameGeometry().size() - form.size();
    QVERIFY(form.minimumWidth() + frame.width() <= available.width());
    QVERIFY(form.minimumHeight() + frame.height() <= available.height());
    // Where the screen has the room, the designed size stands.
    if (available.width() >= 1017 + frame.width() && available.height() >= 665 + frame.height()) {
        QCOMPARE(form.size(), QSize(1017, 665));
        QCOMPARE(form.minimumSize(), QSize(1017, 665));
    }
}

// A window manager frames the window only after it was first shown, so the first fit to the
// screen cannot allow for the frame; fitted without it, the window reached under a panel at the
// screen's bottom. Here the window is fitted while full screen, without a frame (which must not
// resize it: that ended full screen), and then gets its frame back.
void SmallScreensTest::windowIsFittedAgainWhenItGetsItsFrame() {
    TForm1 form(std::make_unique<AnsweringDialogs>());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.showFullScreen();
    QTRY_COMPARE(form.frameGeometry().size(), form.size());
    form.hide();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(form.frameGeometry().size(), form.size());
    form.showNormal();
    QTRY_VERIFY(form.frameGeometry().size() != form.size());
    // Fitted again, frame and all: the window lies on the screen and can be made as small as
    // the screen's available area.
    const QRect available = form.screen()->availableGeometry();
    const QSize frame = form.frameGeometry().size() - form.size();
    QTRY_VERIFY2(form.minimumHeight() + frame.height() <= available.height(),
                 qPrintable(QStringLiteral("%1 + %2 > %3")
                                .arg(form.minimumHeight())
                                .arg(frame.height())
                                .arg(available.height())));
    QVERIFY(form.minimumWidth() + frame.width() <= available.width());
    QVERIFY(available.contains(form.frameGeometry()));
}

void SmallScreensTest::nothingIsCutOffAtTheSmallestSize() {
    TForm1 form(std::make_unique<AnsweringDialogs>());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.resize(form.minimumSize());
    form.Panel2->show();
    for (int n = 1; n <= 2; ++n)
        form.PageControl1->addTab(new QWidget, QStringLiteral("Neu%1").arg(n));
    form.PageControl1->setCurrentIndex(1);
    form.PageControl1Change(nullptr);
    // The longest texts the top bar shows, and the progress strip of a running job.
    form.Label1->setText(QStringLiteral("Auflösung (Original): 15000 x 11250 Pixel"));
    form.Label1->adjustSize();
    form.Label2->setText(QStringLiteral("Auflösung (Ergebnis): 240000 x 180000 Pixel"));
    form.Label2->adjustSize();
    form.Label2->show();
    form.Progress1->begin();
    QApplication::processEvents();

    expectNothingCutOff(form);
    const auto below = [&](const QWidget* upper, const QWidget* lower) {
        return inWindow(upper, &form).bottom() < inWindow(lower, &form).top();
    };
    QVERIFY(below(form.GroupBox9, form.Progress1));
    QVERIFY(below(form.Progress1, form.Button2));
    // The zoom controls beside the tabs, and "X" and "Speichern" on the page.
    const QRect tabs = inWindow(form.PageControl1->tabBar(), &form);
    const QRect lastTab = form.PageControl1->tabBar()
                              ->tabRect(form.PageControl1->count() - 1)
                              .translated(tabs.topLeft());
    QVERIFY(lastTab.right() < inWindow(form.Zoom1, &form).left());
    QVERIFY(inWindow(form.Label2, &form).right() < form.width());
    QVERIFY(form.rect().contains(inWindow(form.Button3, &form)));
    QVERIFY(!inWindow(form.Button4, &form).intersects(inWindow(form.Zoom1, &form)));
    form.Progress1->end();
}

// On a short screen the settings panel gives up its margins and gaps: its controls still lie one
// below the other, apart, inside the panel, and "Berechnung starten" still holds its caption.
void SmallScreensTest::settingsPanelHoldsEveryControlAtTheSmallestSize() {
    TForm1 form(std::make_unique<AnsweringDialogs>());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.Panel2->show();
    form.resize(form.minimumSize());
    form.Progress1->begin();
    QApplication::processEvents();
    QVERIFY(form.screen()->availableGeometry().contains(form.frameGeometry()));
    QCOMPARE(form.size(), form.minimumSize());

    const QWidget* const column[] = {form.GroupBox1, form.GroupBox8, form.GroupBox9, form.Progress1,
                                     form.Button2};
    const QWidget* above = nullptr;
    for (const QWidget* control : column) {
        QVERIFY(control->isVisible());
        QVERIFY2(form.Panel2->contentsRect().contains(control->geometry()),
                 qPrintable(control->objectName()));
        if (above != nullptr)
            QVERIFY2(
                above->geometry().bottom() < control->geometry().top(),
                qPrintable(
                    QStringLiteral("%1 over %2").arg(above->objectName(), control->objectName())));
        above = control;
    }
    // Each group box's controls inside it, as far as they need (as in expectNothingCutOff).
    for (const QWidget* box : {form.GroupBox1, form.GroupBox8, form.GroupBox9})
        for (const QWidget* control : box->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            QRect needed = control->geometry();
            needed.setSize(needed.size().boundedTo(control->sizeHint()));
            if (control->isVisible())
                QVERIFY2(box->rect().contains(needed), qPrintable(control->objectName()));
        }
    // The caption as the button draws it: word-wrapped within its contents.
    QStyleOptionButton option;
    option.initFrom(form.Button2);
    option.text = form.Button2->text();
    const QRect contents =
        form.Button2->style()->subElementRect(QStyle::SE_PushButtonContents, &option, form.Button2);
    const QRect caption = form.Button2->fontMetrics().boundingRect(
        contents, Qt::AlignCenter | Qt::TextWordWrap, form.Button2->text());
    QVERIFY2(
        contents.contains(caption),
        qPrintable(QStringLiteral("%1 high in %2").arg(caption.height()).arg(contents.height())));
    form.Progress1->end();
}

QTEST_MAIN(SmallScreensTest)
#include "test_ui_small_screens.moc"
