// The result tabs of the page control: adding each result as a tab "Neu<n>", closing and
// saving the one in front, and telling the window when the user brings another page to the
// front. Pages that code brings to the front raise no such report, as the window expects.
#pragma once

#include "job/ResultFile.h"
#include "skalora/PictureMetadata.h"
#include "skalora/save_formats.h"

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>
#include <memory>

class QTabWidget;
class QWidget;

namespace skalora::ui {

class PictureLevels;
class UserDialogs;
class ViewZoom;
class ZoomableView;

// Where a result comes from: the source picture it is compared with, the zoom it shares with
// the source's view, where and under which name the save dialog suggests saving it, and what
// the tab's tooltip names: the source's file name and the two filter levels it was made with.
struct ResultSource {
    std::shared_ptr<PictureLevels> picture;
    std::shared_ptr<ViewZoom> zoom;
    QString saveFolder;
    QString baseName;
    QString fileName;
    int noiseLevel = 0;
    int sharpenLevel = 0;
    // What the source carries besides its pixels (profile, EXIF, XMP), into every save of the
    // result; none for a pasted picture.
    std::shared_ptr<const imageio::PictureMetadata> metadata;
};

// The result size as the window shows it beside the source's size.
QString resultSizeText(QSize size);
// A result tab's tooltip: "Garten.jpg, 4096 x 3072 Pixel, Anti-Rauschfilter 3, Schärfefilter 5";
// the size text alone for a result of no known source.
QString resultToolTip(const ResultSource& source, QSize size);
// The question before an unsaved result tab is closed.
QString closeUnsavedQuestion(const QString& caption);

class ResultTabs : public QObject {
    Q_OBJECT

public:
    ResultTabs(QTabWidget& pages, UserDialogs& dialogs, QObject* parent = nullptr);
    ~ResultTabs() override;
    ResultTabs(const ResultTabs&) = delete;
    ResultTabs& operator=(const ResultTabs&) = delete;

    // Shows a result picture in a new tab "Neu<n>" and brings it to the front. The tab keeps
    // `toolFile`, the PNG the picture was read from, for as long as it is open: a result held
    // only in reduced copies reads its own pixels from there.
    void addResultTab(std::shared_ptr<PictureLevels> picture, const ResultSource& source = {},
                      job::ResultFile toolFile = {});
    void addResultTab(QImage picture, const ResultSource& source = {},
                      job::ResultFile toolFile = {});
    // Closes the result tab in front and brings the page before it to the front; a result that
    // was never saved is closed only when the user says so. The tab's tool file is removed off
    // the window's thread.
    void closeFrontResult();
    // Asks for a file name, suggesting "<source name>_<width>x<height>.png" in the source's
    // folder, and writes the picture of the tab in front there in the format of the name's
    // extension (PNG, JPEG, WebP, TIFF; another extension is refused with a message): as PNG a
    // copy of the tab's tool file where it has one, else the tool file converted row by row,
    // else the shown picture encoded. saveEnded() tells when it is done.
    void saveFrontResult(QWidget* dialogParent);
    // Tool files from this size on are copied off the window's thread.
    void setBackgroundCopySize(qint64 bytes) { backgroundCopySize_ = bytes; }
    // The files that saves off the window's thread are writing, oldest first.
    const QStringList& savesRunning() const { return savesRunning_; }
    // Whether a result tab holds a result that was never saved.
    bool hasUnsavedResults() const;

    // Brings a page to the front without the report.
    void setActivePage(int index);
    // The view of the result tab in front, or nullptr while "Original" is in front.
    ZoomableView* frontResultView() const;

signals:
    // The user brought another page to the front (a click on a tab, or a closed result).
    void frontPageChanged();
    // A save off the window's thread has begun or ended: savesRunning() has changed. On its
    // end this comes before saveEnded, so nothing shows the save as running while its
    // failure is reported.
    void savesRunningChanged();
    // A save has ended; a failure has been shown with its reason, and the tab stays unsaved.
    void saveEnded(bool saved);

private:
    class SuspendedPageReport;

    void copyToolFile(QWidget* sheet, const job::ResultFile& toolFile, const QString& target,
                      const imageio::SaveSettings& settings,
                      std::shared_ptr<const imageio::PictureMetadata> metadata);
    void saveDone(QWidget* sheet, const QString& error);

    QTabWidget& pages_;
    UserDialogs& dialogs_;
    bool reportSuspended_ = false;
    QStringList savesRunning_;
    // A copy of a few dozen megabytes takes a blink even on a slow disk.
    qint64 backgroundCopySize_ = qint64{64} << 20;
    // Encoding takes far longer a byte than copying: a few megabytes of PNG are a second of
    // JPEG or WebP work.
    static constexpr qint64 backgroundConversionSize = qint64{2} << 20;
};

} // namespace skalora::ui
