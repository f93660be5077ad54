#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>
#include <string>

namespace fd::setup {

/// What one run of init changes. It is written to a file beside the settings file before
/// the run's first change and removed after its last, so that a run that was killed on the
/// way leaves it behind: the next init, or the setup window, puts back what it names.
/// Secrets are named only, never held.
struct InitPlan {
    QString started; ///< UTC, ISO 8601
    QString by;      ///< the program that ran it: "fdlink-setup init", "fdlink"
    QString database;
    bool createsDatabase = false; ///< the database did not exist before the run
    /// The database the run made, as fd::fileIdentity tells it once the run has made it:
    /// only that file is removed when the run is put back, not one put there since.
    std::optional<QString> databaseMade;
    QStringList databaseFolders; ///< made for the database, deepest first
    QString settingsFile;
    std::optional<QByteArray> settingsBefore; ///< nothing: the run creates the file
    QStringList settingsFolders;              ///< made for the settings file, deepest first
    QStringList secretsAbsentBefore;          ///< secrets that had no entry before the run
};

/// The file of an unfinished run: "setup-unfinished.ini" in the settings folder.
QString unfinishedSetupPath();

/// The plan an unfinished run left, or nothing. Throws fd::Error when the file is there
/// and cannot be read, or is not the user's alone (fd::refuseUnlessOwn): another user
/// could have put it there to have a file of this user's removed.
std::optional<InitPlan> readUnfinishedSetup();
/// Writes the file whole, for the user alone. Throws fd::Error when it cannot be written;
/// it is then as it was.
void writeUnfinishedSetup(const InitPlan& plan);
/// Throws fd::Error when the file is there and cannot be removed.
void removeUnfinishedSetup();

/// Whether the plan's database is still the file its run made (InitPlan::databaseMade).
bool madeByTheRun(const InitPlan& plan);

/// "an unfinished setup (started 2024-03-15T10:00:00Z by fdlink-setup init)".
std::string describeUnfinished(const InitPlan& plan);

} // namespace fd::setup
