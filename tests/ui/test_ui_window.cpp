// The window as it starts: its controls, their order and look, resizing, the typing limits
// of the size fields, the style, Qt's German texts and the two picture dialogs.
#include "AnsweringDialogs.h"
#include "ImageView.h"
#include "LabeledEdit.h"
#include "PictureDialogs.h"
#include "TForm1.h"
#include "Translations.h"
#include "VisualStyle.h"
#include "WrappingButton.h"
#include "ZoomableView.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QTreeView>
#include <sys/stat.h>

using namespace skalora::ui;

namespace {

// The casts are tried in turn and the first that fits supplies the text. A widget of another kind,
// such as a combo box, yields a null QString, which QCOMPARE takes as equal to an empty caption.
QString captionOf(QWidget* widget) {
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
        return button->text();
    if (auto* label = qobject_cast<QLabel*>(widget))
        return label->text();
    if (auto* box = qobject_cast<QGroupBox*>(widget))
        return box->title();
    if (auto* edit = qobject_cast<QLineEdit*>(widget))
        return edit->text();
    return QString();
}

// Types character by character, also characters that have no key of their own.
void typeText(QWidget* widget, const QString& text) {
    // The character travels as the event's text while the key code stays unknown, so a field has
    // to judge the text. Click sends the press and the release.
    for (QChar c : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

// The caller owns the form, and the form owns its dialogs. It is not shown yet: tests that depend
// on visibility, layout or focus call show() themselves.
std::unique_ptr<TForm1> newForm() {
    return std::make_unique<TForm1>(std::make_unique<AnsweringDialogs>());
}

} // namespace

// Each test makes its own window, but the application object is shared. Style sheet, palette,
// clipboard and installed translations therefore outlive a test, and the tests that apply the
// style clear its sheet when they end.
class WindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void controlsStartAsDesigned_data();
    void controlsStartAsDesigned();
    void startsWithEmptyOriginalPage();
    void emptyOriginalPageSaysWhatCanBeDone();
    void tabOrderFollowsTheTable();
    void tabKeyReachesEveryControlInTheTablesOrder();
    void tabStopsWithoutAFrameOfTheirOwnShowTheFocus();
    void fontsAreTahoma();
    void levelListsHoldTheTenEntries();
    void multiplierButtonsCarryTheirFactor();
    void fieldsAndListsHaveAccessibleNames();
    void pageControlTakesTheRoomOfTheHiddenPanel();
    void resizingKeepsAnchorsAndRefusesLessThanMinimum();

    void typingIsLimitedButCodeIsNot_data();
    void typingIsLimitedButCodeIsNot();
    void pastingIsCutToTheLimitButNotFiltered();

    void findsStyleByNameWithoutRegardToCase();
    void missingStyleShowsErrorAndKeepsDefaultLook();
    void appliesSlateClassico();
    void qtTextsAreGerman();

    void messageBoxesAreConfigured_data();
    void messageBoxesAreConfigured();

    void detailsAreShownWholeAndScrollable();

    void imageViewDrawsPictureWhereItFits_data();
    void imageViewDrawsPictureWhereItFits();

    void openDialogOffersTheTypeList();
    void saveDialogOffersTheFormatsPngFirst();
    void openDialogListsEveryTypeTheWindowSaves();
    void previewShowsSizeOrNone();
    void fileListColumnsHoldTheirTexts();
    void openDialogStartsInTheFolderItIsGiven();
    void saveDialogAsksOnlyAboutWhatItMayReplace_data();
    void saveDialogAsksOnlyAboutWhatItMayReplace();

private:
    // Shared by the tests and removed with the object, so file names used in it must not collide
    // between tests.
    QTemporaryDir dir_;
};

void WindowTest::initTestCase() {
    // Qt's file dialog keeps its state in the user's settings; the tests keep to their own.
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(dir_.isValid());
    // The message box tests expect this name as title and in the copied text; without it Qt would
    // fall back on the name of the test program.
    QCoreApplication::setApplicationName(QStringLiteral("Skalora"));
}

void WindowTest::controlsStartAsDesigned_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("parentName");
    // Position and size relative to the parent, not to the window. A width of -1 means that the
    // width depends on the font and is not compared; QRect gives the -1 back unchanged from
    // width().
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("caption");
    // The widget's own hidden flag, not whether it can be seen. The controls in Panel2 are
    // therefore listed as not hidden although the panel around them is.
    QTest::addColumn<bool>("hidden");

    // Label1's width follows its caption and is checked on its own.
    QTest::newRow("Panel1") << "Panel1"
                            << "Form1" << QRect(0, 0, 1017, 65) << "" << false;
    QTest::newRow("Label1") << "Label1"
                            << "Panel1" << QRect(568, 26, -1, 13)
                            << QString::fromUtf8("Auflösung (Original): 0x0 Pixel") << false;
    QTest::newRow("Button1") << "Button1"
                             << "Panel1" << QRect(16, 21, 75, 25) << "Bild Laden" << false;
    QTest::newRow("LabeledEdit1") << "LabeledEdit1"
                                  << "Panel1" << QRect(120, 23, 426, 21) << "" << false;
    QTest::newRow("LabeledEdit1's label") << "LabeledEdit1Label"
                                          << "Panel1" << QRect(120, 7, 3, 13) << " " << false;
    QTest::newRow("Panel2") << "Panel2"
                            << "Form1" << QRect(0, 65, 217, 600) << "" << true;
    QTest::newRow("GroupBox1") << "GroupBox1"
                               << "Panel2" << QRect(16, 16, 185, 125)
                               << QString::fromUtf8("Ziel-Auflösung") << false;
    QTest::newRow("CheckBox1") << "CheckBox1"
                               << "GroupBox1" << QRect(15, 95, 177, 17)
                               << QString::fromUtf8("Seitenverhältnis beibehalten") << false;
    QTest::newRow("LabeledEdit2") << "LabeledEdit2"
                                  << "GroupBox1" << QRect(15, 68, 75, 21) << "" << false;
    QTest::newRow("LabeledEdit2's label")
        << "LabeledEdit2Label"
        << "GroupBox1" << QRect(15, 52, -1, 13) << "Breite (Pixel)" << false;
    QTest::newRow("LabeledEdit3") << "LabeledEdit3"
                                  << "GroupBox1" << QRect(96, 68, 75, 21) << "" << false;
    QTest::newRow("LabeledEdit3's label")
        << "LabeledEdit3Label"
        << "GroupBox1" << QRect(96, 52, -1, 13) << QString::fromUtf8("Höhe (Pixel)") << false;
    QTest::newRow("Button5") << "Button5"
                             << "GroupBox1" << QRect(15, 19, 35, 22) << "x2" << false;
    QTest::newRow("Button6") << "Button6"
                             << "GroupBox1" << QRect(56, 19, 35, 22) << "x4" << false;
    QTest::newRow("Button7") << "Button7"
                             << "GroupBox1" << QRect(96, 19, 35, 22) << "x8" << false;
    QTest::newRow("Button8") << "Button8"
                             << "GroupBox1" << QRect(136, 19, 35, 22) << "x16" << false;
    QTest::newRow("Button2") << "Button2"
                             << "Panel2" << QRect(16, 520, 185, 65) << "Berechnung starten"
                             << false;
    // The group boxes stand six pixels apart: GroupBox1 ends at 16 + 125 = 141 and this one starts
    // at 147; it ends at 204 and GroupBox9 starts at 210.
    QTest::newRow("GroupBox8") << "GroupBox8"
                               << "Panel2" << QRect(16, 147, 185, 57) << "Anti-Rauschfilter"
                               << false;
    QTest::newRow("ComboBox2") << "ComboBox2"
                               << "GroupBox8" << QRect(15, 24, 154, 21) << "" << false;
    QTest::newRow("GroupBox9") << "GroupBox9"
                               << "Panel2" << QRect(16, 210, 185, 57)
                               << QString::fromUtf8("Schärfefilter") << false;
    QTest::newRow("ComboBox3") << "ComboBox3"
                               << "GroupBox9" << QRect(15, 24, 154, 21) << "" << false;
    // A child of the form rather than of the page, so its place is in window coordinates: 1017 -
    // 960 = 57 pixels from the right edge, and 145 for Button4. The resizing test relies on both
    // distances.
    QTest::newRow("Button3") << "Button3"
                             << "Form1" << QRect(960, 112, 33, 25) << "X" << true;
    QTest::newRow("Button4") << "Button4"
                             << "Form1" << QRect(872, 112, 75, 25) << "Speichern" << true;
}

