#include "setup/state.h"

#include "core/error.h"
#include "store/credentials.h"
#include "store/user_folders.h"

#include <QFileInfo>

namespace fd::setup {

namespace {

constexpr const char* kStoreAdvice =
    "Nothing can be set up or read without it: unlock the credential store (or log in to a "
    "desktop session that has one), then start the program again.";

} // namespace

QString defaultDatabasePath() {
    return userDataFolder() + QStringLiteral("/fdlink.db");
}

QString Found::database() const {
    if (!file.DatabasePath.isEmpty()) {
        return file.DatabasePath;
    }
    if (unfinished && !unfinished->database.isEmpty()) {
        return unfinished->database;
    }
    return defaultDatabasePath();
}

QString Found::notice() const {
    if (unfinished) {
        return QString::fromStdString("Found " + describeUnfinished(*unfinished) +
                                      ": \"Готово\" puts back what it had changed and sets "
                                      "up anew.");
    }
    if (!settingsFileExists) {
        return QStringLiteral("This PC is not set up for fdlink yet.");
    }
    QString list;
    for (const std::string& name : missing) {
        list += (list.isEmpty() ? "" : ", ") + QString::fromStdString(name);
    }
    return QStringLiteral("The setup is incomplete; missing: %1.").arg(list);
}

Found inspectSetup(SecretStore& secrets) {
    Found found;
    found.settingsFileExists = QFileInfo::exists(settingsFilePath());
    found.file = peekFileSettings();
    found.unfinished = readUnfinishedSetup();
    if (!found.settingsFileExists) {
        found.missing.push_back("the settings file");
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
        throw Error(std::string(error.what()) + ".\n" + kStoreAdvice);
    }
    return found;
}

} // namespace fd::setup
