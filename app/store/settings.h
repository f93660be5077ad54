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

/// The switch that lets fdlink-query run its status query without a login password
/// (status --unattended), for a scheduled run that nobody types one for: UnattendedStatus in
/// the settings file, off when missing. It is no secret and needs none, so that it is read
/// where the credential store is locked or absent. Throws fd::Error when the file exists and
/// cannot be read.
bool unattendedStatusAllowed();

/// Sets UnattendedStatus, creating the folder when needed. Throws fd::Error when that fails.
void allowUnattendedStatus(bool allowed);

/// MonitorServerUrl alone, for a run that reads no secret. A missing or empty one is an
/// fd::Error naming it.
std::u16string readMonitorServerUrl();

} // namespace fd