void WindowTest::controlsStartAsDesigned() {
    QFETCH(QString, name);
    QFETCH(QString, parentName);
    QFETCH(QRect, geometry);
    QFETCH(QString, caption);
    QFETCH(bool, hidden);

    auto form = newForm();
    form->show();
    // Found by object name, so the names are part of what is tested. The pointer is checked before
    // use, since a renamed control would give null.
    auto* widget = form->findChild<QWidget*>(name);
    QVERIFY2(widget, qPrintable(name));
    QCOMPARE(widget->parentWidget()->objectName(), parentName);
    QCOMPARE(widget->pos(), geometry.topLeft());
    if (geometry.width() >= 0)
        QCOMPARE(widget->width(), geometry.width());
    QCOMPARE(widget->height(), geometry.height());
    QCOMPARE(captionOf(widget), caption);
    // isHidden() is used because isVisible() would also be false for the controls whose parent is
    // hidden.
    QCOMPARE(widget->isHidden(), hidden);
}

void WindowTest::startsWithEmptyOriginalPage() {
    auto form = newForm();
    form->show();
    QCOMPARE(form->objectName(), QStringLiteral("Form1"));
    QCOMPARE(form->windowTitle(), QStringLiteral("Skalora 1.04 (by Orkvist)"));
    QCOMPARE(form->size(), QSize(1017, 665));
    QCOMPARE(form->minimumSize(), QSize(1017, 665));
    QCOMPARE(form->PageControl1->count(), 1);
    QCOMPARE(form->PageControl1->tabText(0), QStringLiteral("Original"));
    QCOMPARE(form->PageControl1->currentWidget(), form->TabSheet1);
    QCOMPARE(form->TabSheet1->objectName(), QStringLiteral("TabSheet1"));
    QCOMPARE(form->Image1->parentWidget(), form->TabSheet1);
    // The view fills its page, so its size has to follow the page's without a margin.
    QCOMPARE(form->Image1->size(), form->TabSheet1->size());
    QVERIFY(form->Image1->picture().isNull());
    QVERIFY(form->LabeledEdit1->isReadOnly());
    QVERIFY(form->LabeledEdit1->text().isEmpty());
    QVERIFY(form->LabeledEdit2->text().isEmpty());
    QVERIFY(form->LabeledEdit3->text().isEmpty());
    QVERIFY(form->CheckBox1->isChecked());
    // Label1's width follows its caption.
    QCOMPARE(form->Label1->width(),
             form->Label1->fontMetrics().horizontalAdvance(form->Label1->text()));
    // "X" and "Speichern" lie on top of the page control.
    const QObjectList& children = form->children();
    // Among siblings a later child is painted over an earlier one, so the index in children()
    // tells the stacking order. Created or raised before the page control, the buttons would be
    // covered by it.
    QVERIFY(children.indexOf(form->Button3) > children.indexOf(form->PageControl1));
    QVERIFY(children.indexOf(form->Button4) > children.indexOf(form->PageControl1));
}

void WindowTest::emptyOriginalPageSaysWhatCanBeDone() {
    auto form = newForm();
    form->show();
    const QString hint = form->Image1->placeholderText();
    // Only the parts that name the three ways to get a picture are looked for, so the wording
    // around them may change.
    for (const char* part : {"hierher ziehen", "Strg+V", "„Bild Laden“"})
        QVERIFY2(hint.contains(QString::fromUtf8(part)), part);
    // Drawn on the page while it is empty, and gone with the first picture.
    const auto drawnPixels = [&] {
        // A format without alpha, filled before rendering, so that pixels can be compared directly
        // with the one in the corner.
        QImage page(form->Image1->size(), QImage::Format_RGB32);
        page.fill(Qt::black);
        form->Image1->render(&page);
        // Pixels unlike the page's background in its corner.
        int drawn = 0;
        // The comparison yields 0 or 1 and is added to the count. The corner pixel must itself be
        // background, so this works only while neither text nor picture reaches the corner.
        for (int y = 0; y < page.height(); ++y)
            for (int x = 0; x < page.width(); ++x)
                drawn += page.pixel(x, y) != page.pixel(0, 0);
        return drawn;
    };
    QVERIFY(drawnPixels() > 100);
    // Much smaller than the page and therefore drawn unscaled: 4 x 4 makes the 16 pixels expected
    // below. A hint still drawn beside it would raise the count.
    QImage picture(4, 4, QImage::Format_RGBA8888);
    picture.fill(Qt::magenta);
    form->Image1->setPicture(picture);
    QCOMPARE(drawnPixels(), 16); // the picture alone
}

void WindowTest::tabOrderFollowsTheTable() {
    auto form = newForm();
    // The order is not the one on the screen: CheckBox1 comes before the fields above it, and
    // Button2 before the two lists.
    const QStringList expected = {"Button1",      "LabeledEdit1", "CheckBox1", "LabeledEdit2",
                                  "LabeledEdit3", "Button5",      "Button6",   "Button7",
                                  "Button8",      "Button2",      "ComboBox2", "ComboBox3",
                                  "PageControl1", "Button3",      "Button4"};
    QStringList order;
    QWidget* widget = form->Button1;
    // The focus chain is a ring through all widgets of the window, including the parts that Qt's
    // widgets are made of. Those are passed over by name, and the walk ends when it is back at
    // Button1.
    do {
        if (expected.contains(widget->objectName()) && !order.contains(widget->objectName()))
            order << widget->objectName();
        widget = widget->nextInFocusChain();
    } while (widget != form->Button1);
    QCOMPARE(order, expected);
}

