#include "TForm1.h"

#include "Calculation.h"
#include "LabeledEdit.h"
#include "PictureDropAndPaste.h"
#include "PictureLevels.h"
#include "ProgressStrip.h"
#include "ResultTabs.h"
#include "TargetSize.h"
#include "WindowFit.h"
#include "WrappingButton.h"
#include "ZoomControls.h"
#include "job/NativeNames.h"
#include "job/UpscalingJob.h"
#include "skalora/PictureMetadata.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <cmath>

namespace skalora::ui {
namespace {

constexpr int designedWidth = 1017;
constexpr int designedHeight = 665;
constexpr int topBarHeight = 65;
constexpr int settingsPanelWidth = 217;
constexpr int maxTypedSizeCharacters = 5;
constexpr int progressStripGap = 8;
// The settings panel as designed: its margins, the gaps between its group boxes and "Berechnung
// starten"'s height, and the shortest panel that holds them with the progress strip of a
// running job between "Schärfefilter" and "Berechnung starten".
constexpr int panelTopMargin = 16;
constexpr int panelBottomMargin = 600 - 585;
constexpr int groupBoxGap = 6;
constexpr int startButtonHeight = 65;
// "Ziel-Auflösung" (125 high) and the two level lists' boxes (57 each), the same gap above the
// strip, the strip, and "Berechnung starten".
constexpr int designedPanelFloor = panelTopMargin + 125 + groupBoxGap + 57 + groupBoxGap + 57 +
                                   groupBoxGap + ProgressStrip::stripHeight + progressStripGap +
                                   startButtonHeight + panelBottomMargin;
static_assert(designedPanelFloor == 428);
// How much of that a shorter panel gives up, in this order, so that the window fits a short
// screen (at 150 % a 1366 x 768 screen with a panel) with nothing covered: half of each margin
// and gap, then part of "Berechnung starten"'s height, which still holds its two lines.
struct PanelSlack {
    int topMargin = panelTopMargin / 2;
    int firstGap = groupBoxGap / 2;
    int secondGap = groupBoxGap / 2;
    int stripGap = progressStripGap / 2;
    int bottomMargin = panelBottomMargin / 2;
    int startButton = 13;
    constexpr int total() const {
        return topMargin + firstGap + secondGap + stripGap + bottomMargin + startButton;
    }
};
// The smallest client area that still holds every control uncovered: the sizes of a big
// picture beside the path field, the zoom controls beside two tabs, and the settings panel
// with all of its slack given up.
constexpr QSize smallestClientSize(800, topBarHeight + designedPanelFloor - PanelSlack{}.total());

// The position in this list is the level that Button2Click() hands to the calculation, 0 for
// "Deaktiviert" and 5 for "5 (Normal)", so entries cannot be reordered or inserted without
// changing what a choice means.
const char* const levelEntries[] = {
    "Deaktiviert", "1 (sehr gering)", "2", "3 (gering)",    "4", "5 (Normal)",
    "6",           "7 (hoch)",        "8", "9 (sehr hoch)",
};

// Tahoma is rarely installed on Linux; a condensed sans in its place keeps captions within
// the widths the window was laid out for.
QFont tahoma(int pixelSize, bool bold = false) {
    // Looked up once, on the first call, which has to come after the application object exists
    // because the font database needs it.
    static const bool installed = QFontDatabase::hasFamily(QStringLiteral("Tahoma"));
    QFont font;
    font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans")});
    if (!installed)
        font.setStretch(QFont::SemiCondensed);
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

// The parent goes last in the constructor call, after any extra arguments, as Qt's (text, parent)
// constructors expect. It owns the new widget, and the geometry is relative to it.
template <typename Widget, typename... Args>
Widget* named(const char* name, QWidget* parent, QRect geometry, Args&&... args) {
    auto* widget = new Widget(std::forward<Args>(args)..., parent);
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(geometry);
    return widget;
}

QFrame* panel(const char* name, QWidget* parent, QRect geometry) {
    auto* frame = named<QFrame>(name, parent, geometry);
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setFrameShadow(QFrame::Raised);
    return frame;
}

QComboBox* levelList(const char* name, QGroupBox* parent) {
    auto* list = named<QComboBox>(name, parent, QRect(15, 24, 154, 21));
    for (const char* entry : levelEntries)
        list->addItem(QString::fromUtf8(entry));
    // Set before connectHandlers() runs, like the other starting values. The box's title becomes
    // the list's accessible name, so the box must have its title by now.
    list->setCurrentIndex(0);
    list->setMaxVisibleItems(std::size(levelEntries));
    list->setAccessibleName(parent->title());
    return list;
}

QPushButton* multiplierButton(const char* name, QGroupBox* parent, int left, int factor) {
    auto* button = named<QPushButton>(name, parent, QRect(left, 19, 35, 22),
                                      QStringLiteral("x%1").arg(factor));
    // Button5Click() serves all four multiplier buttons and reads its factor from this property,
    // not from the caption.
    button->setProperty("tag", factor);
    return button;
}

} // namespace

// Detaches both size fields' change handler for its lifetime, so that a field set from
// within the handler does not start another round.
class TForm1::SuspendedSizeHandlers {
public:
    // Remembers the earlier state instead of simply clearing the flag at the end, so an inner
    // guard leaves the handlers suspended for the outer one.
    explicit SuspendedSizeHandlers(TForm1& form)
        : form_(form), before_(std::exchange(form.sizeHandlersSuspended_, true)) {}
    ~SuspendedSizeHandlers() { form_.sizeHandlersSuspended_ = before_; }
    SuspendedSizeHandlers(const SuspendedSizeHandlers&) = delete;
    SuspendedSizeHandlers& operator=(const SuspendedSizeHandlers&) = delete;

private:
    TForm1& form_;
    bool before_;
};

TForm1::TForm1(std::unique_ptr<UserDialogs> dialogs, QWidget* parent)
    : QWidget(parent), dialogs_(std::move(dialogs)) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Skalora 1.04 (by Orkvist)"));
    setFont(tahoma(11));
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);
    resize(designedWidth, designedHeight);
    setMinimumSize(designedWidth, designedHeight);

