#include "PictureDialogs.h"

#include "ImageView.h"
#include "PictureLoading.h"
#include "job/NativeNames.h"
#include "skalora/file_checks.h"

#include <QAbstractFileIconProvider>
#include <QDateTime>
#include <QDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMimeDatabase>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <new>
#include <skalora/imageio.h>

namespace skalora::ui {
namespace {

// One row of the type list. The description is read as UTF-8 and the pattern as Latin-1, so
// patterns must stay within that range.
struct PictureType {
    const char* description;
    const char* pattern;
};

// Newest registration first, as the type list has always been ordered; WebP, read since the
// window saves it, comes last all the same, so that every older entry keeps its place.
constexpr PictureType readerTypes[] = {
    {"Portable Network Graphics", "*.png"},
    {"JPEG-Grafikdatei", "*.jpg"},
    {"JPEG-Grafikdatei", "*.jpeg"},
    {"Bitmaps", "*.bmp"},
    {"JPEG-Bilder", "*.jpg"},
    {"JPEG-Bilder", "*.jpeg"},
    {"GIF-Bilder", "*.gif"},
    {"PNG-Bilder", "*.png"},
    {"TIFF-Grafiken", "*.tif"},
    {"TIFF-Grafiken", "*.tiff"},
    {"Symbole", "*.ico"},
    {"Erweiterte Metadateien", "*.emf"},
    {"Metadateien", "*.wmf"},
    {"WebP-Bilder", "*.webp"},
};

// Call this after DontUseNativeDialog is set, since the layout extended here is that of the
// non-native dialog. The dialog owns the preview, and the connection ends with it.
void attachPreview(QFileDialog& dialog) {
    auto* preview = new PicturePreview(&dialog);
    preview->setObjectName(QStringLiteral("PicturePreview"));
    // The non-native dialog lays itself out in a grid; the preview takes a new column at
    // the right over the full height.
    if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout()))
        grid->addWidget(preview, 0, grid->columnCount(), grid->rowCount(), 1);
    QObject::connect(&dialog, &QFileDialog::currentChanged, preview, &PicturePreview::showFile);
}

// Roomy enough that the file list keeps readable columns beside the preview.
constexpr QSize dialogSize(960, 540);
// The columns of the file dialog's list: name, size, type, date modified.
constexpr int sizeColumn = 1;
constexpr int typeColumn = 2;
constexpr int dateColumn = 3;

void showHiddenFiles(QFileDialog& dialog) {
    // Adds to the filter flags already set; replacing them would lose the ones that let files and
    // folders appear at all.
    dialog.setFilter(dialog.filter() | QDir::Hidden);
}

// What the file list writes in its type column for a folder and for the pictures a dialog
// lists: the folder's word and the MIME types' descriptions in the user's language.
QStringList typeTexts(const QFileDialog& dialog) {
    QStringList texts;
    if (const QAbstractFileIconProvider* icons = dialog.iconProvider())
        texts << icons->type(QFileInfo(QDir::homePath()));
    static const QRegularExpression pattern(QStringLiteral("\\*\\.(\\w+)"));
    const QMimeDatabase types;
    for (const QString& filter : dialog.nameFilters())
        for (const QRegularExpressionMatch& match : pattern.globalMatch(filter))
            texts << types
                         .mimeTypeForFile(QStringLiteral("x.") + match.captured(1),
                                          QMimeDatabase::MatchExtension)
                         .comment();
    return texts;
}

// The file list's size, type and date columns start too narrow for their texts ("175...KiB",
// "Ver...nis"). They are made as wide as the longest text the list writes there, measured in
// its own font.
void widenSizeTypeAndDateColumns(QFileDialog& dialog) {
    auto* list = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    if (list == nullptr)
        return;
    const QFontMetrics metrics(list->font());
    const QLocale locale;
    const auto widest = [&](const QStringList& texts) {
        int width = 0;
        for (const QString& text : texts)
            width = std::max(width, metrics.horizontalAdvance(text));
        // Room for the cell's margins and the header's sort arrow.
        return width + 3 * metrics.averageCharWidth() +
               list->style()->pixelMetric(QStyle::PM_HeaderMarkSize);
    };
    const QDateTime latest(QDate(2028, 12, 28), QTime(23, 58, 58));
    list->header()->resizeSection(
        sizeColumn, widest({locale.formattedDataSize(qint64{1023} * 1024 * 1024 + 900 * 1024),
                            locale.formattedDataSize(qint64{1023} * 1024 + 900),
                            locale.formattedDataSize(qint64{1000} * 1024 * 1024 * 1024 * 1024)}));
    list->header()->resizeSection(typeColumn, widest(typeTexts(dialog)));
    list->header()->resizeSection(dateColumn,
                                  widest({locale.toString(latest, QLocale::ShortFormat),
                                          QLocale::system().toString(latest, QLocale::ShortFormat),
                                          locale.toString(latest, QLocale::LongFormat)}));
}

} // namespace

QStringList sourcePictureTypeList() {
    QStringList patterns;
    QStringList entries;
    for (const PictureType& type : readerTypes) {
        patterns << QString::fromLatin1(type.pattern);
        entries << QStringLiteral("%1 (%2)").arg(QString::fromUtf8(type.description),
                                                 QString::fromLatin1(type.pattern));
    }
    // Patterns that stand twice in the table, such as *.png, also stand twice in this entry, which
    // begins "Alle (*.png *.jpg *.jpeg *.bmp". It is prepended last because it needs the patterns
    // of the whole table.
    entries.prepend(QStringLiteral("Alle (%1)").arg(patterns.join(u' ')));
    return entries;
}

