#include "setup/checks.h"

#include "platform/qt_text.h"
#include "setup/refused.h"
#include "store/settings.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>

namespace fd::setup {

void checkMonitorUrl(const QString& url) {
    const QUrl parsed(url, QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    if (url.isEmpty() || !parsed.isValid() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        parsed.host().isEmpty()) {
        throw Refused{"the monitor URL must be an http or https URL with a host, such as "
                      "http://HOST:8080/fdmon3/FDMonitorPort" +
                          (url.isEmpty() ? std::string() : " (not \"" + text(url) + "\")"),
                      Field::MonitorUrl};
    }
}

MissingFolders missingFolders(const QString& start) {
    MissingFolders missing;
    QString folder = QFileInfo(start).absoluteFilePath();
    while (!QFileInfo::exists(folder)) {
        missing.folders.push_back(folder);
        const QString parent = QFileInfo(folder).absolutePath();
        if (parent == folder) {
            break;
        }
        folder = parent;
    }
    missing.existing = folder;
    return missing;
}

DatabaseFile checkDatabaseFile(const QString& typed, bool createFolder) {
    if (typed.trimmed().isEmpty()) {
        throw Refused{"choose the database file", Field::Database};
    }
    const QFileInfo file(typed);
    DatabaseFile database;
    database.path = file.absoluteFilePath();
    const std::string path = text(database.path);
    const QFileInfo folder(file.absolutePath());
    if (!folder.exists()) {
        if (!createFolder) {
            throw Refused{"the folder of " + path + " does not exist", Field::Database};
        }
        MissingFolders missing = missingFolders(folder.absoluteFilePath());
        const QFileInfo existing(missing.existing);
        if (!existing.isDir() || !existing.isWritable()) {
            throw Refused{"the folder of " + path + " cannot be made: " + text(missing.existing) +
                              " is not a writable folder; choose another database file",
                          Field::Database};
        }
        database.missingFolders = std::move(missing.folders);
        return database;
    }
    if (!folder.isDir()) {
        throw Refused{"the folder of " + path + " is not a folder", Field::Database};
    }
    database.exists = file.exists();
    if (database.exists && !file.isFile()) {
        throw Refused{path + " is not a file", Field::Database};
    }
    if (database.exists ? !file.isReadable() || !file.isWritable() : !folder.isWritable()) {
        throw Refused{(database.exists ? path : "the folder of " + path) +
                          " is not writable: make it writable or choose another database file",
                      Field::Database};
    }
    return database;
}

SettingsBefore checkSettingsFile(const QString& path, const std::string& again) {
    SettingsBefore before;
    const QFileInfo file(path);
    try {
        refuseUnlessOwn(path, "The settings file");
    } catch (const std::exception& error) {
        throw Refused{std::string(error.what()) + ", then " + again};
    }
    if (file.exists()) {
        QFile current(path);
        if (!file.isFile() || !file.isWritable() || !current.open(QIODevice::ReadOnly)) {
            throw Refused{"the settings file " + text(path) +
                          " cannot be written: make it a writable file, then " + again};
        }
        before.bytes = current.readAll();
        return before;
    }
    MissingFolders missing = missingFolders(file.absolutePath());
    const QFileInfo existing(missing.existing);
    if (!existing.isDir() || !existing.isWritable()) {
        throw Refused{"the settings file " + text(path) + " cannot be created in " +
                      text(missing.existing) + ": make that a writable folder, then " + again};
    }
    before.missingFolders = std::move(missing.folders);
    return before;
}

} // namespace fd::setup