    // The order matters: the fonts and the tab order need the finished controls, and connecting
    // after that keeps the starting values, such as the ticked ratio box, from raising handlers.
    // alignControls() is called directly because a hidden window gets its resize event only when
    // it is shown.
    createControls();
    giveEveryControlTheFormFont();
    setTabOrder();
    connectHandlers();
    alignControls();
}

// The members, dialogs_ among them, are gone before the base class deletes the child objects.
// ResultTabs and Calculation were both handed *dialogs_, so their destructors must not show or ask
// anything through it.
TForm1::~TForm1() = default;

void TForm1::createControls() {
    createTopBar();
    createSettingsPanel();
    createPages();

    // Created after the page control so that they lie on top of its page area.
    Button3 = named<QPushButton>("Button3", this, QRect(960, 112, 33, 25), QStringLiteral("X"));
    Button4 =
        named<QPushButton>("Button4", this, QRect(872, 112, 75, 25), QStringLiteral("Speichern"));
    Button3->setAccessibleName(QStringLiteral("Ergebnis schließen"));
    Button3->hide();
    Button4->hide();
    dropAndPaste_ = new PictureDropAndPaste(*this);
    sourceLoading_ = new SourceLoading(this);
}

void TForm1::createTopBar() {
    Panel1 = panel("Panel1", this, QRect(0, 0, designedWidth, topBarHeight));
    Label1 = named<QLabel>("Label1", Panel1, QRect(568, 26, 145, 13));
    setSourceResolutionText(QStringLiteral("Auflösung (Original): 0x0 Pixel"));
    Label2 = named<QLabel>("Label2", Panel1, QRect(568, 44, 0, 13));
    Label2->hide();
    Button1 =
        named<QPushButton>("Button1", Panel1, QRect(16, 21, 75, 25), QStringLiteral("Bild Laden"));
    LabeledEdit1 = named<LabeledEdit>("LabeledEdit1", Panel1, QRect(120, 23, 426, 21));
    LabeledEdit1->setReadOnly(true);
    LabeledEdit1->setLabelCaption(QStringLiteral(" "));
    LabeledEdit1->setFixedLabelWidth(3);
    LabeledEdit1->editLabel()->setObjectName(QStringLiteral("LabeledEdit1Label"));
    // Its own name: a screen reader announced it as the button beside it.
    LabeledEdit1->setAccessibleName(QStringLiteral("Pfad des geladenen Bildes"));
    SaveStatus1 = named<QLabel>("SaveStatus1", Panel1, QRect(120, 47, 426, 14));
    SaveStatus1->hide();
    Notice1 = named<QLabel>("Notice1", Panel1, QRect(120, 47, 426, 14));
    Notice1->setAccessibleName(QStringLiteral("Hinweis"));
    Notice1->hide();
    noticeTimer_ = new QTimer(this);
    noticeTimer_->setSingleShot(true);
    noticeTimer_->setInterval(std::chrono::seconds(8));
    connect(noticeTimer_, &QTimer::timeout, Notice1, &QWidget::hide);
}

