#include "setup/unfinished.h"

#include "core/error.h"
#include "platform/file_identity.h"
#include "platform/qt_text.h"
#include "platform/whole_file.h"
#include "setup/steps.h"
#include "store/ini_text.h"
#include "store/settings.h"
#include "store/user_folders.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>

namespace fd::setup {

namespace {

const QString kGroup = QStringLiteral("UnfinishedSetup");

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
    IniText ini;
    const auto set = [&](const char* key, const QByteArray& value) {
        ini.set(kGroup, QLatin1String(key), value);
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
                   ini.text().toStdString(), Readers::Owner);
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
    return plan.databaseMade && now && *now == text(*plan.databaseMade);
}

std::string describeUnfinished(const InitPlan& plan) {
    return "an unfinished setup (started " + text(plan.started) + " by " + text(plan.by) + ")";
}

PutBack putBackUnfinished(const InitPlan& plan, SecretStore& secrets) noexcept {
    PutBack result;
    // In the order the run made its changes, so that they are put back last first.
    Steps steps;
    try {
        if (plan.createsDatabase) {
            steps.push_back(FoldersStep::madeBefore(plan.databaseFolders));
            steps.push_back(DatabaseStep::madeBefore(plan));
        }
        steps.push_back(
            std::make_unique<SettingsFileStep>(plan.settingsFile, plan.settingsBefore, nullptr));
        for (const QString& name : plan.secretsAbsentBefore) {
            steps.push_back(SecretStep::absentBefore(secrets, text(name)));
        }
        result = putBackSteps(steps);
        // The plan's file goes only once all it names is put back: else the next run tries
        // again.
        if (result.left.empty()) {
            Steps file;
            file.push_back(FoldersStep::madeBefore(plan.settingsFolders));
            file.push_back(PlanStep::madeBefore(plan));
            if (!putBackSteps(file).left.empty()) {
                result.left.push_back("the file " + text(unfinishedSetupPath()));
            }
        }
    } catch (...) {
        result.left.push_back("the rest"); // out of memory
    }
    return result;
}

} // namespace fd::setup
