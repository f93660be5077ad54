#include "store/settings.h"

#include "core/error.h"
#include "store/credentials.h"
#include "store/user_folders.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace fd {

namespace {

const QString kDatabasePathKey = QStringLiteral("DatabasePath");
const QString kMonitorServerUrlKey = QStringLiteral("MonitorServerUrl");

Error missing(std::string_view name, const QString& file) {
    return Error("The setting " + std::string(name) + " is missing in " + file.toStdString());
}

} // namespace

QString settingsFilePath() {
    return userSettingsFolder() + QStringLiteral("/app.ini");
}

FileSettings peekFileSettings() {
    const QString path = settingsFilePath();
    FileSettings result;
    if (!QFileInfo::exists(path)) {
        return result;
    }
    QSettings file(path, QSettings::IniFormat);
    result.DatabasePath = file.value(kDatabasePathKey).toString();
    result.MonitorServerUrl = file.value(kMonitorServerUrlKey).toString();
    if (file.status() != QSettings::NoError) {
        throw Error("The settings file " + path.toStdString() + " cannot be read");
    }
    return result;
}

void writeFileSettings(const FileSettings& settings) {
    const QString path = settingsFilePath();
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        throw Error("Cannot create the folder of " + path.toStdString());
    }
    QSettings file(path, QSettings::IniFormat);
    file.setValue(kDatabasePathKey, settings.DatabasePath);
    file.setValue(kMonitorServerUrlKey, settings.MonitorServerUrl);
    file.sync();
    if (file.status() != QSettings::NoError) {
        throw Error("Cannot write the settings file " + path.toStdString());
    }
}

DeploymentSettings readDeploymentSettings() {
    const QString path = settingsFilePath();
    const FileSettings file = peekFileSettings();
    if (file.DatabasePath.isEmpty()) {
        throw missing("DatabasePath", path);
    }
    if (file.MonitorServerUrl.isEmpty()) {
        throw missing("MonitorServerUrl", path);
    }

    const CredentialStore store(path);
    auto secret = [&](std::string_view name) {
        std::optional<Secret> value = store.read(name);
        if (!value || value->empty()) {
            throw Error("The setting " + std::string(name) +
                        " is not in the credential store (or the store is locked)");
        }
        return std::move(*value);
    };
    DeploymentSettings out;
    out.DatabasePath = file.DatabasePath;
    out.device.MonitorServerUrl = file.MonitorServerUrl.toStdU16String();
    out.DatabasePassword = secret(kDatabasePassword);
    const Secret code = secret(kServiceAccessCode);
    QString text = QString::fromUtf8(code.view().data(), static_cast<qsizetype>(code.size()));
    out.device.ServiceAccessCode =
        SecretText(std::u16string_view(reinterpret_cast<const char16_t*>(text.constData()),
                                       static_cast<std::size_t>(text.size())));
    text.fill(QChar(0));
    return out;
}

namespace {

const QString kUnattendedStatusKey = QStringLiteral("UnattendedStatus");

} // namespace

bool unattendedStatusAllowed() {
    const QString path = settingsFilePath();
    if (!QFileInfo::exists(path)) {
        return false;
    }
    QSettings file(path, QSettings::IniFormat);
    const bool allowed = file.value(kUnattendedStatusKey, false).toBool();
    if (file.status() != QSettings::NoError) {
        throw Error("The settings file " + path.toStdString() + " cannot be read");
    }
    return allowed;
}

void allowUnattendedStatus(bool allowed) {
    const QString path = settingsFilePath();
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        throw Error("Cannot create the folder of " + path.toStdString());
    }
    QSettings file(path, QSettings::IniFormat);
    file.setValue(kUnattendedStatusKey, allowed);
    file.sync();
    if (file.status() != QSettings::NoError) {
        throw Error("Cannot write the settings file " + path.toStdString());
    }
}

std::u16string readMonitorServerUrl() {
    const QString url = peekFileSettings().MonitorServerUrl;
    if (url.isEmpty()) {
        throw missing("MonitorServerUrl", settingsFilePath());
    }
    return url.toStdU16String();
}

} // namespace fd
