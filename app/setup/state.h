#pragma once

#include "setup/secret_store.h"
#include "setup/unfinished.h"
#include "store/settings.h"

#include <QString>
#include <optional>
#include <string>
#include <vector>

namespace fd::setup {

/// What the start-up finds of this user's setup.
struct SetupState {
    FileSettings file;
    bool settingsFileExists = false;
    /// An earlier init that was left unfinished.
    std::optional<InitPlan> unfinished;
    /// What is missing, each by name: "the settings file", "DatabasePath",
    /// "MonitorServerUrl", "DatabasePassword", "ServiceAccessCode".
    std::vector<std::string> missing;

    bool complete() const { return missing.empty() && !unfinished; }
    /// The database file to offer: DatabasePath when it is set, else the unfinished run's,
    /// else defaultDatabasePath().
    QString database() const;
    /// One sentence on what was found, for the top of the setup window: an unfinished
    /// setup, a PC not set up (no settings file, or one without DatabasePath and
    /// MonitorServerUrl), or what is missing.
    QString notice() const;
};

/// Reads the settings file, the secrets and the file of an unfinished init. Throws
/// fd::Error, its message saying what to do, when the credential store cannot be reached
/// or takes no writes (locked): nothing could be set up then. Throws fd::Error as well when
/// the settings file or the unfinished init's file cannot be read.
SetupState inspectSetup(SecretStore& secrets);

/// "fdlink.db" in the user's data folder (fd::userDataFolder).
QString defaultDatabasePath();

} // namespace fd::setup
