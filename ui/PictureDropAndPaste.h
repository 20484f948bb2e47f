// Pictures that reach the window other than through "Bild Laden": a picture file dropped onto
// the window (the first picture of several; other types are refused while dragged), and Ctrl+V with
// a picture or a picture file on the clipboard. A pasted picture is written to a PNG in a private
// scratch folder first, so that the job reads it like any source file; the folder (a marked scratch
// folder as a calculation's, under $XDG_RUNTIME_DIR or else the temporary folder) goes with this
// object, that is when the window goes.
#pragma once

#include <QObject>
#include <QString>
#include <memory>

class QMimeData;
class QWidget;

namespace skalora::job {
class ScratchFolder;
}

namespace skalora::ui {

class PictureDropAndPaste : public QObject {
    Q_OBJECT

public:
    // What the path field shows for a pasted picture.
    static QString clipboardCaption() { return QStringLiteral("(Zwischenablage)"); }

    // Accepts drops on the window and its controls from now on (the controls there now).
    explicit PictureDropAndPaste(QWidget& window);
    ~PictureDropAndPaste() override;

    // Takes what the clipboard holds, as Ctrl+V does: a copied picture file, or a picture.
    // Throws when the pasted picture cannot be written.
    void paste();
    // The scratch folder, empty until the first picture was pasted.
    QString scratchFolder() const;

signals:
    // A picture file to load as "Bild Laden" loads the chosen file; the path field shows
    // `shownAs` while the job reads `file`. A dropped file comes after the drop was answered.
    void pictureArrived(const QString& file, const QString& shownAs);
    // A note for the window's notice line, where no box is wanted (several files dropped, no
    // picture on the clipboard).
    void notice(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QString writeScratchPicture(const QMimeData& data);

    std::unique_ptr<job::ScratchFolder> scratch_;
    int pasted_ = 0;
};

// The first local file among the data's addresses, or an empty string.
QString firstLocalFile(const QMimeData& data);

// Of dropped addresses: the first local file of a picture type Skalora reads (empty if there
// is none), and how many other local files there were.
struct DroppedFiles {
    QString picture;
    int othersLeft = 0;
};
DroppedFiles droppedFiles(const QMimeData& data);
// The notice for the other files of a drop, or an empty text when there were none.
QString othersNotLoadedNotice(int othersLeft);

} // namespace skalora::ui
