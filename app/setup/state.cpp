#include "setup/state.h"

#include "core/error.h"
#include "platform/qt_text.h"
#include "setup/refused.h"
#include "store/credentials.h"
#include "store/user_folders.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <algorithm>

namespace fd::setup {

namespace {

/// What SetupState::missing holds when there is no settings file.
constexpr const char* kNoSettingsFile = QT_TRANSLATE_NOOP("fd::setup", "the settings file");

} // namespace

QString defaultDatabasePath() {
    return userDataFolder() + QStringLiteral("/fdlink.db");
}

QString SetupState::database() const {
    if (!file.DatabasePath.isEmpty()) {
        return file.DatabasePath;
    }
    if (unfinished && !unfinished->database.isEmpty()) {
        return unfinished->database;
    }
    return defaultDatabasePath();
}

QString SetupState::notice() const {
    if (unfinished) {
        return QCoreApplication::translate(
                   "fd::setup",
                   "Found %1: \"Done\" puts back what it had changed and sets up anew.")
            .arg(QString::fromStdString(describeUnfinished(*unfinished)));
    }
    // A settings file with nothing of a setup (only the language, say) is none.
    const auto isMissing = [&](std::string_view name) {
        return std::find(missing.begin(), missing.end(), name) != missing.end();
    };
    if (!settingsFileExists || (isMissing("DatabasePath") && isMissing("MonitorServerUrl"))) {
        return QCoreApplication::translate("fd::setup", "This PC is not set up for fdlink yet.");
    }
    QStringList names;
    for (const std::string& name : missing) {
        names.push_back(name == kNoSettingsFile
                            ? QCoreApplication::translate("fd::setup", kNoSettingsFile)
                            : settingName(name));
    }
    //: %1 lists what is missing, between commas.
    return QCoreApplication::translate("fd::setup", "The setup is incomplete; missing: %1.")
        .arg(names.join(QStringLiteral(", ")));
}

SetupState inspectSetup(SecretStore& secrets) {
    SetupState found;
    found.settingsFileExists = QFileInfo::exists(settingsFilePath());
    found.file = peekFileSettings();
    found.unfinished = readUnfinishedSetup();
    if (!found.settingsFileExists) {
        found.missing.push_back(kNoSettingsFile);
    } else {
        // A database file that is missing is no missing setting: the connection creates
        // it empty when its folder is there, and reports it when not.
        if (found.file.DatabasePath.isEmpty()) {
            found.missing.push_back("DatabasePath");
        }
        if (found.file.MonitorServerUrl.isEmpty()) {
            found.missing.push_back("MonitorServerUrl");
        }
    }

    try {
        const auto absent = [&] {
            std::vector<std::string> names;
            for (std::string_view name : {kDatabasePassword, kServiceAccessCode}) {
                const std::optional<Secret> value = secrets.read(name);
                if (!value || value->empty()) {
                    names.emplace_back(name);
                }
            }
            return names;
        };
        std::vector<std::string> names = absent();
        if (!names.empty()) {
            // A locked store answers as if it had no entries; a write tells the two apart. On
            // a desktop it may bring up the store's prompt, and the entries may be there after.
            checkTakesWrites(secrets);
            names = absent();
        }
        if (found.settingsFileExists) {
            found.missing.insert(found.missing.end(), names.begin(), names.end());
        }
    } catch (const std::exception& error) {
        //: %1 is why the credential store cannot be used.
        throw Error(qtToUtf8(QCoreApplication::translate(
                                 "fd::setup",
                                 "%1.\nNothing can be set up or read without it: unlock the "
                                 "credential store (or log in to a desktop session that has one), "
                                 "then start the program again.")
                                 .arg(QString::fromUtf8(error.what()))));
    }
    return found;
}

} // namespace fd::setup
