#pragma once

#include "core/device_settings.h"

#include <QDialog>
#include <QString>
#include <functional>
#include <memory>
#include <string>

class TAPP;

namespace fd {

class SecretStore;

/// Makes the main window, a child of the login dialog so that it has no taskbar button of
/// its own.
using MainWindowFactory =
    std::function<std::unique_ptr<QDialog>(DeviceSettings settings, QWidget* parent)>;

/// What the program is started for: the operator window, or (fdlink --setup) the setup
/// window on the working setup.
enum class StartMode { Operate, Setup };

/// The start-up of the operator program, once the QApplication exists. When the setup is
/// missing or incomplete (no settings file, no DatabasePath or MonitorServerUrl, no
/// database file, a secret missing from a credential store that answers, an unfinished
/// init), it first shows the setup window; "Отказ" there ends it. When the credential
/// store cannot be reached or is locked, the standard error box says so and what to do, and
/// it ends. A change of DatabasePassword that was stopped half way is then finished or
/// undone (fd::setup::finishInterruptedRekey), and a box says which. Then it reads the
/// settings and the credentials, connects the database module,
/// shows the login and, after a good login, the main window made by makeMainWindow,
/// modally, or in StartMode::Setup the setup window on the working setup; returns when it
/// has closed. An error before the login is shown in the standard error box and ends it.
/// Returns the exit status: 0 after the main window, the setup window or a cancelled login
/// or setup, 1 after an error.
int runApp(const MainWindowFactory& makeMainWindow, StartMode mode = StartMode::Operate);
/// As above, with the secrets read and kept in secrets (the system's: fd::SystemSecrets).
int runApp(const MainWindowFactory& makeMainWindow, StartMode mode, SecretStore& secrets);

/// The start-up with the operator window made by makeTAPP. With a tracePath, every
/// exchange of the window's link is appended to that file (see fd::TraceWriter and
/// fd::TraceFile), which is opened before the login: a path it refuses is shown in the
/// error box and ends it with status 1. A write that fails ends the exchange in progress,
/// its reason is shown in the error box, and then the window closes, its link with it, and
/// the program ends with status 1. program names the program in the trace's headers.
int runApp(const QString& tracePath = {}, const std::string& program = "app",
           StartMode mode = StartMode::Operate);

/// The operator window TAPP on the machine's serial link, clock and port list.
std::unique_ptr<TAPP> makeTAPP(DeviceSettings settings, QWidget* parent = nullptr);

} // namespace fd