void TForm1::createSettingsPanel() {
    Panel2 = panel("Panel2", this, QRect(0, topBarHeight, settingsPanelWidth, 600));
    // Hidden until loadSourcePicture() has a picture. The event filter is installed after this
    // call because hiding sends HideToParent, and the filter would then run alignControls() on
    // controls that have not been created yet.
    Panel2->hide();
    Panel2->installEventFilter(this);

    GroupBox1 = named<QGroupBox>("GroupBox1", Panel2, QRect(16, 16, 185, 125),
                                 QStringLiteral("Ziel-Auflösung"));
    CheckBox1 = named<QCheckBox>("CheckBox1", GroupBox1, QRect(15, 95, 177, 17),
                                 QStringLiteral("Seitenverhältnis beibehalten"));
    CheckBox1->setChecked(true);
    LabeledEdit2 = named<LabeledEdit>("LabeledEdit2", GroupBox1, QRect(15, 68, 75, 21));
    LabeledEdit2->setLabelCaption(QStringLiteral("Breite (Pixel)"));
    LabeledEdit3 = named<LabeledEdit>("LabeledEdit3", GroupBox1, QRect(96, 68, 75, 21));
    LabeledEdit3->setLabelCaption(QStringLiteral("Höhe (Pixel)"));
    for (LabeledEdit* field : {LabeledEdit2, LabeledEdit3}) {
        field->setTypingLimit(maxTypedSizeCharacters, true);
        field->setAccessibleDescription(GroupBox1->title());
    }
    LabeledEdit2->editLabel()->setObjectName(QStringLiteral("LabeledEdit2Label"));
    LabeledEdit3->editLabel()->setObjectName(QStringLiteral("LabeledEdit3Label"));
    Button5 = multiplierButton("Button5", GroupBox1, 15, 2);
    Button6 = multiplierButton("Button6", GroupBox1, 56, 4);
    Button7 = multiplierButton("Button7", GroupBox1, 96, 8);
    Button8 = multiplierButton("Button8", GroupBox1, 136, 16);

    Button2 = named<WrappingButton>("Button2", Panel2, QRect(16, 520, 185, 65),
                                    QStringLiteral("Berechnung starten"));
    Button2->setFont(tahoma(19, true));
    Progress1 = new ProgressStrip(Panel2);
    // Sits directly above Button2: 520 - 8 - 67 puts its top at 445. alignControls() repeats the
    // sum with the button's current place.
    Progress1->move(16, 520 - progressStripGap - ProgressStrip::stripHeight);

    GroupBox8 = named<QGroupBox>("GroupBox8", Panel2, QRect(16, 147, 185, 57),
                                 QStringLiteral("Anti-Rauschfilter"));
    ComboBox2 = levelList("ComboBox2", GroupBox8);
    GroupBox9 = named<QGroupBox>("GroupBox9", Panel2, QRect(16, 210, 185, 57),
                                 QStringLiteral("Schärfefilter"));
    ComboBox3 = levelList("ComboBox3", GroupBox9);
}

void TForm1::createPages() {
    PageControl1 =
        named<QTabWidget>("PageControl1", this, QRect(settingsPanelWidth, topBarHeight, 800, 600));
    PageControl1->setDocumentMode(true);
    TabSheet1 = new QWidget;
    TabSheet1->setObjectName(QStringLiteral("TabSheet1"));
    PageControl1->addTab(TabSheet1, QStringLiteral("Original"));
    Image1 = new ZoomableView(TabSheet1);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setAccessibleName(QStringLiteral("Original"));
    // What a new user can do with the empty page.
    Image1->setPlaceholderText(QStringLiteral("Ein Bild hierher ziehen,\nmit Strg+V einfügen\n"
                                              "oder mit „Bild Laden“ öffnen."));
    auto* fill = new QVBoxLayout(TabSheet1);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->addWidget(Image1);
    PageControl1->setCurrentWidget(TabSheet1);
    Zoom1 = new ZoomControls(*PageControl1);
    PageControl1->setCornerWidget(Zoom1, Qt::TopRightCorner);
    resultTabs_ = new ResultTabs(*PageControl1, *dialogs_, this);
    calculation_ = new Calculation(*resultTabs_, *dialogs_, this);
}

