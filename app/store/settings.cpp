#include "store/settings.h"

#include "core/error.h"
#include "platform/own_file.h"
#include "platform/owner_only_file.h"
#include "platform/whole_file.h"
#include "store/credentials.h"
#include "store/ini_text.h"
#include "store/user_folders.h"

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
    return Error("The setting " + std::string(name) + " is missing in " + file.toStdString());
}

Error unreadable(const QString& path) {
    return Error("The settings file " + path.toStdString() + " cannot be read");
}

} // namespace

QString settingsFilePath() {
    return userSettingsFolder() + QStringLiteral("/app.ini");
}

void refuseUnlessOwn(const QString& path, std::string_view what) {
    if (const std::optional<NotOwnFile> found = notOwnFile(native(path))) {
        throw Error(std::string(what) + " " + path.toStdString() +
                    " is not yours alone: " + found->why + "; " + found->fix);
    }
}

FileSettings peekFileSettings() {
    const QString path = settingsFilePath();
    FileSettings result;
    if (!QFileInfo::exists(path)) {
        return result;
    }
    refuseUnlessOwn(path, "The settings file");
    QSettings file(path, QSettings::IniFormat);
    result.DatabasePath = file.value(kDatabasePathKey).toString();
    result.MonitorServerUrl = file.value(kMonitorServerUrlKey).toString();
    if (file.status() != QSettings::NoError) {
        throw unreadable(path);
    }
    return result;
}

void changeSettingsFile(const std::function<void(IniText&)>& change) {
    const QString path = settingsFilePath();
    refuseUnlessOwn(path, "The settings file");
    QByteArray before;
    if (QFileInfo::exists(path)) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            throw unreadable(path);
        }
        before = file.readAll();
    }
    makeOwnerOnlyFolders(native(QFileInfo(path).absolutePath()));
    IniText text(before);
    change(text);
    writeWholeFile(native(path), text.text().toStdString(), Readers::Owner);
}

void writeFileSettings(const FileSettings& settings) {
    changeSettingsFile([&](IniText& text) {
        text.set({}, kDatabasePathKey, iniString(settings.DatabasePath));
        text.set({}, kMonitorServerUrlKey, iniString(settings.MonitorServerUrl));
    });
}

void writeBackSettingsFile(const QString& path, const QByteArray& bytes) {
    writeWholeFile(native(path), bytes.toStdString(), Readers::Owner);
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

std::string UnattendedSwitch::describe() const {
    if (notUnderstood) {
        return "off (the value \"" + notUnderstood->toStdString() +
               "\" is not understood: only true or false)";
    }
    return on ? "on" : "off";
}

UnattendedSwitch unattendedStatus() {
    const QString path = settingsFilePath();
    UnattendedSwitch result;
    if (!QFileInfo::exists(path)) {
        return result;
    }
    refuseUnlessOwn(path, "The settings file");
    QSettings file(path, QSettings::IniFormat);
    if (file.contains(kUnattendedStatusKey)) {
        // A value with a comma reads as a list; it is shown as it was written.
        const QString value = file.value(kUnattendedStatusKey).toStringList().join(u", ");
        if (value == QLatin1String("true")) {
            result.on = true;
        } else if (value != QLatin1String("false")) {
            result.notUnderstood = value;
        }
    }
    if (file.status() != QSettings::NoError) {
        throw unreadable(path);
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
