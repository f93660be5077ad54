#include "app.h"

#include "LOGIN.h"
#include "datam.h"
#include "main.h"
#include "passwords.h"
#include "settings.h"
#include "toolkit.h"

#include <QApplication>

namespace fd {

int runApp(const MainWindowFactory& makeMainWindow) {
    // Windows come and go under modal loops only; the program never runs the main loop.
    QApplication::setQuitOnLastWindowClosed(false);
    try {
        DeploymentSettings settings;
        readDeploymentSettings(settings);

        TDataModule2 module(settings.DatabasePath, settings.DatabasePassword);
        wipe(settings.DatabasePassword);
        DataModule2 = &module;
        // The globals point at locals of this block: cleared on every way out of it.
        struct ClearGlobals {
            ~ClearGlobals() {
                LoginF = nullptr;
                DataModule2 = nullptr;
            }
        } clearGlobals;

        // The first window: it carries the program's taskbar button.
        TLoginF login(module);
        LoginF = &login;
        if (login.exec() == QDialog::Accepted) {
            const std::unique_ptr<QDialog> window =
                makeMainWindow(std::move(settings.device), &login);
            window->exec();
        }
        return 0;
    } catch (...) {
        tk::showErrorBox(nullptr, tk::currentErrorMessage());
        return 1;
    }
}

std::unique_ptr<QDialog> makeTAPP(DeviceSettings settings, QWidget* parent) {
    auto window = std::make_unique<TAPP>(std::move(settings), parent);
    APPl = window.get();
    QObject::connect(window.get(), &QObject::destroyed, [] { APPl = nullptr; });
    return window;
}

} // namespace fd

// Tests build this file without main() to run the start-up themselves.
#ifndef FDLINK_APP_NO_MAIN

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("app"));
    return fd::runApp(fd::makeTAPP);
}

#endif
