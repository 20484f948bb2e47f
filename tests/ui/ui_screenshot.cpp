// Takes the README's screenshot of the real window: starts like the program (German texts,
// Slate Classico), loads a picture through "Bild Laden" and grabs the window from the X
// server. Run under Xvfb:
//   xvfb-run -s "-screen 0 1280x800x24" build/tests/ui/ui_screenshot docs/screenshot.png
// With --open-dialog it shows the open-picture dialog, with the picture selected, instead;
// with --save-dialog the save dialog with a result's suggested name and its type list open;
// with --at-start the window as it starts, before any picture; with --compare a x4 result
// made by this build's toolchain, at 100 % beside its source in the before/after comparison;
// with --held-space that result while the space bar shows the source in place;
// --compare PICTURE and --held-space PICTURE do that with a picture of one's own (to look at
// its colours, say).
#include "AnsweringDialogs.h"
#include "PictureDialogs.h"
#include "TForm1.h"
#include "Translations.h"
#include "ViewZoom.h"
#include "VisualStyle.h"
#include "WrappingButton.h"
#include "ZoomControls.h"
#include "ZoomableView.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <filesystem>

using namespace skalora::ui;

namespace {

// A small landscape drawn here, so the screenshot needs no picture from elsewhere.
QImage landscape(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, height);
    sky.setColorAt(0, QColor(36, 74, 128));
    sky.setColorAt(0.6, QColor(240, 170, 110));
    painter.fillRect(image.rect(), sky);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 224, 150));
    painter.drawEllipse(QPointF(width * 0.7, height * 0.45), height * 0.09, height * 0.09);
    const QColor hills[] = {QColor(70, 90, 110), QColor(45, 64, 70), QColor(28, 40, 38)};
    for (int layer = 0; layer < 3; ++layer) {
        QPainterPath path;
        const double base = height * (0.55 + 0.13 * layer);
        path.moveTo(0, height);
        path.lineTo(0, base);
        for (int x = 0; x <= width; x += width / 8)
            path.quadTo(x + width / 16.0, base - height * (0.08 + 0.03 * ((x / 7 + layer) % 3)),
                        x + width / 8.0, base);
        path.lineTo(width, height);
        painter.setBrush(hills[layer]);
        painter.drawPath(path);
    }
    return image;
}

int grabOpenDialog(QWidget& form, const QString& picture, const QString& output) {
    auto dialog = createOpenPictureDialog(&form);
    dialog->setDirectory(QFileInfo(picture).absolutePath());
    dialog->selectFile(picture);
    dialog->show();
    if (!QTest::qWaitForWindowExposed(dialog.get()))
        return 1;
    emit dialog->currentChanged(picture);
    QTest::qWait(300);
    const QPixmap shot = dialog->screen()->grabWindow(dialog->winId());
    return shot.save(output) ? 0 : 1;
}

// The whole screen, since the type list opens as a window of its own below the dialog.
int grabSaveDialog(QWidget& form, const QString& picture, const QString& output) {
    auto dialog = createSavePictureDialog(&form);
    dialog->setDirectory(QFileInfo(picture).absolutePath());
    dialog->selectFile(QStringLiteral("Abendlicht_2400x1600.png"));
    dialog->move(40, 40);
    dialog->show();
    if (!QTest::qWaitForWindowExposed(dialog.get()))
        return 1;
    auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
    if (types == nullptr)
        return 1;
    types->showPopup();
    QTest::qWait(300);
    const QPixmap shot = dialog->screen()->grabWindow(0);
    return shot.save(output) ? 0 : 1;
}

// A program folder whose data/ links to this build's toolchain.
QString programFolderWithToolchain(const QTemporaryDir& dir) {
    namespace fs = std::filesystem;
    const fs::path programDir = dir.filePath(QStringLiteral("Skalora")).toStdString();
    fs::create_directories(programDir / "data");
    for (const auto& entry : fs::directory_iterator(SKALORA_BUILD_DATA_DIR)) {
        if (!entry.path().filename().string().starts_with("temp"))
            fs::create_symlink(entry.path(), programDir / "data" / entry.path().filename());
    }
    return QString::fromStdString(programDir.string());
}

