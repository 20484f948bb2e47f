#include "ResultTabs.h"

#include "DisplayColour.h"
#include "PictureLevels.h"
#include "UserDialogs.h"
#include "ZoomableView.h"
#include "job/NativeNames.h"
#include "skalora/imageio.h"
#include "skalora/save_with_metadata.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTabWidget>
#include <QThread>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <variant>

namespace skalora::ui {
namespace {

// Where each result tab keeps what it was made from and whether it has been saved.
const char* const savedProperty = "resultSaved";
const char* const saveFolderProperty = "resultSaveFolder";
const char* const baseNameProperty = "resultBaseName";

// Keeps a result tab's tool file for as long as the tab exists, however the tab goes: closed,
// replaced or taken down with the window at the program's end. Removing a gigabyte file can
// take a while on a busy disk, so the last share is dropped on the background pool.
class KeptToolFile : public QObject {
public:
    static constexpr const char* name = "keptToolFile";

    KeptToolFile(job::ResultFile file, QObject* sheet) : QObject(sheet), file_(std::move(file)) {
        setObjectName(QString::fromLatin1(name));
    }
    ~KeptToolFile() override { job::releaseInBackground(std::move(file_)); }
    KeptToolFile(const KeptToolFile&) = delete;
    KeptToolFile& operator=(const KeptToolFile&) = delete;

    const job::ResultFile& file() const { return file_; }

private:
    job::ResultFile file_;
};

// The source's metadata a result tab keeps for its saves.
class KeptMetadata : public QObject {
public:
    static constexpr const char* name = "keptMetadata";

