#include "store/settings_file.h"

#include "platform/own_file.h"
#include "platform/owner_only_file.h"
#include "platform/whole_file.h"
#include "store/ini_text.h"
#include "store/user_folders.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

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
        throw Error(
            QCoreApplication::translate("fd::store", refused)
                .arg(path, QString::fromStdString(found->why), QString::fromStdString(found->fix))
                .toStdString());
    }
}

Error unreadableSettingsFile(const QString& path) {
    return Error(QCoreApplication::translate("fd::store", "The settings file %1 cannot be read")
                     .arg(path)
                     .toStdString());
}

void changeSettingsFile(const std::function<void(IniText&)>& change) {
    const QString path = settingsFilePath();
    refuseUnlessOwn(path, kSettingsFileNotOwn);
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
    change(text);
    writeWholeFile(native(path), text.text().toStdString(), Readers::Owner);
}

} // namespace fd
