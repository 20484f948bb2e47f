// Skalora's start-up: the application, its language, its style and title, then the window.
#include "TForm1.h"
#include "Translations.h"
#include "UserDialogs.h"
#include "VisualStyle.h"
#include "job/LeftScratchFolders.h"
#include "job/NativeNames.h"
#include "job/ResultFile.h"
#include "skalora/imageio.h"

#include <QApplication>
#include <QIcon>
#include <QStringList>
#include <QTimer>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    // Removing what killed or crashed runs left may take a while on a slow disk; the window
    // does not wait for it.
    skalora::job::runInBackground([] { skalora::job::removeLeftScratchFolders(); });
    QGuiApplication::setDesktopFileName(QStringLiteral("skalora"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/skalora/skalora.svg")));
    skalora::ui::installGermanQtTranslations(app);

    skalora::ui::QtUserDialogs startupDialogs;
    skalora::ui::applyVisualStyle(app, QString::fromLatin1(skalora::ui::defaultStyleName),
                                  startupDialogs);

    // The application title is the caption of every message box.
    QCoreApplication::setApplicationName(QStringLiteral("Skalora"));

    // Every picture the window decodes is held whole in its memory, so the window keeps the
    // fixed bound it always had; only the toolchain's reads follow the machine's memory.
    skalora::imageio::setPictureByteLimit(std::uint64_t{1} << 30);

    skalora::ui::TForm1 form;
    form.show();
    // A launcher passes the picture to open (the desktop entry's %f); Qt has already taken its
    // own options out. It is opened once the window is up, so a report appears over it.
    // By its bytes: QCoreApplication::arguments() replaces those that are not UTF-8, and the
    // file would not be found. Qt has already taken its own options out of argv.
    if (argc > 1)
        QTimer::singleShot(0, &form,
                           [&form, file = skalora::job::nameFromNative(QByteArray(argv[1]))] {
                               form.openPictureFile(file);
                           });
    return app.exec();
}
