// Skalora's start-up: the application, its language, its style and title, then the window.
#include "TForm1.h"
#include "Translations.h"
#include "UserDialogs.h"
#include "VisualStyle.h"
#include "skalora/imageio.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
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
    return app.exec();
}