// Pressed as the user presses it, from wherever the focus is, with a result in front and the
// style applied; and each control shows that it has the focus.
void WindowTest::tabKeyReachesEveryControlInTheTablesOrder() {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    AnsweringDialogs styleDialogs;
    // Applied before the form is made, so that the form is built in the style. The separate
    // dialogs object only serves to take a report of a missing style.
    QVERIFY(applyVisualStyle(*app, QStringLiteral("Slate Classico"), styleDialogs));
    auto form = newForm();
    form->show();
    // Tab skips hidden controls, so the panel has to be shown for its controls to be reached.
    form->Panel2->show();
    QImage picture(8, 8, QImage::Format_RGBA8888);
    picture.fill(Qt::gray);
    form->Image1->setPicture(picture);
    // Stands in for a finished result: a page holding a view, named so that it can be recognised
    // in the list of stops. Addition to the tab widget gives the page its owner.
    auto* sheet = new QWidget;
    auto* view = new ZoomableView(sheet);
    view->setObjectName("ResultView");
    view->setPicture(picture);
    form->PageControl1->addTab(sheet, QStringLiteral("Neu1"));
    // With a result page in front the "X" and "Speichern" buttons are visible, and so become tab
    // stops.
    form->PageControl1->setCurrentIndex(1);
    form->activateWindow();
    // QApplication::focusWidget() stays null until the window is active, so the wait must come
    // before the focus is used.
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    form->Button1->setFocus();
    QStringList reached;
    // Notes the focus first and presses Tab afterwards, so 16 rounds give the 16 expected names,
    // Button1 included. The last press leads onward from ResultView and is not recorded.
    for (int press = 0; press < 16; ++press) {
        QWidget* focus = QApplication::focusWidget();
        QVERIFY(focus);
        // Within a tab widget it is the tab bar that takes the focus; it is listed under the name
        // of the control it belongs to.
        reached << (focus == form->PageControl1->tabBar() ? QStringLiteral("PageControl1")
                                                          : focus->objectName());
        QTest::keyClick(focus, Qt::Key_Tab);
    }
    const QStringList expected = {"Button1",      "LabeledEdit1", "CheckBox1", "LabeledEdit2",
                                  "LabeledEdit3", "Button5",      "Button6",   "Button7",
                                  "Button8",      "Button2",      "ComboBox2", "ComboBox3",
                                  "PageControl1", "Button3",      "Button4",   "ResultView"};
    QCOMPARE(reached, expected);

    // The check box shows its focus plainly, not by a dotted frame lost on the slate.
    const auto drawn = [&] {
        // Gives pending focus and paint events time to be handled before the picture is taken.
        QTest::qWait(20);
        return form->CheckBox1->grab().toImage();
    };
    form->CheckBox1->setFocus();
    const QImage focused = drawn();
    form->Button5->setFocus();
    const QImage unfocused = drawn();
    // How far the focused box's background stands out, in grey levels, where no text is.
    const QPoint background(focused.width() - 2, focused.height() / 2);
    // Compares one pixel, two from the right edge at half height, where the caption does not
    // reach. The difference counts without its sign, so the focused box may be lighter or darker.
    const int contrast =
        std::abs(qGray(focused.pixel(background)) - qGray(unfocused.pixel(background)));
    QVERIFY2(contrast >= 12, qPrintable(QString::number(contrast)));
    // The sheet belongs to the whole application; left in place it would also style the windows of
    // the tests that follow.
    app->setStyleSheet(QString());
}

// The tab bar and the picture view, reached by Tab, show it plainly: Fusion's dotted frame on
// the selected tab's blue could hardly be seen, and the view drew nothing at all.
void WindowTest::tabStopsWithoutAFrameOfTheirOwnShowTheFocus() {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    AnsweringDialogs styleDialogs;
    QVERIFY(applyVisualStyle(*app, QStringLiteral("Slate Classico"), styleDialogs));
    auto form = newForm();
    form->show();
    form->Panel2->show();
    QImage picture(64, 48, QImage::Format_RGBA8888);
    picture.fill(Qt::gray);
    form->Image1->setPicture(picture);
    form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    QTabBar* tabs = form->PageControl1->tabBar();
    const auto drawn = [](QWidget* widget) {
        // Waits for the repaint, then converts to one format so that two pictures can be compared
        // pixel by pixel.
        QTest::qWait(20);
        return widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    };
    // How many pixels stand out by at least a fifth of the grey scale once the focus is there.
    const auto standingOut = [](const QImage& focused, const QImage& unfocused) {
        // A pixel counts from a difference of 51 grey levels, a fifth of 255, so faint changes in
        // shade are left out. Both pictures must have the same size, as the loops run over the
        // first one's.
        int count = 0;
        for (int y = 0; y < focused.height(); ++y)
            for (int x = 0; x < focused.width(); ++x)
                if (std::abs(qGray(focused.pixel(x, y)) - qGray(unfocused.pixel(x, y))) >= 51)
                    ++count;
        return count;
    };
    // Reaches the target by the Tab key itself, because the view tells a focus from the keyboard
    // from one by a click. From ComboBox3 the tab bar is one press away and the view two, "X" and
    // "Speichern" being hidden on the first page; three presses are the limit.
    const auto tabTo = [&](QWidget* target) {
        form->ComboBox3->setFocus();
        for (int press = 0; press < 3 && QApplication::focusWidget() != target; ++press)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        return QApplication::focusWidget() == target;
    };

    // Moves the focus elsewhere first, so that the reference picture is without any mark of it.
    form->Button1->setFocus();
    const QImage tabsUnfocused = drawn(tabs);
    QVERIFY(tabTo(tabs));
    const QRect tab = tabs->tabRect(0);
    // Width plus height is half the way round the tab. A frame one pixel thick on all four sides
    // gives about twice that, so a frame passes even where part of it stands out less.
    const int tabOutline = tab.width() + tab.height();
    QVERIFY2(standingOut(drawn(tabs), tabsUnfocused) >= tabOutline,
             qPrintable(QString::number(standingOut(drawn(tabs), tabsUnfocused))));

    ZoomableView* view = form->Image1;
    form->Button1->setFocus();
    const QImage viewUnfocused = drawn(view);
    QVERIFY(tabTo(view));
    QVERIFY(view->showsKeyboardFocus());
    // The same measure as for the tab: half the way round the view.
    const int viewOutline = view->width() + view->height();
    QVERIFY2(standingOut(drawn(view), viewUnfocused) >= viewOutline,
             qPrintable(QString::number(standingOut(drawn(view), viewUnfocused))));
    // A click gives the view the focus without the frame: the pointer shows the place.
    QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, view->rect().center());
    QVERIFY(!view->showsKeyboardFocus());
    // Compared with the picture taken without focus, not one pixel may stand out. This also means
    // that the click itself must not visibly move or scale the picture.
    QCOMPARE(standingOut(drawn(view), viewUnfocused), 0);
    form->Button1->setFocus();
    QVERIFY(!view->showsKeyboardFocus());
    app->setStyleSheet(QString());
}

void WindowTest::fontsAreTahoma() {
    auto form = newForm();
    // family() gives the family asked for, not the one found, so this passes also on a system
    // without Tahoma.
    QCOMPARE(form->font().family(), QStringLiteral("Tahoma"));
    // pixelSize() is -1 for a font set in points, so this also makes sure that the size was set in
    // pixels and does not change with the screen's DPI.
    QCOMPARE(form->font().pixelSize(), 11);
    QVERIFY(!form->font().bold());
    QCOMPARE(form->LabeledEdit2->font().pixelSize(), 11);
    QCOMPARE(form->ComboBox3->font().family(), QStringLiteral("Tahoma"));
    QCOMPARE(form->Button2->font().family(), QStringLiteral("Tahoma"));
    // This button has a font of its own, larger and bold, where the fields checked above share the
    // form's 11 pixels.
    QCOMPARE(form->Button2->font().pixelSize(), 19);
    QVERIFY(form->Button2->font().bold());
}