// An application style sheet stops fonts from passing from the form to its controls, so each
// control is given the form's font itself.
void TForm1::giveEveryControlTheFormFont() {
    // Reaches only the controls that exist when the constructor calls it, not the tabs added
    // later. Button2 is left out to keep its larger bold font.
    for (QWidget* control : findChildren<QWidget*>()) {
        if (control != Button2)
            control->setFont(font());
    }
}

void TForm1::setTabOrder() {
    const QWidget* chain[] = {
        Button1, LabeledEdit1, CheckBox1, LabeledEdit2, LabeledEdit3,
        Button5, Button6,      Button7,   Button8,      Progress1->cancelButton(),
        Button2, ComboBox2,    ComboBox3, PageControl1, Button3,
        Button4};
    // Links neighbours pair by pair, so 16 entries take 15 calls. The qualified name is needed
    // because this class's own setTabOrder() hides the static one of QWidget.
    for (std::size_t i = 1; i < std::size(chain); ++i)
        QWidget::setTabOrder(const_cast<QWidget*>(chain[i - 1]), const_cast<QWidget*>(chain[i]));
}

void TForm1::connectHandlers() {
    connect(Button1, &QPushButton::clicked, this,
            [this] { guarded([this] { Button1Click(Button1); }); });
    for (LabeledEdit* field : {LabeledEdit2, LabeledEdit3}) {
        connect(field, &QLineEdit::textChanged, this, [this, field] {
            if (!sizeHandlersSuspended_)
                guarded([this, field] { LabeledEdit2Change(field); });
        });
    }
    // Any change of the box raises its handler, also one made from code.
    connect(CheckBox1, &QCheckBox::toggled, this,
            [this] { guarded([this] { CheckBox1Click(CheckBox1); }); });
    for (QPushButton* multiplier : {Button5, Button6, Button7, Button8}) {
        connect(multiplier, &QPushButton::clicked, this,
                [this, multiplier] { guarded([this, multiplier] { Button5Click(multiplier); }); });
    }
    connect(Button2, &QPushButton::clicked, this,
            [this] { guarded([this] { Button2Click(Button2); }); });
    connect(Button3, &QPushButton::clicked, this,
            [this] { guarded([this] { Button3Click(Button3); }); });
    connect(Button4, &QPushButton::clicked, this,
            [this] { guarded([this] { Button4Click(Button4); }); });
    connect(resultTabs_, &ResultTabs::frontPageChanged, this,
            [this] { guarded([this] { PageControl1Change(PageControl1); }); });
    connect(resultTabs_, &ResultTabs::savesRunningChanged, this, &TForm1::showSaveStatus);
    connect(resultTabs_, &ResultTabs::saveEnded, this, &TForm1::closeOnceSavesEnded);
    connect(calculation_, &Calculation::busyChanged, Button2,
            [this](bool busy) { Button2->setEnabled(!busy); });
    connect(calculation_, &Calculation::busyChanged, Progress1, [this](bool busy) {
        if (busy)
            Progress1->begin();
        else
            Progress1->end();
    });
    connect(calculation_, &Calculation::progressed, Progress1, &ProgressStrip::setProgress);
    connect(Progress1, &ProgressStrip::cancelRequested, calculation_, &Calculation::cancel);
    connect(calculation_, &Calculation::ended, this, [this] { PageControl1Change(nullptr); });
    connect(calculation_, &Calculation::closingMayGoOn, this, &QWidget::close,
            Qt::QueuedConnection);
    connect(dropAndPaste_, &PictureDropAndPaste::pictureArrived, this,
            [this](const QString& file, const QString& shownAs) {
                guarded([&] { loadSourcePicture(file, shownAs); });
            });
    connect(sourceLoading_, &SourceLoading::loaded, this,
            [this](const QString& file, const QString& shownAs,
                   std::shared_ptr<PictureLevels> picture) {
                guarded([&] { showSourcePicture(file, shownAs, std::move(picture)); });
            });
    connect(sourceLoading_, &SourceLoading::failed, this,
            [this](std::exception_ptr error) { guarded([&] { std::rethrow_exception(error); }); });
    connect(sourceLoading_, &SourceLoading::loadingChanged, this, &TForm1::updateBusyCursor);
    connect(dropAndPaste_, &PictureDropAndPaste::notice, this, &TForm1::showNotice);
    connect(new QShortcut(QKeySequence::Paste, this), &QShortcut::activated, this,
            [this] { guarded([this] { dropAndPaste_->paste(); }); });
    // The buttons' own keys act only while the button can be clicked.
    Button1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    Button2->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return));
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Enter), this), &QShortcut::activated,
            Button2, [this] {
                if (Button2->isVisible() && Button2->isEnabled())
                    Button2->animateClick();
            });
    Button3->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
    Button4->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
}

