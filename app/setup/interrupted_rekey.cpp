#include "setup/interrupted_rekey.h"

#include "core/error.h"
#include "platform/qt_text.h"
#include "setup/refused.h"
#include "setup/setup_lock.h"
#include "store/credentials.h"
#include "store/sqlcipher_db.h"

#include <QFileInfo>

namespace fd::setup {

std::optional<std::string> finishInterruptedRekey(SecretStore& secrets, const QString& database,
                                                  const std::string& again) {
    try {
        if (!secrets.read(kDatabasePasswordPending)) {
            return std::nullopt;
        }
    } catch (const std::exception& error) {
        throw stopped(error.what(), kStoreNext, again);
    }
    // A change in progress in another program holds the lock until it has removed its entry.
    const SetupLock lock(again);
    const std::optional<Secret> pending = secrets.read(kDatabasePasswordPending);
    if (!pending) {
        return std::nullopt;
    }
    const std::optional<Secret> stored = secrets.read(kDatabasePassword);
    const std::filesystem::path file(database.toStdU16String());
    const auto opensWith = [&](const Secret& password) {
        try {
            sql::Database(file, password.view(), sql::OpenMode::ExistingOnly);
            return true;
        } catch (const Error&) {
            return false;
        }
    };
    std::string done;
    if (database.isEmpty() || !QFileInfo::exists(database)) {
        done = "the database is not there, and the stored DatabasePassword stays";
    } else if (stored && !stored->empty() && opensWith(*stored)) {
        done = *stored == *pending ? "the new DatabasePassword had been stored already"
                                   : "the database had not been re-keyed yet and opens with the "
                                     "stored DatabasePassword, which stays";
    } else if (!pending->empty() && opensWith(*pending)) {
        secrets.write(kDatabasePassword, pending->view());
        done = "the database had been re-keyed with the new DatabasePassword, which is now stored";
    } else {
        throw Error("The database " + text(database) +
                    " opens neither with the stored DatabasePassword nor with the new one of a "
                    "change that was stopped half way (kept in the credential store as " +
                    std::string(kDatabasePasswordPending) +
                    "); set the database up again with the password it opens with "
                    "(fdlink-setup init)");
    }
    secrets.remove(kDatabasePasswordPending);
    return "A change of DatabasePassword was stopped half way: " + done + ".";
}

} // namespace fd::setup
