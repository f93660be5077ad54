/*
 * Reads and writes the plain values of the settings file and joins them with the stored secrets
 * for start-up. Readers get an empty or absent value and decide for themselves whether that is an
 * error; the setters hand changeSettingsFile a function that edits the text. Only
 * readDeploymentSettings asks the secret store, so the unattended switch and the server URL can be
 * read while it is locked.
 */
#include "store/settings.h"

#include "core/error.h"
#include "platform/own_file.h"
#include "platform/owner_only_file.h"
#include "platform/qt_text.h"
#include "platform/whole_file.h"
#include "store/credentials.h"
#include "store/ini_text.h"
#include "store/user_folders.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <functional>

namespace fd {

namespace {

const QString kDatabasePathKey = QStringLiteral("DatabasePath");
const QString kMonitorServerUrlKey = QStringLiteral("MonitorServerUrl");
const QString kUnattendedStatusKey = QStringLiteral("UnattendedStatus");

std::filesystem::path native(const QString& path) {
    return std::filesystem::path(path.toStdU16String());
}

Error missing(std::string_view name, const QString& file) {
    //: %1 is the setting's name, %2 the settings file.
    return Error(QCoreApplication::translate("fd::store", "The setting %1 is missing in %2")
                     .arg(settingName(name), file)
                     .toStdString());
}

} // namespace

// Raises no error for a missing key: it comes back as an empty string, which
// readDeploymentSettings and readMonitorServerUrl turn into one.
FileSettings peekFileSettings() {
    FileSettings result;
    readSettingsFile(settingsFilePath(), kSettingsFile, [&](QSettings& file) {
        result.DatabasePath = file.value(kDatabasePathKey).toString();
        result.MonitorServerUrl = file.value(kMonitorServerUrlKey).toString();
    });
    return result;
}

void writeFileSettings(const FileSettings& settings) {
    changeSettingsFile([&](IniText& text) { setFileSettings(text, settings); });
}

// The empty group name puts both keys outside any group, where peekFileSettings, which begins no
// group, looks for them.
void setFileSettings(IniText& text, const FileSettings& settings) {
    text.set({}, kDatabasePathKey, iniString(settings.DatabasePath));
    text.set({}, kMonitorServerUrlKey, iniString(settings.MonitorServerUrl));
}

void writeBackSettingsFile(const QString& path, const QByteArray& bytes) {
    writeWholeFile(native(path), bytes.toStdString(), Readers::Owner);
}

DeploymentSettings readDeploymentSettings(const SecretStore& secrets) {
    const QString path = settingsFilePath();
    const FileSettings file = peekFileSettings();
    // Both file values are checked before the first secret is asked for, so an incomplete file is
    // reported without touching the credential store.
    if (file.DatabasePath.isEmpty()) {
        throw missing("DatabasePath", path);
    }
    if (file.MonitorServerUrl.isEmpty()) {
        throw missing("MonitorServerUrl", path);
    }

    auto secret = [&](std::string_view name) {
        std::optional<Secret> value = secrets.read(name);
        // A secret stored as empty text is treated like one that is absent.
        if (!value || value->empty()) {
            throw Error(QCoreApplication::translate(
                            "fd::store",
                            "The setting %1 is not in the credential store (or the store is "
                            "locked)")
                            .arg(settingName(name))
                            .toStdString());
        }
        // The move is required: value is an optional around a Secret, which cannot be copied.
        return std::move(*value);
    };
    DeploymentSettings out;
    out.DatabasePath = file.DatabasePath;
    out.device.MonitorServerUrl = file.MonitorServerUrl.toStdU16String();
    out.DatabasePassword = secret(kDatabasePassword);
    out.device.ServiceAccessCode = secretTextFromUtf8(secret(kServiceAccessCode));
    return out;
}

std::string UnattendedSwitch::describe() const {
    if (notUnderstood) {
        return "off (the value \"" + notUnderstood->toStdString() +
               "\" is not understood: only true or false)";
    }
    return on ? "on" : "off";
}

UnattendedSwitch unattendedStatus() {
    UnattendedSwitch result;
    // The match is exact: True or 1 leaves the switch off and is kept in notUnderstood, while a
    // missing key leaves both members at their defaults.
    if (const std::optional<QString> value = settingsFileValue(kUnattendedStatusKey)) {
        if (*value == QLatin1String("true")) {
            result.on = true;
        } else if (*value != QLatin1String("false")) {
            result.notUnderstood = *value;
        }
    }
    return result;
}

void allowUnattendedStatus(bool allowed) {
    changeSettingsFile(
        [&](IniText& text) { text.set({}, kUnattendedStatusKey, iniBool(allowed)); });
}

std::u16string readMonitorServerUrl() {
    const QString url = peekFileSettings().MonitorServerUrl;
    if (url.isEmpty()) {
        throw missing("MonitorServerUrl", settingsFilePath());
    }
    return url.toStdU16String();
}

} // namespace fd
