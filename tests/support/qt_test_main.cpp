// GoogleTest entry for tests that need a QApplication; windows are drawn offscreen, in the
// programs' default language (Bulgarian), as a program without --lang or a setting shows them.
#include "language/catalogues.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("app"));
    fd::lang::install(fd::kDefaultLanguage);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