void WindowTest::levelListsHoldTheTenEntries() {
    auto form = newForm();
    // The place in the list equals the level: "Deaktiviert" is at 0, "5 (Normal)" at 5 and "9
    // (sehr hoch)" at 9. An entry inserted or moved would shift the levels behind it.
    const QStringList entries = {"Deaktiviert", "1 (sehr gering)", "2", "3 (gering)",
                                 "4",           "5 (Normal)",      "6", "7 (hoch)",
                                 "8",           "9 (sehr hoch)"};
    for (QComboBox* list : {form->ComboBox2, form->ComboBox3}) {
        QStringList items;
        for (int i = 0; i < list->count(); ++i)
            items << list->itemText(i);
        QCOMPARE(items, entries);
        QCOMPARE(list->currentIndex(), 0);
        QVERIFY(!list->isEditable());
    }
}

void WindowTest::multiplierButtonsCarryTheirFactor() {
    auto form = newForm();
    // The factor is a property looked up by name. Were it missing or misspelt, property() would
    // give an invalid value and toInt() 0, so the comparison would fail.
    QCOMPARE(form->Button5->property("tag").toInt(), 2);
    QCOMPARE(form->Button6->property("tag").toInt(), 4);
    QCOMPARE(form->Button7->property("tag").toInt(), 8);
    QCOMPARE(form->Button8->property("tag").toInt(), 16);
}

void WindowTest::fieldsAndListsHaveAccessibleNames() {
    auto form = newForm();
    // The label above this field holds just a space, so it cannot serve as a name for a screen
    // reader and the field needs one of its own. It must also differ from the caption of the
    // button beside it.
    QCOMPARE(form->LabeledEdit1->accessibleName(), QStringLiteral("Pfad des geladenen Bildes"));
    QVERIFY(form->LabeledEdit1->accessibleName() != form->Button1->text());
    QCOMPARE(form->LabeledEdit2->accessibleName(), QStringLiteral("Breite (Pixel)"));
    QCOMPARE(form->LabeledEdit3->accessibleName(), QString::fromUtf8("Höhe (Pixel)"));
    // The names speak of width and height alone; the description adds the caption of the group
    // box, which says whose size it is.
    QCOMPARE(form->LabeledEdit2->accessibleDescription(), QString::fromUtf8("Ziel-Auflösung"));
    QCOMPARE(form->LabeledEdit3->accessibleDescription(), QString::fromUtf8("Ziel-Auflösung"));
    QCOMPARE(form->ComboBox2->accessibleName(), QStringLiteral("Anti-Rauschfilter"));
    QCOMPARE(form->ComboBox3->accessibleName(), QString::fromUtf8("Schärfefilter"));
    // The buddy ties the label to its field, so that the two are known to belong together.
    QCOMPARE(form->LabeledEdit2->editLabel()->buddy(), form->LabeledEdit2);
    QCOMPARE(form->LabeledEdit3->editLabel()->buddy(), form->LabeledEdit3);
}

void WindowTest::pageControlTakesTheRoomOfTheHiddenPanel() {
    auto form = newForm();
    form->show();
    // Below the top bar of 65 pixels there remain 665 - 65 = 600, over the full width while the
    // panel is hidden.
    QCOMPARE(form->PageControl1->geometry(), QRect(0, 65, 1017, 600));
    // The page control gives up 217 pixels on the left, which leaves 1017 - 217 = 800. No events
    // are processed in between, so the new layout has to stand as soon as show() returns.
    form->Panel2->show();
    QCOMPARE(form->PageControl1->geometry(), QRect(217, 65, 800, 600));
    QCOMPARE(form->Panel2->geometry(), QRect(0, 65, 217, 600));
}

void WindowTest::resizingKeepsAnchorsAndRefusesLessThanMinimum() {
    auto form = newForm();
    form->show();
    form->Panel2->show();
    // The window grows by 283 in width and 235 in height. Panel2 keeps its width and becomes 600 +
    // 235 = 835 high, and the page control gets 1300 - 217 = 1083.
    form->resize(1300, 900);
    QCOMPARE(form->Panel1->geometry(), QRect(0, 0, 1300, 65));
    QCOMPARE(form->Panel2->geometry(), QRect(0, 65, 217, 835));
    QCOMPARE(form->PageControl1->geometry(), QRect(217, 65, 1083, 835));
    // Held at the bottom of the panel: 520 + 235 = 755, still 80 pixels from its top edge to the
    // panel's end.
    QCOMPARE(form->Button2->geometry(), QRect(16, 755, 185, 65));
    // Held at the right edge of the window: the distances of 57 and 145 are those of the designed
    // size, while the height in the window does not change.
    QCOMPARE(form->Button3->pos(), QPoint(1300 - 57, 112));
    QCOMPARE(form->Button4->pos(), QPoint(1300 - 145, 112));
    QCOMPARE(form->Label1->pos(), QPoint(568, 26));

    // Less than the minimum in both directions, so the window stops at 1017 x 665. The controls
    // must return exactly to their designed places, which shows that growing and shrinking adds up
    // no error.
    form->resize(500, 400);
    QCOMPARE(form->size(), QSize(1017, 665));
    QCOMPARE(form->Button2->geometry(), QRect(16, 520, 185, 65));
    QCOMPARE(form->Button3->pos(), QPoint(960, 112));
}

void WindowTest::typingIsLimitedButCodeIsNot_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("after");

    QTest::newRow("digits") << ""
                            << "480"
                            << "480";
    // Letters, signs, space and full stop are dropped one by one and the digits between them still
    // go in, so a refused key does not end the typing.
    QTest::newRow("other keys refused") << ""
                                        << "1a-2 .3$x"
                                        << "123";
    QTest::newRow("five characters at most") << ""
                                             << "1234567"
                                             << "12345";
    // The limit counts what is already there: after "12" three more characters fit, and the 6 is
    // refused.
    QTest::newRow("appends up to five") << "12"
                                        << "3456"
                                        << "12345";
    // Six characters set by code stay whole. QLineEdit's own maximum length would cut such a text
    // in setText(), so the limit has to apply to input from the user alone.
    QTest::newRow("longer text from code kept, no more typing") << "102400"
                                                                << "7"
                                                                << "102400";
    // These are Arabic-Indic digits. QChar::isDigit() accepts them, so a filter built on it would
    // let them in; only 0 to 9 may pass.
    QTest::newRow("non-ASCII digits refused") << "" << QString::fromUtf8("\u0661\u0662") << "";
}

void WindowTest::typingIsLimitedButCodeIsNot() {
    QFETCH(QString, before);
    QFETCH(QString, typed);
    QFETCH(QString, after);
    auto form = newForm();
    form->show();
    // Switched off so that keeping the proportions plays no part while a single field is being
    // tested.
    form->CheckBox1->setChecked(false);
    form->LabeledEdit2->setText(before);
    // Checked before the typing, so that a text already cut by setText() is not put down to the
    // keys.
    QCOMPARE(form->LabeledEdit2->text(), before);
    typeText(form->LabeledEdit2, typed);
    QCOMPARE(form->LabeledEdit2->text(), after);
}

