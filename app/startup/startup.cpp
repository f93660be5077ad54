#include "startup/startup.h"

#include "forms/LOGIN.h"
#include "forms/SETUP.h"
#include "forms/datam.h"
#include "forms/main.h"
#include "language/catalogues.h"
#include "platform/port_list.h"
#include "platform/qt_clock.h"
#include "platform/qt_wait.h"
#include "platform/system_link.h"
#include "platform/trace_file.h"
#include "setup/interrupted_rekey.h"
#include "setup/secret_store.h"
#include "setup/state.h"
#include "store/settings.h"
#include "toolkit/error_box.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <optional>
#include <string>

namespace fd {

int runApp(const MainWindowFactory& makeMainWindow, StartMode mode) {
    SystemSecrets secrets;
    return runApp(makeMainWindow, mode, secrets);
}

int runApp(const MainWindowFactory& makeMainWindow, StartMode mode, SecretStore& secrets) {
    // Windows come and go under modal loops only; the program never runs the main loop.
    QApplication::setQuitOnLastWindowClosed(false);
    try {
        const setup::SetupState found = setup::inspectSetup(secrets);
        if (!found.complete()) {
            TSetupF window(found, secrets, runOnWorkerThread);
            if (window.exec() != QDialog::Accepted) {
                return 0;
            }
            // Set up just now: the program goes on as on any start, to the operator window,
            // in the language the setup chose.
            mode = StartMode::Operate;
            lang::followSetting();
        }
        if (const auto done = setup::finishInterruptedRekey(
                secrets, peekFileSettings().DatabasePath,
                QCoreApplication::translate("fd::startup", "start the program again")
                    .toStdString())) {
            QMessageBox::information(nullptr, QApplication::applicationName(),
                                     QString::fromStdString(*done));
        }
        DeploymentSettings settings = readDeploymentSettings(secrets);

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
            TSetupF window(module.FDC1.Database(), secrets, runOnWorkerThread, &login);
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
    // Opened before the login, so that a path it refuses is told at once. It outlives the
    // window, whose link writes to it until it has closed.
    std::optional<TraceFile> file;
    if (!tracePath.isEmpty()) {
        try {
            file.emplace(tracePath);
        } catch (...) {
            tk::showErrorBox(nullptr, tk::currentErrorMessage());
            return 1;
        }
    }
    std::optional<TraceWriter> trace;
    QPointer<QWidget> traced;
    const int status = runApp(
        [&](DeviceSettings settings, QWidget* parent) {
            if (file) {
                trace.emplace(
                    [&](std::string_view text) {
                        try {
                            file->write(text);
                        } catch (...) {
                            // The error ends the exchange in progress and the window shows it;
                            // then the window closes, and with it the link.
                            if (traced) {
                                QMetaObject::invokeMethod(traced, &QWidget::close,
                                                          Qt::QueuedConnection);
                            }
                            throw;
                        }
                    },
                    steadyNow, program, settings.ServiceAccessCode);
                trace->setRunIds([&] { return file->newRunId(); });
            }
            auto window = makeTAPP(std::move(settings), parent);
            if (trace) {
                window->link().SetTrace(&*trace);
                traced = window.get();
            }
            return window;
        },
        mode);
    // A trace that could not be written ends the program as a failure.
    return file && file->failure() ? 1 : status;
}

std::unique_ptr<TAPP> makeTAPP(DeviceSettings settings, QWidget* parent) {
    return std::make_unique<TAPP>(std::move(settings), makeSystemLink(),
                                  std::make_unique<QtClock>(), serialPortNames, parent);
}

} // namespace fd
