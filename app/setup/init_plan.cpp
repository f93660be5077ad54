/*
 * Stores the plan of a setup run as one group of an INI file in the user's settings folder, reads
 * it back, removes it, and checks whether the database it names is still the file that run made.
 * The reader and the writer must agree on each key and its encoding, so change them together. An
 * optional field without a value is written as no key at all, which keeps "nothing" apart from
 * "empty".
 */
#include "setup/init_plan.h"

#include "core/error.h"
#include "language/language.h"
#include "platform/file_identity.h"
#include "platform/qt_text.h"
#include "platform/whole_file.h"
#include "store/ini_text.h"
#include "store/settings.h"
#include "store/user_folders.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

namespace fd::setup {

namespace {

const QString kGroup = QStringLiteral("UnfinishedSetup");

/// The refusal of a file of an unfinished setup that is not the user's own: translated by
/// fd::refuseUnlessOwn.
constexpr const char* kNotOwn =
    QT_TRANSLATE_NOOP("fd::store", "The file of an unfinished setup %1 is not yours alone: %2; %3");

// Passed as a function in kUnfinishedFile, so the message is built and translated when a read
// fails and not at program start.
Error unreadableUnfinishedFile(const QString& path) {
    return Error(qtToUtf8(QCoreApplication::translate(
                              "fd::setup", "The file of an unfinished setup %1 cannot be read")
                              .arg(path)));
}

constexpr SettingsFileKind kUnfinishedFile{kNotOwn, unreadableUnfinishedFile};

} // namespace

QString unfinishedSetupPath() {
    return userSettingsFolder() + QStringLiteral("/setup-unfinished.ini");
}

std::optional<InitPlan> readUnfinishedSetup() {
    InitPlan plan;
    const bool there =
        readSettingsFile(unfinishedSetupPath(), kUnfinishedFile, [&](QSettings& file) {
            file.beginGroup(kGroup);
            plan.started = file.value("Started").toString();
            plan.by = file.value("By").toString();
            plan.database = file.value("Database").toString();
            plan.createsDatabase = file.value("CreatesDatabase").toBool();
            // Asking for the key first matters: value() on a missing key would turn "not made yet"
            // into an empty identity.
            if (file.contains("DatabaseMade")) {
                plan.databaseMade = file.value("DatabaseMade").toString();
            }
            plan.databaseFolders = file.value("DatabaseFolders").toStringList();
            plan.settingsFile = file.value("SettingsFile").toString();
            // A missing key means that the settings file did not exist before the run; a key with
            // an empty value means that it existed and was empty.
            if (file.contains("SettingsBefore")) {
                plan.settingsBefore =
                    QByteArray::fromBase64(file.value("SettingsBefore").toString().toLatin1());
            }
            plan.settingsFolders = file.value("SettingsFolders").toStringList();
            plan.secretsAbsentBefore = file.value("SecretsAbsentBefore").toStringList();
            file.endGroup();
        });
    if (!there) {
        return std::nullopt;
    }
    return plan;
}

// The whole file is built again on each call, so a second call with databaseMade filled in
// replaces the first plan instead of adding to it.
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
    // Base64 carries the old file through the INI format byte for byte, line breaks and quotes
    // included: "a=1" with a newline is kept as YT0xCg==.
    if (plan.settingsBefore) {
        set("SettingsBefore", iniString(QString::fromLatin1(plan.settingsBefore->toBase64())));
    }
    set("SettingsFolders", iniStringList(plan.settingsFolders));
    set("SecretsAbsentBefore", iniStringList(plan.secretsAbsentBefore));
    // Readers::Owner matters because the plan holds the former settings file and the user's paths,
    // and the reader refuses a file that is not the user's alone.
    writeWholeFile(std::filesystem::path(unfinishedSetupPath().toStdU16String()),
                   ini.text().toStdString(), Readers::Owner);
}

void removeUnfinishedSetup() {
    const QString path = unfinishedSetupPath();
    // A file that is already gone counts as success, so calling this twice does no harm.
    if (QFileInfo::exists(path) && !QFile::remove(path)) {
        throw Error(
            qtToUtf8(QCoreApplication::translate("fd::setup", "Cannot remove %1").arg(path)));
    }
}

bool madeByTheRun(const InitPlan& plan) {
    const std::optional<std::string> now =
        fileIdentity(std::filesystem::path(plan.database.toStdU16String()));
    // Both values must be present before they are compared. A run killed before it recorded the
    // identity gives false, as does a file that has since been replaced by one with another
    // identity.
    return plan.databaseMade && now && *now == qtToUtf8(*plan.databaseMade);
}

std::string describeUnfinished(const InitPlan& plan) {
    // The time comes from a file and may not parse; the raw text is then shown as it stands.
    const QDateTime started = QDateTime::fromString(plan.started, Qt::ISODate);
    //: %1 is when it started, %2 the program that ran it.
    return qtToUtf8(
        QCoreApplication::translate("fd::setup", "an unfinished setup (started %1 by %2)")
            .arg(started.isValid() ? lang::dateTimeText(started) : plan.started, plan.by));
}

} // namespace fd::setup
