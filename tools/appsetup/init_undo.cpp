/*
 * Lets a failed init put the machine back as it was. checkSettingsFile belongs before the first
 * write: it refuses a settings file that could not be written, and keeps either its bytes or the
 * list of folders missing above it. The caller reports its changes to InitUndo, and undo walks
 * them backwards: secrets, settings file, database. A secret or file that cannot be put back is
 * named in the result, and the rest are still tried.
 */
#include "appsetup/init_undo.h"

#include "cli/secret_input.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace appsetup {

using fd::cli::Refused;

namespace {

std::string text(const QString& value) {
    return value.toStdString();
}

// QSaveFile replaces the file only in commit(), so a write that falls short leaves the current
// file as it is.
bool writeBack(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

} // namespace

SettingsBefore checkSettingsFile(const QString& path) {
    SettingsBefore before;
    const QFileInfo file(path);
    if (file.exists()) {
        QFile current(path);
        if (!file.isFile() || !file.isWritable() || !current.open(QIODevice::ReadOnly)) {
            throw Refused{"the settings file " + text(path) +
                          " cannot be written: make it a writable file, then run {prog} "
                          "init again"};
        }
        before.bytes = current.readAll();
        return before;
    }
    QString folder = file.absolutePath();
    // Climbs to the nearest folder that exists: for /a/b/c/app.ini with only /a there, it lists
    // /a/b/c, then /a/b, and stops at /a. A root is its own parent, which ends the loop even when
    // the root does not exist.
    while (!QFileInfo::exists(folder)) {
        before.missingFolders.push_back(folder);
        const QString parent = QFileInfo(folder).absolutePath();
        if (parent == folder) {
            break;
        }
        folder = parent;
    }
    const QFileInfo existing(folder);
    if (!existing.isDir() || !existing.isWritable()) {
        throw Refused{"the settings file " + text(path) + " cannot be created in " + text(folder) +
                      ": make that a writable folder, then run {prog} init "
                      "again"};
    }
    return before;
}

std::vector<std::string> InitUndo::undo() noexcept {
    std::vector<std::string> left;
    try {
        for (auto it = secrets_.rbegin(); it != secrets_.rend(); ++it) {
            try {
                if (it->before) {
                    store_.write(it->name, it->before->view());
                } else {
                    store_.remove(it->name);
                }
            } catch (const std::exception&) {
                left.push_back(it->name + " in the credential store");
            }
        }
        secrets_.clear();

        if (settings_) {
            const QString& path = settings_->path;
            if (settings_->before.bytes) {
                if (!writeBack(path, *settings_->before.bytes)) {
                    left.push_back("the settings file " + text(path));
                }
            } else {
                if (QFileInfo::exists(path) && !QFile::remove(path)) {
                    left.push_back("the settings file " + text(path));
                }
                // Only the folders made for it, and only while they are empty.
                for (const QString& folder : settings_->before.missingFolders) {
                    // Deepest first, so a parent is already empty when its turn comes. A folder
                    // that holds anything else stays, and is not reported.
                    QDir().rmdir(folder);
                }
            }
            settings_.reset();
        }

        if (createdDatabase_) {
            if (QFileInfo::exists(*createdDatabase_) && !QFile::remove(*createdDatabase_)) {
                left.push_back("the database " + text(*createdDatabase_));
            }
            createdDatabase_.reset();
        }
    } catch (...) {
        left.push_back("the rest");
    }
    return left;
}

} // namespace appsetup