    KeptMetadata(std::shared_ptr<const imageio::PictureMetadata> metadata, QObject* sheet)
        : QObject(sheet), metadata_(std::move(metadata)) {
        setObjectName(QString::fromLatin1(name));
    }
    const imageio::PictureMetadata& metadata() const { return *metadata_; }

private:
    std::shared_ptr<const imageio::PictureMetadata> metadata_;
};

// The metadata a save of the sheet's result carries: the source's, fitted to the result's
// size; none for a result of no known source.
std::shared_ptr<const imageio::PictureMetadata> metadataForSaving(const QWidget* sheet,
                                                                  QSize size) {
    auto prepared = std::make_shared<imageio::PictureMetadata>();
    if (const auto* kept = sheet->findChild<const KeptMetadata*>(
            QString::fromLatin1(KeptMetadata::name), Qt::FindDirectChildrenOnly)) {
        *prepared = kept->metadata();
        imageio::prepareForResult(*prepared, size.width(), size.height());
    }
    return prepared;
}

// The tool file the sheet keeps, or a null handle for a tab that holds none.
job::ResultFile toolFileOf(const QWidget* sheet) {
    const auto* kept = dynamic_cast<const KeptToolFile*>(sheet->findChild<QObject*>(
        QString::fromLatin1(KeptToolFile::name), Qt::FindDirectChildrenOnly));
    return kept != nullptr ? kept->file() : job::ResultFile();
}

// The name as the system spells it: the bytes the name was decoded from.
std::filesystem::path nativePath(const QString& file) {
    return job::nativePath(file);
}

// The save's error as the window shows it, or an empty text when the save succeeded. As PNG
// the tool's file is copied as it is, in the other formats converted row by row.
QString copyError(const job::ResultFile& toolFile, const QString& target,
                  const imageio::SaveSettings& settings, const imageio::PictureMetadata& metadata) {
    try {
        imageio::saveResultWithMetadata(toolFile.path(), nativePath(target), settings, metadata);
        return {};
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    }
}

QImage pictureForSaving(const QImage& picture) {
    return picture.format() == QImage::Format_RGBA8888
               ? picture
               : picture.convertToFormat(QImage::Format_RGBA8888);
}

bool isUnsaved(const QWidget* sheet) {
    const QVariant saved = sheet->property(savedProperty);
    return saved.isValid() && !saved.toBool();
}

// A picture held whole, handed to the writers row by row.
class ImageRows : public imageio::RowSource {
public:
    explicit ImageRows(const QImage& picture) : picture_(picture) {}
    int width() const override { return picture_.width(); }
    int height() const override { return picture_.height(); }
    bool hasAlpha() const override { return picture_.hasAlphaChannel(); }
    void readRow(std::uint8_t* rgba) override {
        std::memcpy(rgba, picture_.constScanLine(row_++), std::size_t(picture_.width()) * 4);
    }

private:
    const QImage& picture_;
    int row_ = 0;
};

QString encodeError(const QImage& picture, const QString& target,
                    const imageio::SaveSettings& settings,
                    const imageio::PictureMetadata& metadata) {
    try {
        ImageRows rows(picture);
        imageio::saveRowsWithMetadata(rows, nativePath(target), settings, metadata);
        return {};
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    }
}

// The format the chosen name asks for, or the refusal to show.
std::variant<imageio::SaveSettings, QString> saveSettingsFor(const SaveTarget& target, QSize size) {
    const QString extension = QFileInfo(target.file).suffix();
    const auto format =
        imageio::saveFormatForExtension(extension.toStdString(), target.losslessWebp);
    if (!format)
        return QString::fromStdString(imageio::unwritableExtensionMessage(extension.toStdString()));
    if (const auto problem = imageio::saveSizeProblem(*format, size.width(), size.height()))
        return QString::fromStdString(*problem);
    return imageio::SaveSettings{*format, imageio::defaultSaveQuality};
}

} // namespace

QString resultSizeText(QSize size) {
    return QStringLiteral("Auflösung (Ergebnis): %1 x %2 Pixel")
        .arg(size.width())
        .arg(size.height());
}

QString resultToolTip(const ResultSource& source, QSize size) {
    if (source.fileName.isEmpty())
        return resultSizeText(size);
    return QStringLiteral("%1, %2 x %3 Pixel, Anti-Rauschfilter %4, Schärfefilter %5")
        .arg(source.fileName)
        .arg(size.width())
        .arg(size.height())
        .arg(source.noiseLevel)
        .arg(source.sharpenLevel);
}

QString closeUnsavedQuestion(const QString& caption) {
    return QStringLiteral("„%1“ ist nicht gespeichert. Trotzdem schließen?").arg(caption);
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

ResultTabs::~ResultTabs() {
    // A save still copying finishes, so the chosen name never stands for a partial picture
    // left under its temporary name.
    for (QThread* copier : findChildren<QThread*>(Qt::FindDirectChildrenOnly))
        copier->wait();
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

void ResultTabs::addResultTab(QImage picture, const ResultSource& source,
                              job::ResultFile toolFile) {
    addResultTab(std::make_shared<PictureLevels>(std::move(picture)), source, std::move(toolFile));
}

void ResultTabs::addResultTab(std::shared_ptr<PictureLevels> picture, const ResultSource& source,
                              job::ResultFile toolFile) {
    auto* sheet = new QWidget;
    sheet->setObjectName(QStringLiteral("ResultTab"));
    if (!toolFile.isNull())
        new KeptToolFile(std::move(toolFile), sheet);
    if (source.metadata)
        new KeptMetadata(source.metadata, sheet);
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
        const QString caption = QStringLiteral("Neu") + QString::number(pages_.count() - 1);
        const QString toolTip = resultToolTip(source, view->pictureSize());
        pages_.setTabText(index, caption);
        pages_.setTabToolTip(index, toolTip);
        // Tab and X and "Speichern" lead to the view; a screen reader names it as the tab
        // that holds it, as the source's view is named "Original".
        view->setAccessibleName(caption);
        view->setAccessibleDescription(toolTip);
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
    QWidget* sheet = pages_.widget(index);
    if (isUnsaved(sheet) && !dialogs_.askYesNo(closeUnsavedQuestion(pages_.tabText(index))))
        return;
    {
        SuspendedPageReport suspended(*this);
        pages_.removeTab(index);
        delete sheet;
        pages_.setCurrentIndex(index - 1);
    }
    emit frontPageChanged();
}

void ResultTabs::saveFrontResult(QWidget* dialogParent) {
    QWidget* sheet = pages_.currentWidget();
    auto* view = sheet ? sheet->findChild<ImageView*>() : nullptr;
    if (view == nullptr || !view->hasPicture())
        return;
    const QString folder = sheet->property(saveFolderProperty).toString();
    const QString baseName = sheet->property(baseNameProperty).toString();
    const QString suggestion = baseName.isEmpty()
                                   ? QString()
                                   : QDir(folder).filePath(QStringLiteral("%1_%2x%3.png")
                                                               .arg(baseName)
                                                               .arg(view->pictureSize().width())
                                                               .arg(view->pictureSize().height()));
    const auto target = dialogs_.chooseSaveFile(dialogParent, suggestion);
    if (!target)
        return;
    // Before any work: a device, FIFO, socket or folder chosen by mistake is never replaced.
    if (const std::string refusal = imageio::outputFileRefusal(nativePath(target->file));
        !refusal.empty()) {
        saveDone(sheet, QString::fromStdString(refusal));
        return;
    }
    // Refused before anything is written, so a ".jpg" name never gets PNG data.
    const auto settings = saveSettingsFor(*target, view->pictureSize());
    if (const auto* refusal = std::get_if<QString>(&settings)) {
        saveDone(sheet, *refusal);
        return;
    }
    const auto& save = std::get<imageio::SaveSettings>(settings);
    auto metadata = metadataForSaving(sheet, view->pictureSize());
    if (const job::ResultFile toolFile = toolFileOf(sheet); !toolFile.isNull()) {
        copyToolFile(sheet, toolFile, target->file, save, std::move(metadata));
        return;
    }
    // Without the tool's file only a picture held whole can be encoded.
    if (view->picture().isNull())
        return;
    const QImage picture = pictureForSaving(view->picture());
    // The shown pixels are sRGB where the display converted them, so their save says sRGB.
    if (displayConversion(metadata->colour)) {
        auto shown = std::make_shared<imageio::PictureMetadata>(*metadata);
        imageio::markAsSrgb(*shown);
        metadata = std::move(shown);
    }
    if (save.format == imageio::SaveFormat::Png && metadata->empty()) {
        imageio::writePng(nativePath(target->file), picture.width(), picture.height(),
                          picture.constBits(), picture.bytesPerLine(), imageio::ChannelOrder::Rgba);
        saveDone(sheet, {});
        return;
    }
    saveDone(sheet, encodeError(picture, target->file, save, *metadata));
}

// The tool's PNG is the result itself, so its bytes are saved as they are: nothing to encode,
// and the saved pixels are exactly the shown ones.
void ResultTabs::copyToolFile(QWidget* sheet, const job::ResultFile& toolFile,
                              const QString& target, const imageio::SaveSettings& settings,
                              std::shared_ptr<const imageio::PictureMetadata> metadata) {
    const qint64 inBackgroundFrom = settings.format == imageio::SaveFormat::Png
                                        ? backgroundCopySize_
                                        : std::min(backgroundCopySize_, backgroundConversionSize);
    if (QFileInfo(QString::fromStdString(toolFile.path().string())).size() < inBackgroundFrom) {
        saveDone(sheet, copyError(toolFile, target, settings, *metadata));
        return;
    }
    // The copying thread holds its own share of the file, so closing the tab meanwhile cannot
    // remove what is being copied; it drops that share itself, so a removal never falls to
    // the window's thread.
    auto error = std::make_shared<QString>();
    QThread* copier =
        QThread::create([file = toolFile, target, settings, metadata, error]() mutable {
            *error = copyError(file, target, settings, *metadata);
            file = job::ResultFile();
        });
    copier->setParent(this);
    QPointer<QWidget> savedSheet = sheet;
    connect(copier, &QThread::finished, this, [this, copier, savedSheet, error, target] {
        copier->wait();
        delete copier;
        savesRunning_.removeOne(target);
        emit savesRunningChanged();
        saveDone(savedSheet, *error);
    });
    savesRunning_ << target;
    copier->start();
    emit savesRunningChanged();
}

// A failed save leaves the tab as it was: the result stays, unsaved, and the user is told why.
void ResultTabs::saveDone(QWidget* sheet, const QString& error) {
    if (!error.isEmpty())
        dialogs_.showErrorReport(withErrorFullStop(error));
    else if (sheet != nullptr)
        sheet->setProperty(savedProperty, true);
    emit saveEnded(error.isEmpty());
}

bool ResultTabs::hasUnsavedResults() const {
    for (int index = 1; index < pages_.count(); ++index) {
        if (isUnsaved(pages_.widget(index)))
            return true;
    }
    return false;
}

} // namespace skalora::ui
