#pragma once

#include "core/secret.h"
#include "setup/checks.h"
#include "setup/context.h"
#include "setup/unfinished.h"
#include "store/language.h"

#include <QString>
#include <cstdint>
#include <optional>
#include <string>

namespace fd::setup {

/// What init is to set up.
struct InitRequest {
    QString database;
    QString monitorUrl;
    /// Make the database's folder when it is missing (the window's default file is in a
    /// folder that may not exist yet); else a missing folder is refused.
    bool createFolder = false;
    /// Who runs it, kept in the file of an unfinished run: "fdlink-setup init", "fdlink".
    QString by;
    /// The windows' language to set (Language); nothing leaves the setting as it is.
    std::optional<Language> language = std::nullopt;
};

/// The secrets init stores, and the first login password when it adds one.
struct InitSecrets {
    Secret databasePassword;
    Secret accessCode;
    std::optional<Secret> loginPassword;
};

/// What init did.
struct InitDone {
    QString settingsFile;
    QString database;
    std::optional<std::int64_t> loginId;
    /// What an unfinished earlier run had left and this one put back; empty when none.
    std::string found;
};

/// Setting up a PC: the settings file (DatabasePath, MonitorServerUrl), the two secrets in
/// the credential store and the database keyed with DatabasePassword with its table of
/// login passwords, all or nothing. It comes in two halves, so that nothing is asked for
/// before the checks have passed: the constructor checks, run() takes the steps.
class Init {
public:
    /// Checks what can be checked before any secret is known, and changes nothing: the
    /// address, the database file, the settings file, the credential store (reached, and
    /// taking writes), and whether an earlier run was left unfinished. Throws Refused.
    Init(InitRequest request, const Context& context);

    const DatabaseFile& database() const { return database_; }
    /// An existing database is kept; the database password must then open it.
    bool keepsDatabase() const { return database_.exists; }
    /// What an earlier run left unfinished; run() puts it back before its own steps.
    const std::optional<InitPlan>& unfinished() const { return unfinished_; }

    /// Takes the steps. Before the first change it writes its plan beside the settings file
    /// (see InitPlan), and removes it after the last. A kept database that does not open
    /// with the password is refused with nothing changed. When a step fails, every change
    /// made so far is put back, and the message says so and what to do. Throws Refused.
    InitDone run(InitSecrets secrets);

private:
    /// What there is before the run's first change: what its plan names.
    InitPlan planNow() const;

    InitRequest request_;
    const Context& context_;
    DatabaseFile database_;
    QString settingsPath_;
    std::optional<InitPlan> unfinished_;
};

} // namespace fd::setup