std::unique_ptr<QFileDialog> createOpenPictureDialog(QWidget* parent) {
    auto dialog = std::make_unique<QFileDialog>(parent);
    dialog->setObjectName(QStringLiteral("OpenPictureDialog1"));
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    showHiddenFiles(*dialog);
    const QStringList types = sourcePictureTypeList();
    dialog->setNameFilters(types);
    dialog->selectNameFilter(types.constFirst());
    attachPreview(*dialog);
    widenSizeTypeAndDateColumns(*dialog);
    dialog->resize(dialogSize);
    return dialog;
}

QStringList savePictureTypeList() {
    return {
        QStringLiteral("Portable Network Graphics (*.png)"),
        QStringLiteral("JPEG-Bild (*.jpg *.jpeg)"),
        QStringLiteral("WebP-Bild (*.webp)"),
        QStringLiteral("WebP-Bild, verlustfrei (*.webp)"),
        QStringLiteral("TIFF-Bild (*.tif *.tiff)"),
    };
}

bool isLosslessWebpType(const QString& type) {
    return type == savePictureTypeList().at(3);
}

namespace {

// Qt's dialog asks whether to replace any name that exists, a FIFO or a device as much as a
// picture, and the save then refuses what it was just allowed to replace. A name that is
// never replaced is therefore taken unasked, and the save says why it is not written; a
// folder is opened as Qt opens it.
class SavePictureDialog : public QFileDialog {
public:
    using QFileDialog::QFileDialog;

    void accept() override {
        const QStringList files = selectedFiles();
        if (files.size() == 1 && !QFileInfo(files.constFirst()).isDir() &&
            !imageio::outputFileRefusal(job::nativePath(files.constFirst())).empty()) {
            QDialog::accept();
            return;
        }
        QFileDialog::accept();
    }
};

} // namespace

std::unique_ptr<QFileDialog> createSavePictureDialog(QWidget* parent) {
    auto dialog = std::make_unique<SavePictureDialog>(parent);
    dialog->setObjectName(QStringLiteral("SavePictureDialog1"));
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setDefaultSuffix(QStringLiteral("png"));
    showHiddenFiles(*dialog);
    const QStringList types = savePictureTypeList();
    dialog->setNameFilters(types);
    dialog->selectNameFilter(types.constFirst());
    // A name typed without extension gets the chosen type's; Qt itself swaps the extension of
    // a name already typed when the type changes.
    QFileDialog* raw = dialog.get();
    QObject::connect(raw, &QFileDialog::filterSelected, raw, [raw](const QString& type) {
        const qsizetype dot = type.indexOf(QStringLiteral("(*."));
        raw->setDefaultSuffix(
            type.mid(dot + 3).section(QRegularExpression(QStringLiteral("[ )]")), 0, 0));
    });
    attachPreview(*dialog);
    widenSizeTypeAndDateColumns(*dialog);
    dialog->resize(dialogSize);
    return dialog;
}

PicturePreview::PicturePreview(QWidget* parent)
    : QWidget(parent), sizeLabel_(new QLabel(this)), view_(new ImageView(this)),
      previewButton_(new QPushButton(QStringLiteral("Vorschau"), this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(sizeLabel_);
    // The stretch of 1 gives the view all the spare height, while the label and the button keep
    // theirs.
    layout->addWidget(view_, 1);
    layout->addWidget(previewButton_, 0, Qt::AlignLeft);
    view_->setMinimumSize(200, 200);
    view_->setPlaceholderText(QStringLiteral("(Ohne)"));
    view_->setAccessibleName(QStringLiteral("Vorschau"));
    connect(previewButton_, &QPushButton::clicked, this, &PicturePreview::openLargePreview);
    // Starts in the "no picture" state. This needs the label, the view and the button to exist
    // already.
    showFile(QString());
}

void PicturePreview::showFile(const QString& file) {
    QImage picture;
    if (!file.isEmpty() && QFileInfo(file).isFile()) {
        try {
            picture = loadShownPicture(file);
        } catch (const imageio::PictureError&) {
            picture = QImage();
        } catch (const std::bad_alloc&) {
            picture = QImage();
        }
    }
    file_ = picture.isNull() ? QString() : file;
    sizeLabel_->setText(
        picture.isNull() ? QStringLiteral("Bild:")
                         : QStringLiteral(" (%1x%2)").arg(picture.width()).arg(picture.height()));
    previewButton_->setEnabled(!picture.isNull());
    view_->setPicture(std::move(picture));
}

void PicturePreview::openLargePreview() {
    if (view_->picture().isNull())
        return;
    // The dialog lives on the stack and exec() blocks until it is closed; its layout and view are
    // children and go with it.
    QDialog window(this);
    window.setObjectName(QStringLiteral("PreviewWindow"));
    window.setWindowTitle(QStringLiteral("Vorschau - %1").arg(QFileInfo(file_).fileName()));
    auto* layout = new QVBoxLayout(&window);
    auto* large = new ImageView(&window);
    large->setPicture(view_->picture());
    large->setAccessibleName(QStringLiteral("Vorschau"));
    layout->addWidget(large);
    window.resize(800, 600);
    window.exec();
}

} // namespace skalora::ui