// Enlarges the loaded picture x4 and shows the result at 100 % around the sun's rim, the
// source on the left of the split line.
bool showComparison(TForm1& form, const QTemporaryDir& dir) {
    form.setProgramDir(programFolderWithToolchain(dir).toStdString());
    form.Button6->click();
    form.Button2->click();
    while (form.isCalculating())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    if (form.PageControl1->count() != 2)
        return false;
    auto* view = form.PageControl1->widget(1)->findChild<ZoomableView*>();
    const QSize size = view->picture().size();
    view->zoom()->showActualSize(size, view->size());
    const QPointF sunRim(size.width() * 0.70, size.height() * 0.47);
    view->zoom()->panBy(size, view->size(),
                        QPointF(view->width() / 2.0, view->height() / 2.0) -
                            view->zoom()->pictureRect(size, view->size()).topLeft() - sunRim);
    form.Zoom1->compareBox()->click();
    view->zoom()->setSplit(0.5);
    return true;
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    const QByteArray option = argc >= 3 ? QByteArray(argv[2]) : QByteArray();
    const bool openDialog = option == "--open-dialog";
    const bool saveDialog = option == "--save-dialog";
    const bool atStart = option == "--at-start";
    const bool heldSpace = option == "--held-space";
    const bool compare = option == "--compare" || heldSpace;
    if ((argc != 2 && !openDialog && !saveDialog && !atStart && !compare) ||
        argc > (compare ? 4 : 3)) {
        QTextStream(stderr) << "usage: ui_screenshot OUTPUT.png [--open-dialog | --save-dialog | "
                               "--at-start | --compare [PICTURE] | --held-space [PICTURE]]\n";
        return 2;
    }
    installGermanQtTranslations(app);
    QtUserDialogs startupDialogs;
    applyVisualStyle(app, QString::fromLatin1(defaultStyleName), startupDialogs);
    QCoreApplication::setApplicationName(QStringLiteral("Skalora"));

    QTemporaryDir dir;
    const QString picture = argc == 4
                                ? QFileInfo(QString::fromLocal8Bit(argv[3])).absoluteFilePath()
                                : dir.filePath(QStringLiteral("Abendlicht.png"));
    if (argc != 4 && !landscape(compare ? 600 : 1200, compare ? 400 : 800).save(picture))
        return 1;

    auto dialogs = std::make_unique<AnsweringDialogs>();
    dialogs->sourcePictureAnswers << picture;
    AnsweringDialogs* answers = dialogs.get();
    TForm1 form(std::move(dialogs));
    form.move(0, 0);
    form.show();
    if (!QTest::qWaitForWindowExposed(&form))
        return 1;
    if (openDialog)
        return grabOpenDialog(form, picture, QString::fromLocal8Bit(argv[1]));
    if (saveDialog)
        return grabSaveDialog(form, picture, QString::fromLocal8Bit(argv[1]));
    if (!atStart)
        form.Button1->click();
    while (form.isLoadingSource())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    if (compare && !showComparison(form, dir)) {
        QTextStream(stderr) << "no result: " << answers->plainMessages.join(u'\n') << '\n';
        return 1;
    }
    if (heldSpace) {
        auto* view = form.PageControl1->widget(1)->findChild<ZoomableView*>();
        form.Zoom1->compareBox()->click();
        view->setFocus();
        QTest::keyPress(view, Qt::Key_Space);
    }
    if (!answers->errorReports.isEmpty()) {
        QTextStream(stderr) << answers->errorReports.join(u'\n') << '\n';
        return 1;
    }
    QTest::qWait(300);
    const QPixmap shot = form.screen()->grabWindow(form.winId());
    return shot.save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
