// OpenPictureDialog1 and SavePictureDialog1: Qt's own (non-native) file dialogs with a
// picture preview beside the file list.
#pragma once

#include <QFileDialog>
#include <QStringList>
#include <QWidget>
#include <memory>

class QLabel;
class QPushButton;

namespace skalora::ui {

class ImageView;

// The open dialog's type list: "Alle" with every pattern first, then one entry per reader,
// newest registration first, each as "Description (*.ext)".
QStringList sourcePictureTypeList();

// The save dialog's type list: PNG first (and selected), then JPEG, WebP, lossless WebP and
// TIFF. The file name's extension decides the format; the type only says which WebP.
QStringList savePictureTypeList();
bool isLosslessWebpType(const QString& type);

std::unique_ptr<QFileDialog> createOpenPictureDialog(QWidget* parent);
// Asks before replacing a file that exists, but not about a name the save refuses anyway (a
// device, FIFO or socket): that one is taken at once, for the save to report.
std::unique_ptr<QFileDialog> createSavePictureDialog(QWidget* parent);

// The preview panel of both dialogs: the picture's size, the picture shrunk to fit, and a
// button that shows it in a larger window.
class PicturePreview : public QWidget {
    Q_OBJECT

public:
    explicit PicturePreview(QWidget* parent = nullptr);

    // Shows the file, or "Bild:" and "(Ohne)" when it is no picture that can be read.
    void showFile(const QString& file);

    QLabel* sizeLabel() const { return sizeLabel_; }
    ImageView* view() const { return view_; }
    QPushButton* previewButton() const { return previewButton_; }

private:
    void openLargePreview();

    QLabel* sizeLabel_;
    ImageView* view_;
    QPushButton* previewButton_;
    QString file_;
};

} // namespace skalora::ui
