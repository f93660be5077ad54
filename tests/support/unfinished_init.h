#pragma once

// The file an init leaves when it is killed after making its database.
#include "platform/file_identity.h"
#include "setup/init_plan.h"
#include "store/settings_file.h"
#include "store/user_folders.h"

#include <QDir>
#include <QString>
#include <QStringList>

namespace fdtest {

/// Writes the plan of an init that made the database (already there: its identity is
/// recorded as the run records it) and was killed then, started 2024-03-15T10:00:00Z by
/// "fdlink-setup init" on the settings file, with the secrets that had no entry before
/// it; the settings folder is made when missing. Returns the plan written.
inline fd::setup::InitPlan leaveUnfinishedInit(const QString& database,
                                               const QStringList& secretsAbsentBefore = {}) {
    fd::setup::InitPlan plan;
    plan.started = "2024-03-15T10:00:00Z";
    plan.by = "fdlink-setup init";
    plan.database = database;
    plan.createsDatabase = true;
    plan.databaseMade = QString::fromStdString(*fd::fileIdentity(database.toStdU16String()));
    plan.settingsFile = fd::settingsFilePath();
    plan.secretsAbsentBefore = secretsAbsentBefore;
    QDir().mkpath(fd::userSettingsFolder());
    fd::setup::writeUnfinishedSetup(plan);
    return plan;
}

} // namespace fdtest
