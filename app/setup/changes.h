#pragma once

#include "core/secret.h"
#include "setup/context.h"
#include "store/language.h"
#include "store/passwords.h"

#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

namespace fd::sql {
class Database;
}

namespace fd::setup {

/// Changes to a working setup: what "Готово" in the setup window takes, or one command of
/// fdlink-setup. What is not given stays as it is.
struct Changes {
    std::optional<QString> monitorUrl;
    /// The windows' language (Language in the settings file).
    std::optional<Language> language;
    /// The new database password: the database is re-keyed with it.
    std::optional<Secret> databasePassword;
    std::optional<Secret> accessCode;
    std::vector<Secret> addLogins;
    std::vector<std::int64_t> removeLogins;

    bool empty() const {
        return !monitorUrl && !language && !databasePassword && !accessCode && addLogins.empty() &&
               removeLogins.empty();
    }
};

/// The ids of the login passwords added, in the order given.
struct Applied {
    std::vector<std::int64_t> addedLogins;
};

/// Makes the changes on the working setup whose database db is (open, keyed with the
/// stored DatabasePassword), all or nothing, as a list of steps (runSteps) in this order:
/// the login passwords (one transaction; the last one is never removed), MonitorServerUrl and
/// Language (one write of the settings file), ServiceAccessCode, and last DatabasePassword: the
/// database is re-keyed in its open connection (RekeyStep, journalled) and then the new password
/// stored; when storing fails, the database is re-keyed back. When a step fails, the ones before it
/// are put back, and the message says so and what to do. Throws Refused, with the field it concerns
/// when it is one.
Applied applyChanges(sql::Database& db, Changes changes, const Context& context);

/// Sets the windows' language (Language in the settings file), on a PC that is set up or not
/// yet: the settings file is written whole, and put back as it was when that fails. Throws
/// Refused.
void changeLanguage(Language language, const Context& context);

/// Refuses while an earlier init was left unfinished: the setup is not a working one then.
/// next says what to do instead.
void refuseWhileUnfinished(const std::string& next);

} // namespace fd::setup