// Panel1 is aligned to the top, Panel2 to the left (taking room only while visible), the
// page control fills the rest; Button2 keeps its distance to the panel's bottom and "X" and
// "Speichern" theirs to the window's right edge.
void TForm1::alignControls() {
    const int clientWidth = width();
    const int clientHeight = height();
    const int belowTopBar = std::max(0, clientHeight - topBarHeight);
    Panel1->setGeometry(0, 0, clientWidth, topBarHeight);
    Panel2->setGeometry(0, topBarHeight, settingsPanelWidth, belowTopBar);
    alignSettingsPanel();
    const int pagesLeft = Panel2->isHidden() ? 0 : settingsPanelWidth;
    PageControl1->setGeometry(pagesLeft, topBarHeight, std::max(0, clientWidth - pagesLeft),
                              belowTopBar);
    Button3->move(clientWidth - (designedWidth - 960), 112);
    Button4->move(clientWidth - (designedWidth - 872), 112);
}

// Button2 keeps its distance to the panel's bottom and the progress strip its distance above
// Button2. A panel shorter than its designed floor gives up as much of its slack as it is short,
// so that the strip still lies between "Schärfefilter" and "Berechnung starten".
void TForm1::alignSettingsPanel() {
    const PanelSlack slack;
    int shortBy = std::clamp(designedPanelFloor - Panel2->height(), 0, slack.total());
    const auto giveUp = [&shortBy](int most) {
        const int given = std::min(shortBy, most);
        shortBy -= given;
        return given;
    };
    const int top = panelTopMargin - giveUp(slack.topMargin);
    const int firstGap = groupBoxGap - giveUp(slack.firstGap);
    const int secondGap = groupBoxGap - giveUp(slack.secondGap);
    const int stripGap = progressStripGap - giveUp(slack.stripGap);
    const int bottom = panelBottomMargin - giveUp(slack.bottomMargin);
    const int buttonHeight = startButtonHeight - giveUp(slack.startButton);
    GroupBox1->move(16, top);
    GroupBox8->move(16, GroupBox1->geometry().bottom() + 1 + firstGap);
    GroupBox9->move(16, GroupBox8->geometry().bottom() + 1 + secondGap);
    Button2->setGeometry(16, Panel2->height() - bottom - buttonHeight, Button2->width(),
                         buttonHeight);
    Progress1->move(16, Button2->y() - stripGap - ProgressStrip::stripHeight);
}

void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (QWindow* window = windowHandle()) {
        connect(window, &QWindow::screenChanged, this, &TForm1::fitToScreen, Qt::UniqueConnection);
    }
    fitToScreen();
}

// At 125 % or 150 % the designed size is taller than a 1366 x 768 laptop's screen, so the
// window fits the screen's available area, less its frame, instead.
void TForm1::fitToScreen() {
    const QScreen* shownOn = screen();
    if (shownOn == nullptr)
        return;
    const QSize frame = frameGeometry().size() - geometry().size();
    fittedFrame_ = frame;
    // Qt rounds the available area to whole window pixels; at a scaling that is not whole
    // (125 %, 150 %) that can be up to half a window pixel more than the screen has, which
    // would put the window's last column or row of screen pixels off the screen.
    const qreal ratio = shownOn->devicePixelRatio();
    const int rounding = ratio == std::floor(ratio) ? 0 : 1;
    const QSize room = shownOn->availableGeometry().size() - frame - QSize(rounding, rounding);
    const QSize minimum =
        fittedMinimumSize(QSize(designedWidth, designedHeight), room, smallestClientSize);
    setMinimumSize(minimum);
    // Full screen and maximised sizes are the system's; resizing such a window would end them.
    if (windowState() != Qt::WindowNoState)
        return;
    if (width() > room.width() || height() > room.height())
        resize(size().boundedTo(room).expandedTo(minimum));
    // Moved back where the system placed it partly off the screen; otherwise its placement
    // stays the system's.
    const QRect available = shownOn->availableGeometry();
    const QSize outer = size() + frame;
    if (available.contains(QRect(pos(), outer)))
        return;
    move(std::clamp(
             pos().x(), available.left(),
             std::max(available.left(), available.left() + available.width() - outer.width())),
         std::clamp(
             pos().y(), available.top(),
             std::max(available.top(), available.top() + available.height() - outer.height())));
}