void WindowTest::pastingIsCutToTheLimitButNotFiltered() {
    auto form = newForm();
    form->show();
    form->CheckBox1->setChecked(false);
    // Six characters, of which the first five go in. The "$" and the letters stay, although typing
    // them would be refused: pasting is limited in length but not in kind.
    QGuiApplication::clipboard()->setText(QStringLiteral("$1F2x9"));
    QTest::keySequence(form->LabeledEdit3, QKeySequence::Paste);
    QCOMPARE(form->LabeledEdit3->text(), QStringLiteral("$1F2x"));

    // With the field full nothing more goes in; a selection makes room.
    QTest::keySequence(form->LabeledEdit3, QKeySequence::Paste);
    QCOMPARE(form->LabeledEdit3->text(), QStringLiteral("$1F2x"));
    // The selected "$1" will be replaced and so does not count: "F2x" remains, which leaves room
    // for two of the three sevens and gives "77F2x".
    form->LabeledEdit3->setSelection(0, 2);
    QGuiApplication::clipboard()->setText(QStringLiteral("777"));
    QTest::keySequence(form->LabeledEdit3, QKeySequence::Paste);
    QCOMPARE(form->LabeledEdit3->text(), QStringLiteral("77F2x"));

    // "Einfügen" in the context menu keeps the same limit.
    form->LabeledEdit2->clear();
    QGuiApplication::clipboard()->setText(QStringLiteral("1234567"));
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(5, 5),
                                form->LabeledEdit2->mapToGlobal(QPoint(5, 5)));
    // The event is handled before sendEvent() returns. The menu is then expected to be open
    // without blocking, as the test goes on to look for it among the popups.
    QApplication::sendEvent(form->LabeledEdit2, &menuEvent);
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QVERIFY(menu);
    // The entry is recognised by the shortcut written in its text and not by its wording, so the
    // search works in whichever language Qt's texts are in.
    QAction* paste = nullptr;
    for (QAction* action : menu->actions()) {
        if (action->text().contains(
                QKeySequence(QKeySequence::Paste).toString(QKeySequence::NativeText)))
            paste = action;
    }
    QVERIFY(paste);
    // Triggered directly, which does not close the menu; it is closed by hand so that no popup
    // stays open for the next test.
    paste->trigger();
    menu->close();
    QCOMPARE(form->LabeledEdit2->text(), QStringLiteral("12345"));
}

void WindowTest::findsStyleByNameWithoutRegardToCase() {
    for (const QString& name : {QStringLiteral("Slate Classico"), QStringLiteral("slate classico"),
                                QStringLiteral("SLATE CLASSICO")}) {
        const auto style = findVisualStyle(name);
        QVERIFY2(style, qPrintable(name));
        // However the name was written in the search, the style reports it in its own spelling.
        QCOMPARE(style->name, QStringLiteral("Slate Classico"));
        QVERIFY(!style->styleSheet.isEmpty());
    }
    // The whole name has to match: neither the beginning of a name nor a name with something added
    // finds the style.
    QVERIFY(!findVisualStyle(QStringLiteral("Slate")));
    QVERIFY(!findVisualStyle(QStringLiteral("Slate Classico 2")));
}

void WindowTest::missingStyleShowsErrorAndKeepsDefaultLook() {
    // A resource set holding another style but not Slate Classico.
    QFile other(dir_.filePath(QStringLiteral("other.json")));
    QVERIFY(other.open(QIODevice::WriteOnly));
    other.write(R"({"name": "Amethyst Kamri", "palette": {"Window": "#ff00ff"}})");
    other.close();

    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    // Taken before the attempt, since an earlier test may have left the application with a look
    // other than Qt's default. What must hold is that nothing changes.
    const QString sheetBefore = app->styleSheet();
    const QColor windowBefore = QApplication::palette().color(QPalette::Window);
    AnsweringDialogs dialogs;
    // The last argument names the folder to search, here one that holds just the other style. That
    // style must not be taken in place of the missing one, so its window colour may not turn up in
    // the palette.
    QVERIFY(!applyVisualStyle(*app, QStringLiteral("Slate Classico"), dialogs, dir_.path()));
    QCOMPARE(dialogs.startupErrors.size(), 1);
    QCOMPARE(dialogs.startupErrors[0].caption, QStringLiteral("Fehler"));
    QCOMPARE(dialogs.startupErrors[0].text, QStringLiteral("Stil 'Slate Classico' nicht gefunden"));
    // The ampersand marks the "c" as the button's access key and belongs to the expected text.
    QCOMPARE(dialogs.startupErrors[0].buttonText, QString::fromUtf8("S&chließen"));
    QCOMPARE(app->styleSheet(), sheetBefore);
    QCOMPARE(QApplication::palette().color(QPalette::Window), windowBefore);

    // The program goes on normally in the default look.
    auto form = newForm();
    form->show();
    QCOMPARE(form->Button1->text(), QStringLiteral("Bild Laden"));
}

void WindowTest::appliesSlateClassico() {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    AnsweringDialogs dialogs;
    QVERIFY(applyVisualStyle(*app, QStringLiteral("Slate Classico"), dialogs));
    QVERIFY(dialogs.startupErrors.isEmpty());
    QVERIFY(!app->styleSheet().isEmpty());
    QCOMPARE(QApplication::palette().color(QPalette::Window), QColor(0x3b, 0x42, 0x4b));

    // The style changes colours and frames only: the layout stays.
    auto form = newForm();
    // The form was made after the style was applied, so the positions compared below would show a
    // layout changed by the sheet. They are the same as in controlsStartAsDesigned_data().
    form->show();
    QCOMPARE(form->CheckBox1->geometry(), QRect(15, 95, 177, 17));
    QCOMPARE(form->PageControl1->geometry(), QRect(0, 65, 1017, 600));
    // The casts bring the three pointers to one type, which the braced list needs. A style sheet
    // can replace a widget's font, so a check box, a label and a list are each looked at.
    for (QWidget* control : {static_cast<QWidget*>(form->CheckBox1),
                             static_cast<QWidget*>(form->LabeledEdit2->editLabel()),
                             static_cast<QWidget*>(form->ComboBox2)}) {
        QCOMPARE(control->font().family(), QStringLiteral("Tahoma"));
        QCOMPARE(control->font().pixelSize(), 11);
    }
    QCOMPARE(form->Button2->font().pixelSize(), 19);
    app->setStyleSheet(QString());
}

void WindowTest::qtTextsAreGerman() {
    // The strings are then asked for by Qt's own contexts, one used for the standard buttons and
    // one for the file dialog, so both must be covered by what was installed.
    QVERIFY(installGermanQtTranslations(*QCoreApplication::instance()));
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Abbrechen"));
    QCOMPARE(QCoreApplication::translate("QFileDialog", "&Open"), QString::fromUtf8("&Öffnen"));
}

void WindowTest::messageBoxesAreConfigured_data() {
    QTest::addColumn<bool>("isError");
    QTest::addColumn<int>("closingKey");

    QTest::newRow("plain, closed by Enter") << false << int(Qt::Key_Return);
    QTest::newRow("plain, closed by Esc") << false << int(Qt::Key_Escape);
    QTest::newRow("error report, closed by Enter") << true << int(Qt::Key_Return);
    QTest::newRow("error report, closed by Esc") << true << int(Qt::Key_Escape);
}

void WindowTest::messageBoxesAreConfigured() {
    QFETCH(bool, isError);
    QFETCH(int, closingKey);

    QString title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
    QString copied;
    bool closed = false;
    // The dialog call below does not return until the box is closed. The timer is therefore set
    // beforehand and fires in the box's own event loop; the locals captured by reference are still
    // alive then.
    QTimer::singleShot(0, this, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // A failed check in here leaves the lambda alone. The flag closed then stays false, and
        // the check after the call reports it to the test.
        QVERIFY(box);
        title = box->windowTitle();
        icon = box->icon();
        for (QAbstractButton* button : box->buttons())
            buttons << button->text();
        // With the same button as default and as escape button, Enter and Esc both end the box in
        // the same way.
        QCOMPARE(box->defaultButton(), box->escapeButton());
        // Copying from the box must put the title and the message on the clipboard; the text is
        // read back before the box is closed.
        QTest::keySequence(box, QKeySequence::Copy);
        copied = QGuiApplication::clipboard()->text();
        QTest::keyClick(box, Qt::Key(closingKey));
        closed = true;
    });
    QtUserDialogs dialogs;
    if (isError)
        dialogs.showErrorReport(QStringLiteral("Bitmap ist ungültig."));
    else
        dialogs.showPlainMessage(QStringLiteral("Keine gültige Auflösung!"));
    QVERIFY(closed);
    QCOMPARE(title, QStringLiteral("Skalora"));
    QCOMPARE(icon, isError ? QMessageBox::Critical : QMessageBox::NoIcon);
    QCOMPARE(buttons, QStringList{QStringLiteral("OK")});
    QVERIFY(copied.contains(QStringLiteral("Skalora")));
    QVERIFY(copied.contains(isError ? QStringLiteral("Bitmap ist ungültig.")
                                    : QStringLiteral("Keine gültige Auflösung!")));
}

