// The result tabs of the page control: adding each result as a tab "Neu<n>", closing and
// saving the one in front, and telling the window when the user brings another page to the
// front. Pages that code brings to the front raise no such report, as the window expects.
#pragma once

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <memory>

class QTabWidget;
class QWidget;

namespace skalora::ui {

class PictureLevels;
class UserDialogs;
class ViewZoom;
class ZoomableView;

// Where a result comes from: the source picture it is compared with, the zoom it shares with
// the source's view, and where and under which name the save dialog suggests saving it.
struct ResultSource {
    std::shared_ptr<PictureLevels> picture;
    std::shared_ptr<ViewZoom> zoom;
    QString saveFolder;
    QString baseName;
};

// The result size as the window shows it, on the tab's tooltip and beside the source's size.
QString resultSizeText(QSize size);

class ResultTabs : public QObject {
    Q_OBJECT

public:
    ResultTabs(QTabWidget& pages, UserDialogs& dialogs, QObject* parent = nullptr);

    // Shows a result picture in a new tab "Neu<n>" and brings it to the front.
    void addResultTab(std::shared_ptr<PictureLevels> picture, const ResultSource& source = {});
    void addResultTab(QImage picture, const ResultSource& source = {});
    // Closes the result tab in front and brings the page before it to the front.
    void closeFrontResult();
    // Asks for a file name, suggesting "<source name>_<width>x<height>.png" in the source's
    // folder, and writes the picture of the tab in front there as PNG.
    void saveFrontResult(QWidget* dialogParent);
    // Whether a result tab holds a result that was never saved.
    bool hasUnsavedResults() const;

    // Brings a page to the front without the report.
    void setActivePage(int index);
    // The view of the result tab in front, or nullptr while "Original" is in front.
    ZoomableView* frontResultView() const;

signals:
    // The user brought another page to the front (a click on a tab, or a closed result).
    void frontPageChanged();

private:
    class SuspendedPageReport;

    QTabWidget& pages_;
    UserDialogs& dialogs_;
    bool reportSuspended_ = false;
};

} // namespace skalora::ui
