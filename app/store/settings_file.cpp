/*
 * Gives the other settings code one way to read and change the settings file. Both directions
 * first refuse a file that is not the user's alone. A single value is read through QSettings,
 * while a change works on the file's text through IniText and replaces the file as a whole, so
 * lines the change does not touch are kept.
 */
#include "store/settings_file.h"

#include "platform/own_file.h"
#include "platform/owner_only_file.h"
#include "platform/whole_file.h"
#include "store/ini_text.h"
#include "store/user_folders.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

namespace fd {

namespace {

std::filesystem::path native(const QString& path) {
    return std::filesystem::path(path.toStdU16String());
}

} // namespace

QString settingsFilePath() {
    return userSettingsFolder() + QStringLiteral("/app.ini");
}

void refuseUnlessOwn(const QString& path, const char* refused) {
    if (const std::optional<NotOwnFile> found = notOwnFile(native(path))) {
        // The texts go into one call of arg, which replaces all places in one pass. Chained calls
        // would take a "%2" inside the path for a place to fill.
        throw Error(
            QCoreApplication::translate("fd::store", refused)
                .arg(path, QString::fromStdString(found->why), QString::fromStdString(found->fix))
                .toStdString());
    }
}

QString settingName(std::string_view name) {
    // The macro only marks the names for the translation tools; the lookup happens in the loop. A
    // name not listed here is returned unchanged.
    static constexpr const char* kNames[] = {
        QT_TRANSLATE_NOOP("fd::store", "DatabasePath"),
        QT_TRANSLATE_NOOP("fd::store", "MonitorServerUrl"),
        QT_TRANSLATE_NOOP("fd::store", "DatabasePassword"),
        QT_TRANSLATE_NOOP("fd::store", "ServiceAccessCode"),
        QT_TRANSLATE_NOOP("fd::store", "DatabasePasswordPending"),
    };
    for (const char* known : kNames) {
        if (name == known) {
            return QCoreApplication::translate("fd::store", known);
        }
    }
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

Error unreadableSettingsFile(const QString& path) {
    return Error(QCoreApplication::translate("fd::store", "The settings file %1 cannot be read")
                     .arg(path)
                     .toStdString());
}

std::optional<QString> settingsFileValue(const QString& key) {
    const QString path = settingsFilePath();
    if (!QFileInfo::exists(path)) {
        return std::nullopt;
    }
    refuseUnlessOwn(path, kSettingsFileNotOwn);
    QSettings file(path, QSettings::IniFormat);
    std::optional<QString> value;
    if (file.contains(key)) {
        // QSettings splits an unquoted value at commas: a,b is read as a list of two and comes
        // back as "a, b". A key with nothing after it gives an empty string, not an empty
        // optional.
        value = file.value(key).toStringList().join(u", ");
    }
    if (file.status() != QSettings::NoError) {
        throw unreadableSettingsFile(path);
    }
    return value;
}

void changeSettingsFile(const std::function<void(IniText&)>& change) {
    const QString path = settingsFilePath();
    refuseUnlessOwn(path, kSettingsFileNotOwn);
    // Stays empty when there is no file, so the change then starts from an empty text.
    QByteArray before;
    if (QFileInfo::exists(path)) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            throw unreadableSettingsFile(path);
        }
        before = file.readAll();
    }
    makeOwnerOnlyFolders(native(QFileInfo(path).absolutePath()));
    IniText text(before);
    // Runs before anything is written: when the change throws, the file keeps its content, though
    // its folder may have been made by then.
    change(text);
    writeWholeFile(native(path), text.text().toStdString(), Readers::Owner);
}

} // namespace fd
