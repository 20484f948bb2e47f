// Skalora's only window, Form1, with every control of its component table as a member of the
// same name (also its objectName) and the handlers named after control and event.
#pragma once

#include "SourceLoading.h"
#include "UserDialogs.h"
#include "ZoomableView.h"
#include "skalora/imageio.h"

#include <QWidget>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <utility>

class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QPushButton;
class QTabWidget;
class QTimer;

namespace skalora::imageio {
struct PictureMetadata;
}

namespace skalora::ui {

class Calculation;
class LabeledEdit;
class PictureLevels;
class PictureDropAndPaste;
class ProgressStrip;
class ResultTabs;
struct ResultSource;
class WrappingButton;
class ZoomControls;

class TForm1 : public QWidget {
    Q_OBJECT

public:
    // The dialogs default to the real ones; tests pass their own.
    explicit TForm1(std::unique_ptr<UserDialogs> dialogs = std::make_unique<QtUserDialogs>(),
                    QWidget* parent = nullptr);
    ~TForm1() override;

    QFrame* Panel1;
    QLabel* Label1;
    // The size of the result in front, below the source's.
    QLabel* Label2;
    // Below the path field while a save is writing off the window's thread.
    QLabel* SaveStatus1;
    // The same place for a short note that needs no box, such as an empty clipboard; it goes
    // by itself after a few seconds.
    QLabel* Notice1;
    QPushButton* Button1;
    LabeledEdit* LabeledEdit1;
    QFrame* Panel2;
    QGroupBox* GroupBox1;
    QCheckBox* CheckBox1;
    LabeledEdit* LabeledEdit2;
    LabeledEdit* LabeledEdit3;
    QPushButton* Button5;
    QPushButton* Button6;
    QPushButton* Button7;
    QPushButton* Button8;
    WrappingButton* Button2;
    // Above Button2 while a job runs: its progress, the time left and "Abbrechen".
    ProgressStrip* Progress1;
    QGroupBox* GroupBox8;
    QComboBox* ComboBox2;
    QGroupBox* GroupBox9;
    QComboBox* ComboBox3;
    QTabWidget* PageControl1;
    QWidget* TabSheet1;
    ZoomableView* Image1;
    QPushButton* Button3;
    QPushButton* Button4;
    ZoomControls* Zoom1;

    UserDialogs& dialogs() { return *dialogs_; }

    // The default error report of an unforeseen one (adds the full stop where it belongs),
    // with a "Details" part where there are details.
    void reportError(const QString& text, const QString& details = {});

    // Runs a handler; an error it did not foresee becomes the error report and the program
    // goes on.
    template <typename Handler> void guarded(Handler&& handler);

    // Makes a page active without raising PageControl1Change, as code that adds or closes a
    // tab expects.
    void setActivePage(int index);

    // Opens a picture named on the command line (the launcher entry's %f) as a dropped file
    // is opened: the path made absolute, the same reports for a file that cannot be read.
    void openPictureFile(const QString& file);

    // The folder whose data/ holds the toolchain; the executable's folder unless set.
    void setProgramDir(const std::string& programDir);
    bool isCalculating() const;
    // Whether a source picture is being read off the window's thread.
    bool isLoadingSource() const;
    // Which source pictures are read on the window's thread (tests send all elsewhere).
    void setReadAtOnceLimits(ReadAtOnceLimits limits);

public slots:
    void Button1Click(QObject* sender);
    void LabeledEdit2Change(QObject* sender);
    void CheckBox1Click(QObject* sender);
    void Button5Click(QObject* sender);
    void PageControl1Change(QObject* sender);
    void Button2Click(QObject* sender);
    void Button3Click(QObject* sender);
    void Button4Click(QObject* sender);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class SuspendedSizeHandlers;

    void createControls();
    void createTopBar();
    void createSettingsPanel();
    void createPages();
    void giveEveryControlTheFormFont();
    void setTabOrder();
    void connectHandlers();
    void alignControls();
    void alignSettingsPanel();
    void fitToScreen();
    void setSourceResolutionText(const QString& text);
    void showSaveStatus();
    void showNotice(const QString& text);
    void putOffClosingUntilSaved();
    void closeOnceSavesEnded();
    double sourceAspectRatio() const;
    // Loads a source picture as "Bild Laden" does with the chosen file; the path field shows
    // `shownAs`, the job reads `file`. A big picture is shown once it has been read.
    void loadSourcePicture(const QString& file, const QString& shownAs);
    void showSourcePicture(const QString& file, const QString& shownAs,
                           std::shared_ptr<PictureLevels> picture);
    void updateBusyCursor();
    ResultSource resultSource();
    QString openDialogFolder() const;
    std::shared_ptr<const imageio::PictureMetadata> sourceMetadata() const;

    std::unique_ptr<UserDialogs> dialogs_;
    ResultTabs* resultTabs_ = nullptr;
    Calculation* calculation_ = nullptr;
    PictureDropAndPaste* dropAndPaste_ = nullptr;
    SourceLoading* sourceLoading_ = nullptr;
    QTimer* noticeTimer_ = nullptr;
    QString sourcePath_;
    bool sizeHandlersSuspended_ = false;
    bool closeWhenSaved_ = false;
    // The window frame the last fit to the screen allowed for.
    QSize fittedFrame_;
};

template <typename Handler> void TForm1::guarded(Handler&& handler) {
    try {
        std::forward<Handler>(handler)();
    } catch (const imageio::PictureError& error) {
        reportError(QString::fromUtf8(error.what()), QString::fromUtf8(error.details()));
    } catch (const std::bad_alloc&) {
        reportError(QStringLiteral("Zu wenig Arbeitsspeicher"));
    } catch (const std::exception& error) {
        reportError(QString::fromUtf8(error.what()));
    } catch (...) {
        reportError(QStringLiteral("Unbekannter Fehler"));
    }
}

} // namespace skalora::ui