void WindowTest::detailsAreShownWholeAndScrollable() {
    QStringList lines;
    lines << QString::fromUtf8("avs2pipemod endete mit dem Rückgabewert 1.");
    // Forty long lines after the German one: too many for a small details field to show together,
    // and too long for a box of ordinary width.
    for (int i = 0; i < 40; ++i)
        lines << QStringLiteral("Script error: there is no function named \"nnedi3_rpow2\" "
                                "(line %1, column 5 of the script that was run)")
                     .arg(i);
    QString shownText, shownDetails;
    // The starting values are the opposite of what is expected. If the box has no text field for
    // the details, they stay as they are and the checks below fail.
    QTextEdit::LineWrapMode wrap = QTextEdit::WidgetWidth;
    Qt::ScrollBarPolicy scrolling = Qt::ScrollBarAlwaysOff;
    QSize room;
    int widest = 0, lineSpacing = 0, screenWidth = 0;
    // Only looked at here, and closed at once: a failed check must not leave the box open.
    QTimer::singleShot(0, this, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr)
            return;
        shownText = box->text();
        shownDetails = box->detailedText();
        if (auto* details = box->findChild<QTextEdit*>()) {
            wrap = details->lineWrapMode();
            scrolling = details->verticalScrollBarPolicy();
            room = details->minimumSize();
            lineSpacing = details->fontMetrics().lineSpacing();
            // Measured in the font of the details field itself, as another font would give other
            // widths.
            for (const QString& line : lines)
                widest = std::max(widest, details->fontMetrics().horizontalAdvance(line));
        }
        // The available area leaves out panels, and the box's own screen is asked, since there may
        // be more than one.
        screenWidth = box->screen()->availableGeometry().width();
        QTest::keyClick(box, Qt::Key_Escape);
    });
    QtUserDialogs dialogs;
    dialogs.showErrorReportWithDetails(QStringLiteral("JPEG-Fehler #120."), lines.join(u'\n'));
    QCOMPARE(shownText, QStringLiteral("JPEG-Fehler #120."));
    QCOMPARE(shownDetails, lines.join(u'\n'));
    // Unwrapped: every line reads as one, in a box as wide as the longest one where the
    // screen has the room, and taller than the few lines of a plain box; scrollable beyond.
    QCOMPARE(wrap, QTextEdit::NoWrap);
    // Two thirds of the screen are enough where the longest line is wider than that: on a screen
    // 1366 pixels wide the field need not be wider than 910.
    QVERIFY2(room.width() >= std::min(widest, screenWidth * 2 / 3),
             qPrintable(QStringLiteral("%1 < %2").arg(room.width()).arg(widest)));
    QVERIFY(room.height() >= 8 * lineSpacing);
    QCOMPARE(scrolling, Qt::ScrollBarAsNeeded);
}

void WindowTest::imageViewDrawsPictureWhereItFits_data() {
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QSize>("view");
    QTest::addColumn<QRect>("shown");

    // Never enlarged: a picture smaller than the view keeps its size and lies at (200 - 40) / 2 =
    // 80 and (200 - 20) / 2 = 90. Bigger ones shrink with their proportions kept: 400 x 100
    // becomes 200 x 50 with 75 pixels above, and 4000 x 2000 becomes 300 x 150.
    QTest::newRow("small, centred") << QSize(40, 20) << QSize(200, 200) << QRect(80, 90, 40, 20);
    QTest::newRow("wide, shrunk") << QSize(400, 100) << QSize(200, 200) << QRect(0, 75, 200, 50);
    // Far bigger than the screen, so drawn from the copy made for the screen.
    QTest::newRow("huge, shrunk") << QSize(4000, 2000) << QSize(300, 300) << QRect(0, 75, 300, 150);
}

void WindowTest::imageViewDrawsPictureWhereItFits() {
    QFETCH(QSize, picture);
    QFETCH(QSize, view);
    QFETCH(QRect, shown);
    QImage red(picture, QImage::Format_RGBA8888);
    red.fill(Qt::red);
    ImageView imageView;
    imageView.setPicture(red);
    // Resized after the picture was set, so the place of the picture has to be worked out from the
    // size at the time of drawing.
    imageView.resize(view);
    QImage drawn(view, QImage::Format_RGB32);
    drawn.fill(Qt::black);
    imageView.render(&drawn);
    // Compares with pure red, so the outermost pixels of the picture may not be blended with the
    // background.
    const auto isRed = [&](QPoint p) { return drawn.pixelColor(p) == QColor(Qt::red); };
    QVERIFY(isRed(shown.topLeft()));
    // QRect's bottom right corner is the last pixel inside: for the first row (119, 109), not
    // (120, 110). The checks one pixel further on depend on this.
    QVERIFY(isRed(shown.bottomRight()));
    QVERIFY(isRed(shown.center()));
    // Where the picture touches the edge of the view there is no pixel beyond it to look at, so
    // that side is left out.
    if (shown.top() > 0)
        QVERIFY(!isRed(shown.topLeft() - QPoint(0, 1)));
    if (shown.left() > 0)
        QVERIFY(!isRed(shown.topLeft() - QPoint(1, 0)));
    if (shown.bottom() < view.height() - 1)
        QVERIFY(!isRed(shown.bottomRight() + QPoint(0, 1)));
    if (shown.right() < view.width() - 1)
        QVERIFY(!isRed(shown.bottomRight() + QPoint(1, 0)));
}

