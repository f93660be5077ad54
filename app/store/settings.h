#pragma once

#include "core/device_settings.h"
#include "core/secret.h"
#include "store/settings_file.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace fd {

class IniText;
class SecretStore;

/// The deployment settings kept in the settings file: no secret is ever written there.
struct FileSettings {
    QString DatabasePath;
    QString MonitorServerUrl;
};

/// The values in the settings file, empty where one is missing. Throws fd::Error when the
/// file exists and cannot be read or parsed, or is not the user's own (refuseUnlessOwn).
FileSettings peekFileSettings();

/// Writes both values, creating the folder when needed, and keeps every other line of the
/// file. Throws fd::Error when that fails; the file is then as it was.
void writeFileSettings(const FileSettings& settings);

/// Sets both values in the text of the settings file, for a change of it that sets more
/// (fd::changeSettingsFile).
void setFileSettings(IniText& text, const FileSettings& settings);

/// Writes the settings file as it was (its bytes), whole, for the user alone.
void writeBackSettingsFile(const QString& path, const QByteArray& bytes);

/// Everything start-up needs: both file settings and both secrets.
struct DeploymentSettings {
    QString DatabasePath;
    Secret DatabasePassword;
    DeviceSettings device;
};

/// Reads the settings file and the secrets of that file from secrets (fd::SystemSecrets: the
/// credential store). A missing or empty setting is an fd::Error naming it; a store that
/// cannot be reached is an fd::Error saying so.
DeploymentSettings readDeploymentSettings(const SecretStore& secrets);

/// The switch that lets fdlink-query run its status query without a login password
/// (status --unattended), for a scheduled run that nobody types one for: UnattendedStatus in
/// the settings file. It is no secret and needs none, so that it is read where the
/// credential store is locked or absent. Only "true" turns it on: missing it is off, and any
/// other value is off and not understood.
struct UnattendedSwitch {
    bool on = false;
    /// The value as written, when it is neither true nor false.
    std::optional<QString> notUnderstood;

    /// "on", "off", or off with the value that is not understood.
    std::string describe() const;
};

/// Throws fd::Error when the file exists and cannot be read, or is not the user's own.
UnattendedSwitch unattendedStatus();

/// Sets UnattendedStatus, creating the folder when needed. Throws fd::Error when that fails.
void allowUnattendedStatus(bool allowed);

/// MonitorServerUrl alone, for a run that reads no secret. A missing or empty one is an
/// fd::Error naming it.
std::u16string readMonitorServerUrl();

} // namespace fd
