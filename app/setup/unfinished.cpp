#include "setup/unfinished.h"

#include "core/error.h"
#include "platform/file_identity.h"
#include "platform/whole_file.h"
#include "setup/undo.h"
#include "store/ini_text.h"
#include "store/settings.h"
#include "store/user_folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

namespace fd::setup {

namespace {

const QString kGroup = QStringLiteral("UnfinishedSetup");

std::string text(const QString& value) {
    return value.toStdString();
}

} // namespace

QString unfinishedSetupPath() {
    return userSettingsFolder() + QStringLiteral("/setup-unfinished.ini");
}

std::optional<InitPlan> readUnfinishedSetup() {
    const QString path = unfinishedSetupPath();
    if (!QFileInfo::exists(path)) {
        return std::nullopt;
    }
    refuseUnlessOwn(path, "The file of an unfinished setup");
    QSettings file(path, QSettings::IniFormat);
    file.beginGroup(kGroup);
    InitPlan plan;
    plan.started = file.value("Started").toString();
    plan.by = file.value("By").toString();
    plan.database = file.value("Database").toString();
    plan.createsDatabase = file.value("CreatesDatabase").toBool();
    if (file.contains("DatabaseMade")) {
        plan.databaseMade = file.value("DatabaseMade").toString();
    }
    plan.databaseFolders = file.value("DatabaseFolders").toStringList();
    plan.settingsFile = file.value("SettingsFile").toString();
    if (file.contains("SettingsBefore")) {
        plan.settingsBefore =
            QByteArray::fromBase64(file.value("SettingsBefore").toString().toLatin1());
    }
    plan.settingsFolders = file.value("SettingsFolders").toStringList();
    plan.secretsAbsentBefore = file.value("SecretsAbsentBefore").toStringList();
    file.endGroup();
    if (file.status() != QSettings::NoError || !QFileInfo(path).isReadable()) {
        throw Error("The file of an unfinished setup " + text(path) + " cannot be read");
    }
    return plan;
}

void writeUnfinishedSetup(const InitPlan& plan) {
    IniText text;
    const auto set = [&](const char* key, const QByteArray& value) {
        text.set(kGroup, QLatin1String(key), value);
    };
    set("Started", iniString(plan.started));
    set("By", iniString(plan.by));
    set("Database", iniString(plan.database));
    set("CreatesDatabase", iniBool(plan.createsDatabase));
    if (plan.databaseMade) {
        set("DatabaseMade", iniString(*plan.databaseMade));
    }
    set("DatabaseFolders", iniStringList(plan.databaseFolders));
    set("SettingsFile", iniString(plan.settingsFile));
    if (plan.settingsBefore) {
        set("SettingsBefore", iniString(QString::fromLatin1(plan.settingsBefore->toBase64())));
    }
    set("SettingsFolders", iniStringList(plan.settingsFolders));
    set("SecretsAbsentBefore", iniStringList(plan.secretsAbsentBefore));
    writeWholeFile(std::filesystem::path(unfinishedSetupPath().toStdU16String()),
                   text.text().toStdString(), Readers::Owner);
}

void removeUnfinishedSetup() {
    const QString path = unfinishedSetupPath();
    if (QFileInfo::exists(path) && !QFile::remove(path)) {
        throw Error("Cannot remove " + text(path));
    }
}

bool madeByTheRun(const InitPlan& plan) {
    const std::optional<std::string> now =
        fileIdentity(std::filesystem::path(plan.database.toStdU16String()));
    return plan.databaseMade && now && *now == plan.databaseMade->toStdString();
}

std::string describeUnfinished(const InitPlan& plan) {
    return "an unfinished setup (started " + text(plan.started) + " by " + text(plan.by) + ")";
}

PutBack putBackUnfinished(const InitPlan& plan, SecretStore& secrets) noexcept {
    PutBack result;
    // Recorded in the order the run made its changes, so that they are put back last first.
    Undo undo;
    const auto removeFolders = [](const QStringList& folders) {
        // Only while they are empty: a folder that holds something was not only the run's.
        for (const QString& folder : folders) {
            QDir().rmdir(folder);
        }
    };
    try {
        if (plan.createsDatabase) {
            undo.add("the database " + text(plan.database), [&] {
                if (!QFileInfo::exists(plan.database)) {
                    removeFolders(plan.databaseFolders);
                } else if (madeByTheRun(plan)) {
                    if (!QFile::remove(plan.database)) {
                        throw Error("cannot remove");
                    }
                    result.done.push_back("removed the database " + text(plan.database) +
                                          " it had created");
                    removeFolders(plan.databaseFolders);
                } else {
                    result.done.push_back(
                        "left the database " + text(plan.database) +
                        (plan.databaseMade ? ", which was changed or put there since it was made"
                                           : ", which it was stopped before telling from another "
                                             "file") +
                        ": it is used as an existing database");
                }
            });
        }
        undo.add("the settings file " + text(plan.settingsFile), [&] {
            if (plan.settingsBefore) {
                QFile current(plan.settingsFile);
                const bool same =
                    current.open(QIODevice::ReadOnly) && current.readAll() == *plan.settingsBefore;
                current.close();
                if (!same) {
                    writeBackSettingsFile(plan.settingsFile, *plan.settingsBefore);
                    result.done.push_back("wrote back the settings file");
                }
            } else if (QFileInfo::exists(plan.settingsFile)) {
                if (!QFile::remove(plan.settingsFile)) {
                    throw Error("cannot remove");
                }
                result.done.push_back("removed the settings file it had written");
            }
        });
        for (const QString& name : plan.secretsAbsentBefore) {
            const std::string secret = text(name);
            undo.add(secret + " in the credential store", [&secrets, &result, secret] {
                if (secrets.read(secret)) {
                    secrets.remove(secret);
                    result.done.push_back("removed " + secret + " from the credential store");
                }
            });
        }
    } catch (...) {
        result.left.push_back("the rest");
    }
    std::vector<std::string> left = undo.putBack();
    result.left.insert(result.left.end(), left.begin(), left.end());
    // The plan's file goes only once all it names is put back: else the next run tries again.
    if (result.left.empty()) {
        try {
            removeUnfinishedSetup();
            removeFolders(plan.settingsFolders);
        } catch (...) {
            result.left.push_back("the file " + text(unfinishedSetupPath()));
        }
    }
    return result;
}

} // namespace fd::setup
