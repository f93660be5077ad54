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
#include <QTemporaryFile>

namespace fd {

namespace {

std::filesystem::path native(const QString& path) {
    return std::filesystem::path(path.toStdU16String());
}

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

} // namespace

SettingsFileReader::SettingsFileReader(const QString& path) : path_(path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw unreadableSettingsFile(path);
    }
    // QSettings reads files alone, and keeps what it read of a path for as long as the
    // file's size and time stay the same: a file written again within the same moment at
    // the same size would read as before. It reads a private copy instead, of what follows
    // the byte-order mark when there is one.
    if (file.peek(3) == kByteOrderMark) {
        file.skip(3);
    }
    const QByteArray text = file.readAll();
    copy_ = std::make_unique<QTemporaryFile>();
    if (file.error() != QFileDevice::NoError || !copy_->open() ||
        copy_->write(text) != text.size() || !copy_->flush()) {
        throw unreadableSettingsFile(path);
    }
    copy_->close();
    const QString read = copy_->fileName();
    settings_ = std::make_unique<QSettings>(read, QSettings::IniFormat);
}

SettingsFileReader::~SettingsFileReader() = default;

void SettingsFileReader::check() const {
    if (settings_->status() != QSettings::NoError) {
        throw unreadableSettingsFile(path_);
    }
}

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

void refuseLinkedSettingsFile(const QString& path) {
    const QFileInfo file(path);
    if (!file.isSymLink()) {
        return;
    }
    //: %1 is the settings file, %2 the file the link points to.
    throw Error(QCoreApplication::translate(
                    "fd::store",
                    "The settings file %1 is a symbolic link (to %2), which is not changed "
                    "through: put a copy of the file it points to in its place")
                    .arg(path, file.symLinkTarget())
                    .toStdString());
}

QString settingName(std::string_view name) {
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
    SettingsFileReader reader(path);
    QSettings& file = reader.settings();
    std::optional<QString> value;
    if (file.contains(key)) {
        value = file.value(key).toStringList().join(u", ");
    }
    reader.check();
    return value;
}

void changeSettingsFile(const std::function<void(IniText&)>& change) {
    const QString path = settingsFilePath();
    refuseUnlessOwn(path, kSettingsFileNotOwn);
    refuseLinkedSettingsFile(path);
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
