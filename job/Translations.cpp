/*
 * Makes German the default locale and loads Qt's own German texts into the application.
 */
#include "job/Translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace skalora::job {

bool installGermanQtTranslations(QCoreApplication& app) {
    const QLocale german(QLocale::German, QLocale::Germany);
    // Set before loading, so German number and date formats apply even when this function returns
    // false.
    QLocale::setDefault(german);
    // The application owns the translator, which must outlive this call to be of use.
    auto* translator = new QTranslator(&app);
    if (!translator->load(german, QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

} // namespace skalora::job