void WindowTest::openDialogOffersTheTypeList() {
    auto dialog = createOpenPictureDialog(nullptr);
    const QStringList expected = {
        "Alle (*.png *.jpg *.jpeg *.bmp *.jpg *.jpeg *.gif *.png *.tif *.tiff *.ico *.emf *.wmf "
        "*.webp)",
        "Portable Network Graphics (*.png)",
        "JPEG-Grafikdatei (*.jpg)",
        "JPEG-Grafikdatei (*.jpeg)",
        "Bitmaps (*.bmp)",
        "JPEG-Bilder (*.jpg)",
        "JPEG-Bilder (*.jpeg)",
        "GIF-Bilder (*.gif)",
        "PNG-Bilder (*.png)",
        "TIFF-Grafiken (*.tif)",
        "TIFF-Grafiken (*.tiff)",
        "Symbole (*.ico)",
        "Erweiterte Metadateien (*.emf)",
        "Metadateien (*.wmf)",
        "WebP-Bilder (*.webp)",
    };
    // Compared as a whole, so order and repeated entries count as well: the JPEG and PNG endings
    // each appear under two descriptions.
    QCOMPARE(dialog->nameFilters(), expected);
    QCOMPARE(dialog->selectedNameFilter(), expected.constFirst());
    QCOMPARE(dialog->objectName(), QStringLiteral("OpenPictureDialog1"));
    // The preview is a widget inside the dialog, which is possible only in Qt's own dialog and not
    // in that of the desktop.
    QVERIFY(dialog->testOption(QFileDialog::DontUseNativeDialog));
    QCOMPARE(dialog->fileMode(), QFileDialog::ExistingFile);
    QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptOpen);
    QVERIFY(dialog->filter().testFlag(QDir::Hidden));
    // Without this flag a name such as FOTO.PNG is also matched by *.png.
    QVERIFY(!dialog->filter().testFlag(QDir::CaseSensitive));
    QVERIFY(dialog->findChild<PicturePreview*>());
}

void WindowTest::saveDialogOffersTheFormatsPngFirst() {
    auto dialog = createSavePictureDialog(nullptr);
    QCOMPARE(dialog->objectName(), QStringLiteral("SavePictureDialog1"));
    const QStringList types = {
        "Portable Network Graphics (*.png)", "JPEG-Bild (*.jpg *.jpeg)", "WebP-Bild (*.webp)",
        "WebP-Bild, verlustfrei (*.webp)",   "TIFF-Bild (*.tif *.tiff)",
    };
    QCOMPARE(dialog->nameFilters(), types);
    QCOMPARE(dialog->selectedNameFilter(), types.constFirst());
    QCOMPARE(dialog->defaultSuffix(), QStringLiteral("png"));
    QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
    // The question before a file is replaced stays with the dialog;
    // saveDialogAsksOnlyAboutWhatItMayReplace() tests when it appears.
    QVERIFY(!dialog->testOption(QFileDialog::DontConfirmOverwrite));
    QVERIFY(dialog->filter().testFlag(QDir::Hidden));
    QVERIFY(dialog->findChild<PicturePreview*>());
    // Both WebP types have the same extension, so the file name cannot tell them apart; the chosen
    // type's text has to.
    QVERIFY(!isLosslessWebpType(types[2]));
    QVERIFY(isLosslessWebpType(types[3]));

    // Choosing a type makes it the extension of a name typed without one, and swaps the
    // extension of the name already in the field.
    dialog->setDirectory(dir_.path());
    dialog->selectFile(QStringLiteral("Urlaub_80x60.png"));
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    QVERIFY(name != nullptr);
    // Index in the type list and the extension expected for it, the first where a type has two.
    // The plain WebP type is left out as it shares its extension with index 3. Each step changes
    // the extension, and the last returns to the first type.
    const std::pair<int, const char*> choices[] = {{1, "jpg"}, {3, "webp"}, {4, "tif"}, {0, "png"}};
    for (const auto& [index, suffix] : choices) {
        // The object names are those that Qt gives the parts of its own file dialog. They are
        // looked up and checked, as nothing else in the program defines them.
        auto* typeBox = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        QVERIFY(typeBox != nullptr);
        // What the box sends when the user picks an entry.
        typeBox->setCurrentIndex(index);
        // setCurrentIndex() does not send the activated signals, which Qt keeps for a choice made
        // by the user, so they are sent by hand.
        emit typeBox->activated(index);
        emit typeBox->textActivated(typeBox->itemText(index));
        QCOMPARE(dialog->selectedNameFilter(), types[index]);
        QCOMPARE(dialog->defaultSuffix(), QString::fromLatin1(suffix));
        QCOMPARE(name->text(), QStringLiteral("Urlaub_80x60.") + QString::fromLatin1(suffix));
    }
}

