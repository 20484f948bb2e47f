// GoogleTest entry for the command line's tests: a QCoreApplication for the event loop and
// Qt's own (German) texts, as skalora-cli itself has them.
#include "job/Translations.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    skalora::job::installGermanQtTranslations(app);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
