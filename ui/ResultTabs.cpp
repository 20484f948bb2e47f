// "Berechnung starten" and the result tabs: running the job, showing, closing and saving
// its results, and ending the program only once a running calculation has finished.
#include "ImageView.h"
#include "LabeledEdit.h"
#include "PictureLoading.h"
#include "TForm1.h"
#include "WrappingButton.h"
#include "job/Toolchain.h"
#include "job/UpscalingJob.h"
#include "skalora/imageio.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <filesystem>

namespace skalora::ui {
namespace {

// The window as the job sees it. Once the user has asked to close the window, a message of
// the job would only keep the program open, so it closes at once by itself: it is not shown.
class FormJobWindow : public job::JobWindow {
public:
    FormJobWindow(TForm1& form, const bool& closeRequested)
        : form_(form), closeRequested_(closeRequested) {}
    void showPlainMessage(const QString& message) override {
        if (!closeRequested_)
            form_.showMessage(message);
    }
    void addResultTab(const QString& resultFile) override { form_.AddResultTab(resultFile); }

private:
    TForm1& form_;
    const bool& closeRequested_;
};

// Marks the window busy for the life of the job and makes it idle again however the job ends,
// so that an unforeseen error never leaves the start button disabled.
class BusyWindow {
public:
    BusyWindow(QWidget* startButton, bool& calculating)
        : startButton_(startButton), calculating_(calculating) {
        calculating_ = true;
        startButton_->setEnabled(false);
        QApplication::setOverrideCursor(Qt::WaitCursor);
        QApplication::processEvents();
    }
    BusyWindow(const BusyWindow&) = delete;
    BusyWindow& operator=(const BusyWindow&) = delete;
    ~BusyWindow() {
        startButton_->setEnabled(true);
        QApplication::restoreOverrideCursor();
        calculating_ = false;
    }

private:
    QWidget* startButton_;
    bool& calculating_;
};

QImage pictureForSaving(const QImage& picture) {
    return picture.format() == QImage::Format_RGBA8888
               ? picture
               : picture.convertToFormat(QImage::Format_RGBA8888);
}

} // namespace

void TForm1::Button2Click(QObject*) {
    {
        BusyWindow busy(Button2, calculating_);
        if (programDir_.empty())
            programDir_ = job::currentProgramDir();
        const job::JobInputs inputs{LabeledEdit1->text(),      LabeledEdit2->text(),
                                    LabeledEdit3->text(),      ComboBox2->currentIndex(),
                                    ComboBox3->currentIndex(), Image1->picture().width(),
                                    Image1->picture().height()};
        FormJobWindow window(*this, closeRequested_);
        try {
            job::runUpscalingJob(programDir_, inputs, window);
        } catch (...) {
            PageControl1Change(nullptr);
            if (closeRequested_)
                QMetaObject::invokeMethod(
                    this, [this] { close(); }, Qt::QueuedConnection);
            throw;
        }
        PageControl1Change(nullptr);
    }
    if (closeRequested_)
        QMetaObject::invokeMethod(
            this, [this] { close(); }, Qt::QueuedConnection);
}

void TForm1::AddResultTab(const QString& file) {
    // Decoding first: a result that cannot be shown must not leave an empty tab behind.
    QImage picture = loadPicture(file);

    auto* sheet = new QWidget;
    sheet->setObjectName(QStringLiteral("ResultTab"));
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* view = new ImageView(sheet);
    view->setPicture(std::move(picture));
    layout->addWidget(view);

    const bool before = std::exchange(pageChangeSuspended_, true);
    const int index = PageControl1->addTab(sheet, QString());
    PageControl1->setTabText(index,
                             QStringLiteral("Neu") + QString::number(PageControl1->count() - 1));
    PageControl1->setCurrentIndex(index);
    pageChangeSuspended_ = before;

    std::error_code ignored;
    std::filesystem::remove(file.toStdString(), ignored);
}

void TForm1::Button3Click(QObject*) {
    const int index = PageControl1->currentIndex();
    if (index <= 0)
        return;
    const bool before = std::exchange(pageChangeSuspended_, true);
    QWidget* sheet = PageControl1->widget(index);
    PageControl1->removeTab(index);
    delete sheet;
    PageControl1->setCurrentIndex(index - 1);
    pageChangeSuspended_ = before;
    PageControl1Change(nullptr);
}

void TForm1::Button4Click(QObject*) {
    auto* view = PageControl1->currentWidget()
                     ? PageControl1->currentWidget()->findChild<ImageView*>()
                     : nullptr;
    if (view == nullptr || view->picture().isNull())
        return;
    const auto file = dialogs().chooseSaveFile(this);
    if (!file)
        return;
    // PNG data whatever extension the chosen name has.
    const QImage picture = pictureForSaving(view->picture());
    imageio::writePng(file->toStdString(), picture.width(), picture.height(), picture.constBits(),
                      picture.bytesPerLine(), imageio::ChannelOrder::Rgba);
}

void TForm1::closeEvent(QCloseEvent* event) {
    // A running calculation is never abandoned: the window closes when it has finished.
    if (calculating_) {
        closeRequested_ = true;
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

} // namespace skalora::ui
