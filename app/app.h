#pragma once

#include "device_settings.h"

#include <QDialog>
#include <functional>
#include <memory>

namespace fd {

/// Makes the main window, a child of the login dialog so that it has no taskbar button of
/// its own.
using MainWindowFactory =
    std::function<std::unique_ptr<QDialog>(DeviceSettings settings, QWidget* parent)>;

/// The start-up of the operator program, once the QApplication exists: reads the settings
/// and the credentials, connects the database module, shows the login and, after a good
/// login, the main window made by makeMainWindow, modally; returns when it has closed. An
/// error before the login is shown in the standard error box and ends it. Returns the exit
/// status: 0 after the main window or a cancelled login, 1 after an error.
int runApp(const MainWindowFactory& makeMainWindow);

/// The operator window TAPP, as APPl while it exists.
std::unique_ptr<QDialog> makeTAPP(DeviceSettings settings, QWidget* parent);

} // namespace fd
