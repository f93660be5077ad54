#include "app.h"

#include "LOGIN.h"
#include "datam.h"
#include "passwords.h"
#include "settings.h"
#include "toolkit.h"

#include <QApplication>
#include <optional>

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
        struct Release {
            ~Release() {
                LoginF = nullptr;
                DataModule2 = nullptr;
            }
        } release;

        // The first window: it carries the program's taskbar button.
        TLoginF login(module);
        LoginF = &login;
        if (login.exec() == QDialog::Accepted) {
            const std::unique_ptr<QDialog> window = makeMainWindow(settings.device, &login);
            window->exec();
        }
        return 0;
    } catch (...) {
        tk::showErrorBox(nullptr, tk::currentErrorMessage());
        return 1;
    }
}

} // namespace fd

#ifndef FDLINK_APP_NO_MAIN

#include "main.h"

namespace {
std::unique_ptr<QDialog> makeMainWindow(fd::DeviceSettings settings, QWidget* parent) {
    auto window = std::make_unique<TAPP>(std::move(settings), parent);
    APPl = window.get();
    QObject::connect(window.get(), &QObject::destroyed, [] { APPl = nullptr; });
    return window;
}
} // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("app"));
    return fd::runApp(makeMainWindow);
}

#endif
