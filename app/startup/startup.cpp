#include "startup/startup.h"

#include "forms/LOGIN.h"
#include "forms/SETUP.h"
#include "forms/datam.h"
#include "forms/main.h"
#include "platform/port_list.h"
#include "platform/qt_clock.h"
#include "platform/qt_wait.h"
#include "platform/system_link.h"
#include "platform/trace_file.h"
#include "setup/secret_store.h"
#include "setup/state.h"
#include "store/settings.h"
#include "toolkit/error_box.h"

#include <QApplication>
#include <optional>
#include <string>

namespace fd {

int runApp(const MainWindowFactory& makeMainWindow, StartMode mode) {
    // Windows come and go under modal loops only; the program never runs the main loop.
    QApplication::setQuitOnLastWindowClosed(false);
    try {
        setup::SystemSecrets secrets;
        const setup::Found found = setup::inspectSetup(secrets);
        if (!found.complete()) {
            TSetupF window(found, secrets, runAside);
            if (window.exec() != QDialog::Accepted) {
                return 0;
            }
            // Set up just now: the program goes on as on any start, to the operator window.
            mode = StartMode::Operate;
        }
        DeploymentSettings settings = readDeploymentSettings();

        TDataModule2 module(settings.DatabasePath, std::move(settings.DatabasePassword));
        DataModule2 = &module;
        // The globals point at locals of this block: cleared on every way out of it.
        struct ClearGlobals {
            ~ClearGlobals() {
                LoginF = nullptr;
                DataModule2 = nullptr;
            }
        } clearGlobals;

        // The first window: it carries the program's taskbar button.
        QtClock clock;
        TLoginF login(module, clock, steadyNow);
        LoginF = &login;
        if (login.exec() != QDialog::Accepted) {
            return 0;
        }
        if (mode == StartMode::Setup) {
            TSetupF window(module.FDC1.Database(), secrets, runAside, &login);
            window.exec();
            return 0;
        }
        const std::unique_ptr<QDialog> window = makeMainWindow(std::move(settings.device), &login);
        window->exec();
        return 0;
    } catch (...) {
        tk::showErrorBox(nullptr, tk::currentErrorMessage());
        return 1;
    }
}

int runApp(const QString& tracePath, const std::string& program, StartMode mode) {
    // Outlive the window, whose link writes to them until it has closed.
    std::optional<TraceFile> file;
    std::optional<TraceWriter> trace;
    return runApp(
        [&](DeviceSettings settings, QWidget* parent) {
            if (!tracePath.isEmpty()) {
                file.emplace(tracePath);
                trace.emplace([&](std::string_view text) { file->write(text); }, steadyNow, program,
                              settings.ServiceAccessCode);
            }
            auto window = makeTAPP(std::move(settings), parent);
            if (trace) {
                window->link().SetTrace(&*trace);
            }
            return window;
        },
        mode);
}

std::unique_ptr<TAPP> makeTAPP(DeviceSettings settings, QWidget* parent) {
    return std::make_unique<TAPP>(std::move(settings), makeSystemLink(),
                                  std::make_unique<QtClock>(), serialPortNames, parent);
}

} // namespace fd
