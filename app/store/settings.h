#pragma once

#include "core/device_settings.h"
#include "store/secret.h"

#include <QString>
#include <string>

namespace fd {

/// The deployment settings kept in the settings file: no secret is ever written there.
struct FileSettings {
    QString DatabasePath;
    QString MonitorServerUrl;
};

/// Absolute path of "app.ini" in the per-user settings folder (fd::userSettingsFolder).
QString settingsFilePath();

/// The values in the settings file, empty where one is missing. Throws fd::Error when the
/// file exists and cannot be read or parsed.
FileSettings peekFileSettings();

/// Writes both values, creating the folder when needed. Throws fd::Error when that fails.
void writeFileSettings(const FileSettings& settings);

/// Everything start-up needs: both file settings and both secrets.
struct DeploymentSettings {
    QString DatabasePath;
    Secret DatabasePassword;
    DeviceSettings device;
};

/// Reads the settings file and the secrets of that file from the credential store. A
/// missing or empty setting is an fd::Error naming it; a store that cannot be reached is an
/// fd::Error saying so.
DeploymentSettings readDeploymentSettings();

} // namespace fd
