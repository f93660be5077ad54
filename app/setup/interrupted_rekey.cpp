/*
 * Settles a half-done password change by trying the passwords on the database file itself. With no
 * pending entry it returns before the lock is taken, so an ordinary start costs one read of the
 * store. Otherwise it reads both entries under the lock, tries the stored password first and then
 * the pending one, and removes the pending entry as its last change. RekeyStep writes that entry
 * before it re-keys the database.
 */
#include "setup/interrupted_rekey.h"

#include "core/error.h"
#include "platform/qt_text.h"
#include "setup/refused.h"
#include "setup/setup_lock.h"
#include "store/credentials.h"
#include "store/sqlcipher_db.h"

#include <QCoreApplication>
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
    // Read a second time because the first read was made without the lock: the program that held
    // it may have finished and removed the entry meanwhile.
    const std::optional<Secret> pending = secrets.read(kDatabasePasswordPending);
    if (!pending) {
        return std::nullopt;
    }
    const std::optional<Secret> stored = secrets.read(kDatabasePassword);
    const std::filesystem::path file(database.toStdU16String());
    // Opens the database for the test alone and closes it at once. ExistingOnly keeps the test
    // from creating a file, and an fd::Error of whatever cause counts as "does not open".
    const auto opensWith = [&](const Secret& password) {
        try {
            sql::Database(file, password.view(), sql::OpenMode::ExistingOnly);
            return true;
        } catch (const Error&) {
            return false;
        }
    };
    const QString password = settingName(kDatabasePassword);
    QString done;
    if (database.isEmpty() || !QFileInfo::exists(database)) {
        done = QCoreApplication::translate("fd::setup",
                                           "the database is not there, and the stored %1 stays")
                   .arg(password);
    } else if (stored && !stored->empty() && opensWith(*stored)) {
        done = *stored == *pending
                   ? QCoreApplication::translate("fd::setup", "the new %1 had been stored already")
                         .arg(password)
                   : QCoreApplication::translate("fd::setup",
                                                 "the database had not been re-keyed yet and "
                                                 "opens with the stored %1, which stays")
                         .arg(password);
    } else if (!pending->empty() && opensWith(*pending)) {
        // Stored before the pending entry is removed below: if this write throws, the pending
        // entry is still there and the next call can try again.
        secrets.write(kDatabasePassword, pending->view());
        done =
            QCoreApplication::translate(
                "fd::setup", "the database had been re-keyed with the new %1, which is now stored")
                .arg(password);
    } else {
        throw Error(text(QCoreApplication::translate(
                             "fd::setup",
                             "The database %1 opens neither with the stored %2 nor with the new "
                             "one of a change that was stopped half way (kept in the credential "
                             "store as %3); set the database up again with the password it opens "
                             "with (fdlink-setup init)")
                             .arg(database, password, settingName(kDatabasePasswordPending))));
    }
    secrets.remove(kDatabasePasswordPending);
    //: %1 is the setting's name, %2 what was found and done.
    return text(QCoreApplication::translate("fd::setup", "A change of %1 was stopped half way: %2.")
                    .arg(password, done));
}

} // namespace fd::setup