// A window manager frames the window only after it was first shown, and a window leaving full
// screen or maximised gets its frame back: the window arrives here moved, and is fitted again
// with the frame it now has once the window system has placed and sized it.
void TForm1::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    const auto frameChanged = [this] {
        return isVisible() && windowState() == Qt::WindowNoState &&
               frameGeometry().size() - geometry().size() != fittedFrame_;
    };
    if (frameChanged())
        QTimer::singleShot(0, this, [this, frameChanged] {
            if (frameChanged())
                fitToScreen();
        });
}

void TForm1::resizeEvent(QResizeEvent* event) {
    alignControls();
    QWidget::resizeEvent(event);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    // These two events tell that the panel itself was shown or hidden, even while the window is
    // not on screen. The event is still passed on afterwards, so the panel handles it as usual.
    if (watched == Panel2 &&
        (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent))
        alignControls();
    return QWidget::eventFilter(watched, event);
}

void TForm1::setSourceResolutionText(const QString& text) {
    Label1->setText(text);
    // The label's width follows its caption.
    Label1->resize(Label1->fontMetrics().horizontalAdvance(text), Label1->height());
}

// Which file is being written, the name shortened in its middle where the line is too short;
// the tooltip names every file whole.
void TForm1::showSaveStatus() {
    const QStringList& saving = resultTabs_->savesRunning();
    SaveStatus1->setVisible(!saving.isEmpty());
    if (!saving.isEmpty())
        Notice1->hide();
    SaveStatus1->setToolTip(saving.join(u'\n'));
    if (saving.isEmpty())
        return;
    const QString ending = closeWhenSaved_ ? QStringLiteral(" … Danach schließt sich das Fenster.")
                                           : QStringLiteral(" …");
    if (saving.size() > 1) {
        SaveStatus1->setText(QStringLiteral("Speichere %1 Ergebnisse").arg(saving.size()) + ending);
        return;
    }
    const QString before = QStringLiteral("Speichere „");
    const QString after = QStringLiteral("“") + ending;
    const QFontMetrics metrics(SaveStatus1->font());
    const int room = SaveStatus1->width() - metrics.horizontalAdvance(before + after);
    SaveStatus1->setText(
        before +
        metrics.elidedText(QFileInfo(saving.constFirst()).fileName(), Qt::ElideMiddle, room) +
        after);
}

// Were the window to close now, the program would wait for the save unseen, with no window
// left to say why; so the window stays, says so, and closes once the save is done. The busy
// pointer is the window's own rather than the application's: a calculation started meanwhile
// shows its wait cursor above it for as long as it runs, whichever of the two ends first.
void TForm1::putOffClosingUntilSaved() {
    closeWhenSaved_ = true;
    updateBusyCursor();
    showSaveStatus();
}

// The window's own busy pointer while it waits for a save before closing or reads a picture.
void TForm1::updateBusyCursor() {
    if (closeWhenSaved_ || sourceLoading_->isLoading())
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
}

