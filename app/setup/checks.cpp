/*
 * Inspects the monitor URL, the database path and the settings path before a run, and throws
 * Refused with a translated message when one cannot be used; the code here creates and writes
 * nothing itself. Both path checks lean on missingFolders, which climbs to the nearest ancestor
 * that exists. That ancestor must be a writable folder, and the absent folders below it are handed
 * back so the caller knows what the run will make. The answers describe the disk at the moment of
 * the call, so a later write can still fail.
 */
#include "setup/checks.h"

#include "platform/qt_text.h"
#include "setup/refused.h"
#include "store/settings.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

namespace fd::setup {

void checkMonitorUrl(const QString& url) {
    // StrictMode makes QUrl report a malformed address as invalid instead of repairing it, so the
    // text that passes is usable as typed.
    const QUrl parsed(url, QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    if (url.isEmpty() || !parsed.isValid() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        parsed.host().isEmpty()) {
        const QString example = QStringLiteral("http://HOST:8080/fdmon3/FDMonitorPort");
        // The typed URL goes in with the example in a single arg call, so a percent escape in it,
        // such as %20, is not taken for a placeholder.
        throw Refused{
            qtToUtf8(
                url.isEmpty()
                    ? QCoreApplication::translate(
                          "fd::setup",
                          "the monitor URL must be an http or https URL with a host, such as %1")
                          .arg(example)
                    : QCoreApplication::translate("fd::setup",
                                                  "the monitor URL must be an http or https URL "
                                                  "with a host, such as %1 (not \"%2\")")
                          .arg(example, url)),
            Field::MonitorUrl};
    }
}

MissingFolders missingFolders(const QString& start) {
    MissingFolders missing;
    QString folder = QFileInfo(start).absoluteFilePath();
    // If /home/u exists, starting from /home/u/a/b collects /home/u/a/b and then /home/u/a, and
    // stops with existing set to /home/u. The test accepts a plain file too, which is why the
    // callers still ask whether existing is a folder.
    while (!QFileInfo::exists(folder)) {
        missing.folders.push_back(folder);
        const QString parent = QFileInfo(folder).absolutePath();
        // A root is its own parent, so without this the loop would not end when the root itself is
        // absent. existing then names something that is not there, and the callers' isDir test
        // refuses it.
        if (parent == folder) {
            break;
        }
        folder = parent;
    }
    missing.existing = folder;
    return missing;
}

DatabaseFile checkDatabaseFile(const QString& typed, bool createFolder) {
    // Trimming serves only to catch blank input; the path is used below exactly as typed, spaces
    // included.
    if (typed.trimmed().isEmpty()) {
        throw Refused{
            qtToUtf8(QCoreApplication::translate("fd::setup", "choose the database file")),
            Field::Database};
    }
    const QFileInfo file(typed);
    DatabaseFile database;
    database.path = file.absoluteFilePath();
    const QString& path = database.path;
    // Throws on each call, so the code after a refuse(...) can rely on the tested condition being
    // false.
    const auto refuse = [](const QString& why) { throw Refused{qtToUtf8(why), Field::Database}; };
    const QFileInfo folder(file.absolutePath());
    if (!folder.exists()) {
        if (!createFolder) {
            refuse(QCoreApplication::translate("fd::setup", "the folder of %1 does not exist")
                       .arg(path));
        }
        // The database cannot exist when its folder does not, so this branch returns with exists
        // still false and leaves out the file tests below.
        MissingFolders missing = missingFolders(folder.absoluteFilePath());
        const QFileInfo existing(missing.existing);
        if (!existing.isDir() || !existing.isWritable()) {
            refuse(QCoreApplication::translate("fd::setup",
                                               "the folder of %1 cannot be made: %2 is not a "
                                               "writable folder; choose another database file")
                       .arg(path, missing.existing));
        }
        database.missingFolders = std::move(missing.folders);
        return database;
    }
    // The parent can exist and still be a plain file: for /tmp/a.txt/x.db it is /tmp/a.txt.
    if (!folder.isDir()) {
        refuse(
            QCoreApplication::translate("fd::setup", "the folder of %1 is not a folder").arg(path));
    }
    database.exists = file.exists();
    if (database.exists && !file.isFile()) {
        refuse(QCoreApplication::translate("fd::setup", "%1 is not a file").arg(path));
    }
    if (database.exists && (!file.isReadable() || !file.isWritable())) {
        refuse(
            QCoreApplication::translate(
                "fd::setup", "%1 is not writable: make it writable or choose another database file")
                .arg(path));
    }
    // Write access to the folder is asked for only when the file has to be created in it; an
    // existing file is judged by its own permissions above.
    if (!database.exists && !folder.isWritable()) {
        refuse(QCoreApplication::translate("fd::setup",
                                           "the folder of %1 is not writable: make it writable or "
                                           "choose another database file")
                   .arg(path));
    }
    return database;
}

SettingsBefore checkSettingsFile(const QString& path, const std::string& again) {
    SettingsBefore before;
    const QFileInfo file(path);
    const QString then = QString::fromStdString(again);
    // These two helpers report through ordinary exceptions, so their text is wrapped in a Refused
    // that ends with how to try again. No field is named, because the settings path is not
    // something the user typed.
    try {
        refuseUnlessOwn(path, kSettingsFileNotOwn);
        refuseLinkedSettingsFile(path);
    } catch (const std::exception& error) {
        //: %1 says why a file is refused and what to do; %2 how to try again.
        throw Refused{qtToUtf8(QCoreApplication::translate("fd::setup", "%1, then %2")
                                   .arg(QString::fromUtf8(error.what()), then))};
    }
    if (file.exists()) {
        QFile current(path);
        // The file is really opened, not just asked about, because its bytes are needed below as
        // the state to put back.
        if (!file.isFile() || !file.isWritable() || !current.open(QIODevice::ReadOnly)) {
            throw Refused{qtToUtf8(QCoreApplication::translate("fd::setup",
                                                               "the settings file %1 cannot be "
                                                               "written: make it a writable file, "
                                                               "then %2")
                                       .arg(path, then))};
        }
        // An existing empty file gives an empty array here, which differs from no value at all:
        // the first means "restore to empty", the second that the run creates the file.
        before.bytes = current.readAll();
        return before;
    }
    MissingFolders missing = missingFolders(file.absolutePath());
    const QFileInfo existing(missing.existing);
    if (!existing.isDir() || !existing.isWritable()) {
        throw Refused{qtToUtf8(
            QCoreApplication::translate("fd::setup", "the settings file %1 cannot be created in "
                                                     "%2: make that a writable folder, then %3")
                .arg(path, missing.existing, then))};
    }
    before.missingFolders = std::move(missing.folders);
    return before;
}

} // namespace fd::setup
