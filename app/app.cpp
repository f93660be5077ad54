// The operator program's entry point: the start-up with the operator window on the
// machine's serial link.
#include "startup/startup.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("app"));
    return fd::runApp();
}