// Closing goes on only when every save has ended, and its failures have been shown; it asks
// as any closing does, so a result whose save failed is not lost unasked.
void TForm1::closeOnceSavesEnded() {
    if (!closeWhenSaved_ || !resultTabs_->savesRunning().isEmpty())
        return;
    closeWhenSaved_ = false;
    updateBusyCursor();
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

// A save's status line, in the same place, says more and stays.
void TForm1::showNotice(const QString& text) {
    if (!SaveStatus1->isHidden())
        return;
    const QFontMetrics metrics(Notice1->font());
    Notice1->setText(metrics.elidedText(text, Qt::ElideRight, Notice1->width()));
    Notice1->setToolTip(text);
    Notice1->show();
    noticeTimer_->start();
}

void TForm1::reportError(const QString& text, const QString& details) {
    if (details.isEmpty())
        dialogs_->showErrorReport(withErrorFullStop(text));
    else
        dialogs_->showErrorReportWithDetails(withErrorFullStop(text), details);
}

void TForm1::closeEvent(QCloseEvent* event) {
    // A running calculation is either cancelled, and the window closes at once, or the window
    // closes when it has finished.
    if (calculation_->isRunning()) {
        if (dialogs_->askYesNo(QStringLiteral("Eine Berechnung läuft noch. Soll sie abgebrochen "
                                              "und das Fenster geschlossen werden?\n\n"
                                              "Bei „Nein“ schließt sich das Fenster, sobald die "
                                              "Berechnung fertig ist."))) {
            calculation_->cancel();
        } else {
            // The event is refused for now. When closingMayGoOn() comes, close() is called again
            // and passes through all the checks below.
            calculation_->putOffClosing();
            event->ignore();
            return;
        }
    }
    // Also reached after a calculation was cancelled. It stands before the question about unsaved
    // results because a tab still being copied counts as unsaved until its copy has succeeded, and
    // asking now would warn about a result that is just being written.
    if (!resultTabs_->savesRunning().isEmpty()) {
        putOffClosingUntilSaved();
        event->ignore();
        return;
    }
    if (resultTabs_->hasUnsavedResults() &&
        !dialogs_->askYesNo(
            QStringLiteral("Es gibt ungespeicherte Ergebnisse. Trotzdem schließen?"))) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

void TForm1::setActivePage(int index) {
    // Raises no frontPageChanged(), so PageControl1Change() does not run and the result buttons
    // and size label stay as they were.
    resultTabs_->setActivePage(index);
}

void TForm1::setProgramDir(const std::string& programDir) {
    calculation_->setProgramDir(programDir);
}

bool TForm1::isCalculating() const {
    return calculation_->isRunning();
}

bool TForm1::isLoadingSource() const {
    return sourceLoading_->isLoading();
}

void TForm1::setReadAtOnceLimits(ReadAtOnceLimits limits) {
    sourceLoading_->setReadAtOnceLimits(limits);
}

double TForm1::sourceAspectRatio() const {
    // Callers take a value not above zero to mean that there is no picture and leave the size
    // fields alone.
    return aspectRatio(Image1->picture().width(), Image1->picture().height());
}

ResultSource TForm1::resultSource() {
    if (LabeledEdit1->text() == PictureDropAndPaste::clipboardCaption()) {
        // The scratch folder goes with the window: a pasted picture's result is offered a
        // home of its own.
        const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
        return {Image1->levels(),
                Image1->zoom(),
                QDir(pictures).exists() ? pictures : QDir::homePath(),
                QStringLiteral("Zwischenablage"),
                QStringLiteral("Zwischenablage"),
                ComboBox2->currentIndex(),
                ComboBox3->currentIndex(),
                nullptr};
    }
    const QFileInfo source(sourcePath_);
    ResultSource result{Image1->levels(),          Image1->zoom(),    source.absolutePath(),
                        source.completeBaseName(), source.fileName(), ComboBox2->currentIndex(),
                        ComboBox3->currentIndex(), sourceMetadata()};
    return result;
}

// Read when the calculation starts, from the picture it enlarges: by the time the result is
// saved the file may have changed or gone.
std::shared_ptr<const imageio::PictureMetadata> TForm1::sourceMetadata() const {
    try {
        return std::make_shared<const imageio::PictureMetadata>(
            imageio::readPictureMetadata(job::nativePath(sourcePath_)));
    } catch (const imageio::PictureError&) {
        // The pixels are what the user came for; a source that cannot be opened again
        // gives its result without metadata.
        return nullptr;
    }
}

void TForm1::openPictureFile(const QString& file) {
    // Resolved at once against the current working folder, so that sourcePath_ still names the
    // same file when a calculation starts later.
    const QString absolute = QFileInfo(file).absoluteFilePath();
    guarded([&] { loadSourcePicture(absolute, absolute); });
}

// The folder of the picture shown, where the next one is most likely found; the home folder
// while none is shown, or a pasted one, whose scratch folder is the program's. Kept nowhere but
// in the path field.
QString TForm1::openDialogFolder() const {
    if (sourcePath_.isEmpty() || LabeledEdit1->text() == PictureDropAndPaste::clipboardCaption())
        return QDir::homePath();
    const QFileInfo shown(sourcePath_);
    return shown.absoluteDir().exists() ? shown.absolutePath() : QDir::homePath();
}

void TForm1::Button1Click(QObject*) {
    if (const auto chosen = dialogs_->chooseSourcePicture(this, openDialogFolder()))
        loadSourcePicture(*chosen, *chosen);
}

void TForm1::loadSourcePicture(const QString& file, const QString& shownAs) {
    sourceLoading_->start(file, shownAs);
}

// The path is taken over only together with its picture: a file that cannot be read must not
// leave the field naming a picture other than the one shown. The picture just loaded is what
// the user wants to see, so "Original" comes to the front.
void TForm1::showSourcePicture(const QString& file, const QString& shownAs,
                               std::shared_ptr<PictureLevels> picture) {
    LabeledEdit1->setText(job::shownName(shownAs));
    sourcePath_ = file;
    std::shared_ptr<PictureLevels> previous = Image1->levels();
    Image1->setLevels(std::move(picture));
    releaseInBackground(std::move(previous));
    setActivePage(0);
    PageControl1Change(nullptr);

    const int width = Image1->picture().width();
    const int height = Image1->picture().height();
    setSourceResolutionText(
        QStringLiteral("Auflösung (Original): %1 x %2 Pixel").arg(width).arg(height));
    if (LabeledEdit2->text().isEmpty() || LabeledEdit3->text().isEmpty()) {
        LabeledEdit2->setText(QString::number(width));
        LabeledEdit3->setText(QString::number(height));
    }
    LabeledEdit2Change(nullptr);
    Panel2->setVisible(true);
}

void TForm1::LabeledEdit2Change(QObject* sender) {
    if (!CheckBox1->isChecked())
        return;
    const double aspect = sourceAspectRatio();
    if (aspect <= 0.0)
        return; // no picture yet, so there is no ratio to keep
    // The edited field must stay as typed: if a width of 100 at a ratio of 3 gave a height of 33,
    // working back from that would turn the 100 into 99.
    SuspendedSizeHandlers suspended(*this);
    if (sender == LabeledEdit2)
        LabeledEdit3->setText(heightTextForWidth(LabeledEdit2->text(), aspect));
    else
        LabeledEdit2->setText(widthTextForHeight(LabeledEdit3->text(), aspect));
}

void TForm1::CheckBox1Click(QObject*) {
    // Unticking leaves both sizes as they are. Ticking starts from the width; a height that
    // changes through this raises LabeledEdit2Change() in turn, which derives the width from it.
    if (!CheckBox1->isChecked())
        return;
    const double aspect = sourceAspectRatio();
    if (aspect <= 0.0)
        return;
    LabeledEdit3->setText(heightTextForWidth(LabeledEdit2->text(), aspect));
}

void TForm1::Button5Click(QObject* sender) {
    const qint64 factor = sender->property("tag").toInt();
    const qint64 width = Image1->picture().width();
    const qint64 height = Image1->picture().height();
    // With the ratio kept, setting the height already makes the handler adjust the width. The
    // width is set last, from the picture's own: 640 x 480 with x4 gives 2560 x 1920.
    LabeledEdit3->setText(QString::number(height * factor));
    LabeledEdit2->setText(QString::number(width * factor));
}

void TForm1::PageControl1Change(QObject*) {
    const bool resultActive = PageControl1->currentIndex() > 0;
    Button3->setVisible(resultActive);
    Button4->setVisible(resultActive);
    // Null while "Original" is in front. The label then keeps its old text but is hidden below.
    const ZoomableView* result = resultTabs_->frontResultView();
    if (result)
        Label2->setText(resultSizeText(result->pictureSize()));
    Label2->resize(Label2->fontMetrics().horizontalAdvance(Label2->text()), Label2->height());
    Label2->setVisible(result != nullptr);
}

void TForm1::Button2Click(QObject*) {
    // Takes sourcePath_ and not the path field, which may show the clipboard caption. The sizes go
    // over as typed, and the result's source is gathered now, so the folder and name suggested for
    // saving belong to this picture even if another one is loaded meanwhile.
    calculation_->start({sourcePath_, LabeledEdit2->text(), LabeledEdit3->text(),
                         ComboBox2->currentIndex(), ComboBox3->currentIndex(),
                         Image1->picture().width(), Image1->picture().height()},
                        resultSource());
}

void TForm1::Button3Click(QObject*) {
    // Ends with frontPageChanged(), which brings the buttons and the size label in line with the
    // page now in front.
    resultTabs_->closeFrontResult();
}

void TForm1::Button4Click(QObject*) {
    // May return while a large file is still being copied on another thread; savesRunningChanged()
    // and saveEnded() then keep the status line and a waiting close up to date.
    resultTabs_->saveFrontResult(this);
}

} // namespace skalora::ui
