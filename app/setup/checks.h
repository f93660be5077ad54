#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>
#include <string>

namespace fd::setup {

/// Checks the monitoring server's address: an http or https URL with a host. Throws
/// Refused (Field::MonitorUrl) when it is not.
void checkMonitorUrl(const QString& url);

/// The folders that making folder (with its parents) would create, deepest first, and the
/// nearest one of its parents that exists.
struct MissingFolders {
    QStringList folders;
    QString existing;
};
MissingFolders missingFolders(const QString& folder);

/// The database file a run is to use.
struct DatabaseFile {
    QString path; ///< absolute
    bool exists = false;
    /// The folders the run makes for it (only with createFolder), deepest first.
    QStringList missingFolders;
};

/// Checks that the database file can be used: an existing file must be readable and
/// writable, a new one's folder writable. A missing folder is refused, or with
/// createFolder checked to be one that can be made. Throws Refused (Field::Database).
DatabaseFile checkDatabaseFile(const QString& typed, bool createFolder);

/// The settings file as it was before a run writes it: its bytes when it existed, else
/// the folders that writing it will create, deepest first.
struct SettingsBefore {
    std::optional<QByteArray> bytes;
    QStringList missingFolders;
};

/// Checks that the settings file at path can be written (the file, or the nearest folder
/// of it that exists), and is the user's alone, and takes what is there. Throws Refused when it
/// cannot; again ends its message.
SettingsBefore checkSettingsFile(const QString& path, const std::string& again);

} // namespace fd::setup
