#include "ResultTabs.h"

#include "ImageView.h"
#include "PictureLoading.h"
#include "UserDialogs.h"
#include "skalora/imageio.h"

#include <QTabWidget>
#include <QVBoxLayout>
#include <filesystem>
#include <utility>

namespace skalora::ui {
namespace {

QImage pictureForSaving(const QImage& picture) {
    return picture.format() == QImage::Format_RGBA8888
               ? picture
               : picture.convertToFormat(QImage::Format_RGBA8888);
}

} // namespace

// Holds back the front-page report for its lifetime.
class ResultTabs::SuspendedPageReport {
public:
    explicit SuspendedPageReport(ResultTabs& tabs)
        : tabs_(tabs), before_(std::exchange(tabs.reportSuspended_, true)) {}
    ~SuspendedPageReport() { tabs_.reportSuspended_ = before_; }
    SuspendedPageReport(const SuspendedPageReport&) = delete;
    SuspendedPageReport& operator=(const SuspendedPageReport&) = delete;

private:
    ResultTabs& tabs_;
    bool before_;
};

ResultTabs::ResultTabs(QTabWidget& pages, UserDialogs& dialogs, QObject* parent)
    : QObject(parent), pages_(pages), dialogs_(dialogs) {
    connect(&pages_, &QTabWidget::currentChanged, this, [this] {
        if (!reportSuspended_)
            emit frontPageChanged();
    });
}

void ResultTabs::setActivePage(int index) {
    SuspendedPageReport suspended(*this);
    pages_.setCurrentIndex(index);
}

ImageView* ResultTabs::frontResultView() const {
    if (pages_.currentIndex() <= 0)
        return nullptr;
    return pages_.currentWidget()->findChild<ImageView*>();
}

void ResultTabs::addResultTab(const QString& file) {
    // Decoding first: a result that cannot be shown must not leave an empty tab behind.
    QImage picture = loadPicture(file);

    auto* sheet = new QWidget;
    sheet->setObjectName(QStringLiteral("ResultTab"));
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* view = new ImageView(sheet);
    view->setPicture(std::move(picture));
    layout->addWidget(view);

    {
        SuspendedPageReport suspended(*this);
        const int index = pages_.addTab(sheet, QString());
        pages_.setTabText(index, QStringLiteral("Neu") + QString::number(pages_.count() - 1));
        pages_.setCurrentIndex(index);
    }

    std::error_code ignored;
    std::filesystem::remove(file.toStdString(), ignored);
}

void ResultTabs::closeFrontResult() {
    const int index = pages_.currentIndex();
    if (index <= 0)
        return;
    {
        SuspendedPageReport suspended(*this);
        QWidget* sheet = pages_.widget(index);
        pages_.removeTab(index);
        delete sheet;
        pages_.setCurrentIndex(index - 1);
    }
    emit frontPageChanged();
}

void ResultTabs::saveFrontResult(QWidget* dialogParent) {
    auto* view = pages_.currentWidget() ? pages_.currentWidget()->findChild<ImageView*>() : nullptr;
    if (view == nullptr || view->picture().isNull())
        return;
    const auto file = dialogs_.chooseSaveFile(dialogParent);
    if (!file)
        return;
    // PNG data whatever extension the chosen name has.
    const QImage picture = pictureForSaving(view->picture());
    imageio::writePng(file->toStdString(), picture.width(), picture.height(), picture.constBits(),
                      picture.bytesPerLine(), imageio::ChannelOrder::Rgba);
}

} // namespace skalora::ui
