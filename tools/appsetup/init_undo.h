#pragma once

#include "store/credentials.h"
#include "store/secret.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace appsetup {

/// The settings file as it was before init writes it: its bytes when it existed, else the
/// folders that writing it will create, deepest first.
struct SettingsBefore {
    std::optional<QByteArray> bytes;
    QStringList missingFolders;
};

/// Checks that the settings file at path can be written (the file, or the nearest folder
/// of it that exists) and takes what is there. Throws Refused when it cannot.
SettingsBefore checkSettingsFile(const QString& path);

/// What one run of init has changed so far, and how each change is put back when a later
/// step fails: a database file it created is removed, the settings file is written back
/// as it was (or removed with the folders made for it), each secret gets its earlier
/// value again (or is removed). Only what this run changed is touched.
class InitUndo {
public:
    explicit InitUndo(fd::CredentialStore& store) : store_(store) {}

    void databaseCreated(const QString& path) { createdDatabase_ = path; }
    /// Before the settings file is written.
    void settingsWriting(const QString& path, SettingsBefore before) {
        settings_.emplace(Settings{path, std::move(before)});
    }
    /// After a secret is written: the value it had before this run, if any.
    void secretWritten(std::string_view name, std::optional<fd::Secret> before) {
        secrets_.push_back(Written{std::string(name), std::move(before)});
    }

    /// Puts back every change, last first. Returns what could not be put back, one short
    /// description each; empty when all was.
    std::vector<std::string> undo() noexcept;

private:
    struct Settings {
        QString path;
        SettingsBefore before;
    };
    struct Written {
        std::string name;
        std::optional<fd::Secret> before;
    };

    fd::CredentialStore& store_;
    std::optional<QString> createdDatabase_;
    std::optional<Settings> settings_;
    std::vector<Written> secrets_;
};

} // namespace appsetup
