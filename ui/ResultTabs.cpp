#include "ResultTabs.h"

#include "PictureLevels.h"
#include "UserDialogs.h"
#include "ZoomableView.h"
#include "skalora/imageio.h"

#include <QDir>
#include <QTabWidget>
#include <QVBoxLayout>
#include <utility>

namespace skalora::ui {
namespace {

// Where each result tab keeps what it was made from and whether it has been saved.
const char* const savedProperty = "resultSaved";
const char* const saveFolderProperty = "resultSaveFolder";
const char* const baseNameProperty = "resultBaseName";

QImage pictureForSaving(const QImage& picture) {
    return picture.format() == QImage::Format_RGBA8888
               ? picture
               : picture.convertToFormat(QImage::Format_RGBA8888);
}

} // namespace

QString resultSizeText(QSize size) {
    return QStringLiteral("Auflösung (Ergebnis): %1 x %2 Pixel")
        .arg(size.width())
        .arg(size.height());
}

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

ZoomableView* ResultTabs::frontResultView() const {
    if (pages_.currentIndex() <= 0)
        return nullptr;
    return pages_.currentWidget()->findChild<ZoomableView*>();
}

void ResultTabs::addResultTab(QImage picture, const ResultSource& source) {
    addResultTab(std::make_shared<PictureLevels>(std::move(picture)), source);
}

void ResultTabs::addResultTab(std::shared_ptr<PictureLevels> picture, const ResultSource& source) {
    auto* sheet = new QWidget;
    sheet->setObjectName(QStringLiteral("ResultTab"));
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    sheet->setProperty(savedProperty, false);
    sheet->setProperty(saveFolderProperty, source.saveFolder);
    sheet->setProperty(baseNameProperty, source.baseName);
    auto* view = new ZoomableView(sheet);
    view->setLevels(std::move(picture));
    if (source.zoom)
        view->shareZoom(source.zoom);
    if (source.picture)
        view->compareWith(source.picture);
    layout->addWidget(view);

    {
        SuspendedPageReport suspended(*this);
        const int index = pages_.addTab(sheet, QString());
        pages_.setTabText(index, QStringLiteral("Neu") + QString::number(pages_.count() - 1));
        pages_.setTabToolTip(index, resultSizeText(view->pictureSize()));
        pages_.setCurrentIndex(index);
    }
    // The result is what the user looks at next; the space bar then compares it instead of
    // pressing "Berechnung starten" again.
    view->setFocus();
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
    QWidget* sheet = pages_.currentWidget();
    auto* view = sheet ? sheet->findChild<ImageView*>() : nullptr;
    if (view == nullptr || view->picture().isNull())
        return;
    const QString folder = sheet->property(saveFolderProperty).toString();
    const QString baseName = sheet->property(baseNameProperty).toString();
    const QString suggestion = baseName.isEmpty()
                                   ? QString()
                                   : QDir(folder).filePath(QStringLiteral("%1_%2x%3.png")
                                                               .arg(baseName)
                                                               .arg(view->pictureSize().width())
                                                               .arg(view->pictureSize().height()));
    const auto file = dialogs_.chooseSaveFile(dialogParent, suggestion);
    if (!file)
        return;
    // PNG data whatever extension the chosen name has.
    const QImage picture = pictureForSaving(view->picture());
    imageio::writePng(file->toStdString(), picture.width(), picture.height(), picture.constBits(),
                      picture.bytesPerLine(), imageio::ChannelOrder::Rgba);
    sheet->setProperty(savedProperty, true);
}

bool ResultTabs::hasUnsavedResults() const {
    for (int index = 1; index < pages_.count(); ++index) {
        const QVariant saved = pages_.widget(index)->property(savedProperty);
        if (saved.isValid() && !saved.toBool())
            return true;
    }
    return false;
}

} // namespace skalora::ui
