#pragma once

#include <QString>

namespace fd {

/// The per-user folder "fdlink" for settings: on Linux in the standard configuration
/// location, so XDG_CONFIG_HOME is honoured; on Windows in %APPDATA%, the roaming profile
/// where Windows programs keep their settings. Absolute; read anew on each call.
QString userSettingsFolder();

/// The per-user folder "fdlink" for data such as the database: on Linux in the standard
/// data location ($XDG_DATA_HOME, else ~/.local/share); on Windows in %LOCALAPPDATA%, which
/// does not roam. Absolute; read anew on each call.
QString userDataFolder();

} // namespace fd