// A result saved in any of the save dialog's types is listed, under the type the open dialog
// starts with, when the user comes to open it again.
void WindowTest::openDialogListsEveryTypeTheWindowSaves() {
    QTemporaryDir folder;
    QStringList saved;
    // Captures the letters after "*."; a type with two endings, such as "*.tif *.tiff", gives two
    // matches.
    static const QRegularExpression pattern(QStringLiteral("\\*\\.(\\w+)"));
    for (const QString& type : savePictureTypeList()) {
        for (const QRegularExpressionMatch& match : pattern.globalMatch(type)) {
            const QString name = QStringLiteral("Ergebnis.") + match.captured(1);
            // The two WebP types name the same ending, so its file is made once.
            if (saved.contains(name))
                continue;
            // The files stay empty: the list goes by names and never needs to read a picture.
            QFile file(folder.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            saved << name;
        }
    }
    // png, jpg, jpeg, webp, tif and tiff. A type added to the save dialog changes this number and,
    // if the open dialog does not know it, fails the comparison at the end.
    QCOMPARE(saved.size(), 6);
    auto dialog = createOpenPictureDialog(nullptr);
    dialog->setDirectory(folder.path());
    dialog->show();
    auto* list = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
    QVERIFY(list);
    const auto listed = [&] {
        QStringList names;
        const QAbstractItemModel* model = list->model();
        // Counts the rows below the list's root, which is the folder shown, and not those of the
        // model as a whole.
        for (int row = 0; row < model->rowCount(list->rootIndex()); ++row)
            names << model->index(row, 0, list->rootIndex()).data().toString();
        names.sort();
        return names;
    };
    saved.sort();
    // The file dialog reads a folder in the background, so the rows appear only after a while;
    // both lists are sorted because the order on the screen does not matter.
    QTRY_COMPARE(listed(), saved);
}

void WindowTest::previewShowsSizeOrNone() {
    const QString picture = dir_.filePath(QStringLiteral("preview.png"));
    QImage image(640, 480, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QVERIFY(image.save(picture));
    const QString broken = dir_.filePath(QStringLiteral("broken.png"));
    QFile file(broken);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("not a picture");
    file.close();

    auto dialog = createOpenPictureDialog(nullptr);
    auto* preview = dialog->findChild<PicturePreview*>();
    QCOMPARE(preview->sizeLabel()->text(), QStringLiteral("Bild:"));
    QVERIFY(!preview->previewButton()->isEnabled());
    QCOMPARE(preview->previewButton()->text(), QStringLiteral("Vorschau"));

    // The signal is sent by hand, as the dialog does when another entry is selected; the dialog
    // need not be shown for this.
    emit dialog->currentChanged(picture);
    QCOMPARE(preview->sizeLabel()->text(), QStringLiteral(" (640x480)"));
    QVERIFY(preview->previewButton()->isEnabled());
    QCOMPARE(preview->view()->picture().size(), QSize(640, 480));

    // "Vorschau" opens the picture in a larger window.
    QSize shownLarge;
    // Set before the click, because the click returns only once the modal window is closed. The
    // timer reads the picture's size in that window and closes it.
    QTimer::singleShot(0, this, [&] {
        auto* window = QApplication::activeModalWidget();
        QVERIFY(window);
        if (auto* large = window->findChild<ImageView*>())
            shownLarge = large->picture().size();
        window->close();
    });
    preview->previewButton()->click();
    QCOMPARE(shownLarge, QSize(640, 480));

    // A file that is no picture, a folder and a name that does not exist. The first follows a
    // picture that was shown, so its size, the view and the button must all be set back.
    for (const QString& none : {broken, dir_.path(), dir_.filePath(QStringLiteral("gone.png"))}) {
        emit dialog->currentChanged(none);
        QCOMPARE(preview->sizeLabel()->text(), QStringLiteral("Bild:"));
        QVERIFY(preview->view()->picture().isNull());
        QVERIFY(!preview->previewButton()->isEnabled());
    }
}

// Size, type and date read whole, for a picture and for a folder, in German as the window
// shows them, also where Qt's file dialog has no column widths of its own stored yet.
void WindowTest::fileListColumnsHoldTheirTexts() {
    QVERIFY(installGermanQtTranslations(*QCoreApplication::instance()));
    QSettings(QSettings::UserScope, QStringLiteral("QtProject"))
        .remove(QStringLiteral("FileDialog"));
    QTemporaryDir folder;
    QFile file(folder.filePath(QStringLiteral("Garten.png")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // 175 x 1024 + 300 = 179500 bytes, a little over 175 KiB and no round number, so that the size
    // column gets a text of realistic length.
    file.write(QByteArray(175 * 1024 + 300, 'x'));
    file.close();
    QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("Urlaub")));
    // Both functions have the same signature, so the loop can call either through a pointer and
    // put both dialogs to the same test.
    for (auto create : {&createOpenPictureDialog, &createSavePictureDialog}) {
        auto dialog = create(nullptr);
        dialog->setDirectory(folder.path());
        dialog->show();
        auto* list = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
        QVERIFY(list);
        QAbstractItemModel* model = list->model();
        // The folder is read in the background; the columns are looked at only when the picture
        // and the subfolder are both listed.
        QTRY_VERIFY(model->rowCount(list->rootIndex()) == 2);
        int texts = 0;
        for (int row = 0; row < 2; ++row) {
            // Column 0 is the name, which can be of any length and is not required to fit.
            for (int column : {1, 2, 3}) {
                const QString text = model->index(row, column, list->rootIndex()).data().toString();
                if (text.isEmpty())
                    continue;
                // Counted so that a list without texts cannot pass unnoticed: three for the
                // picture and two for the folder make five.
                ++texts;
                qInfo() << text << list->header()->sectionSize(column);
                const int needed = list->fontMetrics().horizontalAdvance(text);
                // Strictly wider than the text, since a column of exactly its width leaves no room
                // for the cell's margins.
                QVERIFY2(list->header()->sectionSize(column) > needed,
                         qPrintable(QStringLiteral("%1: %2 <= %3")
                                        .arg(text)
                                        .arg(list->header()->sectionSize(column))
                                        .arg(needed)));
            }
        }
        // The folder has no size; everything else is there.
        QCOMPARE(texts, 5);
        dialog->hide();
    }
}

void WindowTest::openDialogStartsInTheFolderItIsGiven() {
    QTemporaryDir folder;
    QString shownFolder;
    // Runs inside the dialog's own event loop. It notes the folder before it rejects the dialog,
    // and the rejection is what makes chooseSourcePicture() return without a file.
    QTimer::singleShot(0, this, [&] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            shownFolder = dialog->directory().absolutePath();
            dialog->reject();
        }
    });
    QtUserDialogs dialogs;
    QCOMPARE(dialogs.chooseSourcePicture(nullptr, folder.path()), std::nullopt);
    // Both sides are made absolute paths by QDir, so that they are written in the same way.
    QCOMPARE(shownFolder, QDir(folder.path()).absolutePath());
}

void WindowTest::saveDialogAsksOnlyAboutWhatItMayReplace_data() {
    QTest::addColumn<QString>("name");
    // The rows cast their values to mode_t because QTest requires the type of a value to match its
    // column exactly.
    QTest::addColumn<mode_t>("type");
    QTest::addColumn<bool>("asked");

    QTest::newRow("picture that exists") << "Bild.png" << mode_t(S_IFREG) << true;
    QTest::newRow("FIFO") << "Rohr.png" << mode_t(S_IFIFO) << false;
    QTest::newRow("socket") << "Sockel.png" << mode_t(S_IFSOCK) << false;
}

// Qt's dialog asks before it lets an existing name be replaced; for a FIFO or a socket, which
// the save refuses to replace, that question came first and the refusal after a "Ja". Such a
// name is taken unasked, for the save to refuse with its reason.
void WindowTest::saveDialogAsksOnlyAboutWhatItMayReplace() {
    QFETCH(QString, name);
    QFETCH(mode_t, type);
    QFETCH(bool, asked);
    QTemporaryDir folder;
    const QString file = QDir(folder.path()).absoluteFilePath(name);
    // The type bits decide what is created: a regular file, a FIFO or a socket, readable and
    // writable by the owner. None of these three needs special rights, and the device number is
    // not used for them.
    QCOMPARE(::mknod(QFile::encodeName(file).constData(), type | 0600, 0), 0);

    bool questionSeen = false;
    bool typed = false;
    QTimer answerer;
    // A repeating timer, because it is not known beforehand how many windows will come up. Each
    // tick acts on the modal window in front at that moment.
    connect(&answerer, &QTimer::timeout, this, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        // Looked for first, since the question opens over the file dialog. Answered with "Nein",
        // it leaves the dialog open, and a later tick rejects that.
        if (auto* question = qobject_cast<QMessageBox*>(modal)) {
            questionSeen = true;
            question->button(QMessageBox::No)->click();
        } else if (auto* dialog = qobject_cast<QFileDialog*>(modal); dialog && !typed) {
            // Lets the name be entered once only; with the flag set, a file dialog still in front
            // on a later tick is cancelled instead of filled in again.
            typed = true;
            dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(name);
            // Later, as the Return key would: the question runs its own event loop.
            QMetaObject::invokeMethod(dialog, &QDialog::accept, Qt::QueuedConnection);
        } else if (dialog) {
            dialog->reject(); // still open after "Nein"
        }
    });
    answerer.start(10);
    QtUserDialogs dialogs;
    // The suggested name x.png does not exist in the folder and is overwritten by the timer, so a
    // question can only be about the name under test.
    const auto target =
        dialogs.chooseSaveFile(nullptr, QDir(folder.path()).filePath(QStringLiteral("x.png")));
    answerer.stop();
    QCOMPARE(questionSeen, asked);
    if (!asked) {
        // A name taken without a question must come back as the full path, so that the save gets
        // it and can refuse it.
        QVERIFY(target.has_value());
        QCOMPARE(target->file, file);
    }
}

// Makes the application object and runs the private slots in the order of their declaration,
// initTestCase() before the others.
QTEST_MAIN(WindowTest)
#include "test_ui_window.moc"
