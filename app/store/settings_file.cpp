/*
 * Reads and rewrites the user's INI settings file. Reading checks ownership, copies the bytes to a
 * temporary file and lets a callback query that copy through QSettings. Changing makes the same
 * check, also refuses a link, then edits the text in memory and writes the file whole.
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
#include <QTemporaryFile>

namespace fd {

namespace {

std::filesystem::path native(const QString& path) {
    return std::filesystem::path(path.toStdU16String());
}

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

} // namespace

bool readSettingsFile(const QString& path, const SettingsFileKind& kind,
                      const std::function<void(QSettings&)>& read) {
    if (!QFileInfo::exists(path)) {
        return false;
    }
    refuseUnlessOwn(path, kind.notOwn);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw kind.unreadable(path);
    }
    // QSettings reads from a copy of its own each time, made anew: it keeps a file it read
    // and takes it again unread while its size and time are the same, which a change made
    // within the same moment leaves them. The copy leaves out a byte-order mark.
    if (file.peek(3) == kByteOrderMark) {
        // peek did not move the position, so a file without the mark keeps its first three bytes.
        file.skip(3);
    }
    const QByteArray bytes = file.readAll();
    QTemporaryFile copy;
    // readAll returns no failure, so error() tells a failed read from an empty file; flush brings
    // out write errors before QSettings opens the copy.
    if (file.error() != QFileDevice::NoError || !copy.open() || copy.write(bytes) != bytes.size() ||
        !copy.flush()) {
        throw kind.unreadable(path);
    }
    // The closed file stays on disk until copy is destroyed, after settings, which is declared
    // later. Anything read sets goes to the copy and is lost.
    copy.close();
    QSettings settings(copy.fileName(), QSettings::IniFormat);
    read(settings);
    // Checked after read has run, so the callback's results count only when no exception follows.
    if (settings.status() != QSettings::NoError) {
        throw kind.unreadable(path);
    }
    return true;
}

QString settingsFilePath() {
    return userSettingsFolder() + QStringLiteral("/app.ini");
}

void refuseUnlessOwn(const QString& path, const char* refused) {
    if (const std::optional<NotOwnFile> found = notOwnFile(native(path))) {
        // One arg call with all three values fills the places in a single pass, so a path that
        // contains %2 is not itself filled in.
        throw Error(
            QCoreApplication::translate("fd::store", refused)
                .arg(path, QString::fromStdString(found->why), QString::fromStdString(found->fix))
                .toStdString());
    }
}

void refuseLinkedSettingsFile(const QString& path) {
    // isSymLink also holds for a link whose target is missing, which exists() reports as no file.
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
    // Other names come back unchanged; a string_view need not end in a null, hence the size.
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

Error unreadableSettingsFile(const QString& path) {
    return Error(QCoreApplication::translate("fd::store", "The settings file %1 cannot be read")
                     .arg(path)
                     .toStdString());
}

std::optional<QString> settingsFileValue(const QString& key) {
    std::optional<QString> value;
    readSettingsFile(settingsFilePath(), kSettingsFile, [&](QSettings& file) {
        if (file.contains(key)) {
            // A line Key=a, b arrives as the list a and b and leaves as "a, b"; a key with an
            // empty value gives an empty text, not nullopt.
            value = file.value(key).toStringList().join(u", ");
        }
    });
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
    // change works in memory only, so if it throws, the file stays as it was.
    change(text);
    writeWholeFile(native(path), text.text().toStdString(), Readers::Owner);
}

} // namespace fd
