/*
 * Settles a change of the database password that stopped between re-keying the database and
 * storing the new password. The pending entry in the secret store marks such a change, and judge()
 * finds out how far it got by trying the stored and the pending password on the database.
 * finishInterruptedRekey acts on that verdict under the setup lock and removes the pending entry
 * last. pendingRekeyOutlook uses the same verdict only to tell the user what will happen.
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

namespace {

/// What a change of DatabasePassword stopped half way left, by the password the database
/// opens with.
enum class Left { NoDatabase, StoredAlready, NotRekeyed, Rekeyed, Neither };

// With A stored and B pending, a database that opens with A gives NotRekeyed, and one that opens
// with B gives Rekeyed. If B is already stored and opens it, the result is StoredAlready. The
// stored password is tried first, so the pending one matters only when the stored one fails.
Left judge(const std::optional<Secret>& stored, const Secret& pending, const QString& database) {
    const std::filesystem::path file(database.toStdU16String());
    const auto opensWith = [&](const Secret& password) {
        try {
            // The temporary is closed again at once; only whether the constructor throws counts.
            // An Error of whatever cause is taken as "does not open".
            sql::Database(file, password.view(), sql::OpenMode::ExistingOnly);
            return true;
        } catch (const Error&) {
            return false;
        }
    };
    // Tested before the passwords, since a missing file would otherwise fail with both and look
    // like Neither.
    if (database.isEmpty() || !QFileInfo::exists(database)) {
        return Left::NoDatabase;
    }
    if (stored && !stored->empty() && opensWith(*stored)) {
        return *stored == pending ? Left::StoredAlready : Left::NotRekeyed;
    }
    if (!pending.empty() && opensWith(pending)) {
        return Left::Rekeyed;
    }
    return Left::Neither;
}

// Shared by both functions below: one throws this text, the other returns it.
QString neither(const QString& database) {
    return QCoreApplication::translate(
               "fd::setup",
               "The database %1 opens neither with the stored %2 nor with the new one of a "
               "change that was stopped half way (kept in the credential store as %3); set the "
               "database up again with the password it opens with (fdlink-setup init)")
        .arg(database, settingName(kDatabasePassword), settingName(kDatabasePasswordPending));
}

} // namespace

std::optional<std::string> finishInterruptedRekey(SecretStore& secrets, const QString& database,
                                                  const std::string& again) {
    try {
        // A first look without the lock, so that the ordinary case of no pending change returns
        // without waiting for or disturbing another program.
        if (!secrets.read(kDatabasePasswordPending)) {
            return std::nullopt;
        }
    } catch (const std::exception& error) {
        throw stopped(error.what(), kCredentialStoreAdvice, again);
    }
    // A change in progress in another program holds the lock until it has removed its entry.
    const SetupLock lock(again);
    // Read again under the lock: another program may have finished its change and removed the
    // entry since the first look.
    const std::optional<Secret> pending = secrets.read(kDatabasePasswordPending);
    if (!pending) {
        return std::nullopt;
    }
    const std::optional<Secret> stored = secrets.read(kDatabasePassword);
    const QString password = settingName(kDatabasePassword);
    QString done;
    switch (judge(stored, *pending, database)) {
    case Left::NoDatabase:
        done = QCoreApplication::translate("fd::setup",
                                           "the database is not there, and the stored %1 stays")
                   .arg(password);
        break;
    case Left::StoredAlready:
        done = QCoreApplication::translate("fd::setup", "the new %1 had been stored already")
                   .arg(password);
        break;
    case Left::NotRekeyed:
        done =
            QCoreApplication::translate("fd::setup", "the database had not been re-keyed yet and "
                                                     "opens with the stored %1, which stays")
                .arg(password);
        break;
    case Left::Rekeyed:
        // The one case that changes the stored password, because the database now opens only with
        // the pending one. If the write throws, the pending entry is still there for the next
        // attempt.
        secrets.write(kDatabasePassword, pending->view());
        done =
            QCoreApplication::translate(
                "fd::setup", "the database had been re-keyed with the new %1, which is now stored")
                .arg(password);
        break;
    case Left::Neither:
        // Throwing here skips the removal below, so the pending password stays in the store.
        throw Error(qtToUtf8(neither(database)));
    }
    // Must follow the write above. If the program dies between the two, the next run finds the
    // stored and pending passwords equal, judges StoredAlready, and merely removes the entry.
    secrets.remove(kDatabasePasswordPending);
    //: %1 is the setting's name, %2 what was found and done.
    return qtToUtf8(
        QCoreApplication::translate("fd::setup", "A change of %1 was stopped half way: %2.")
            .arg(password, done));
}

// Works from values the caller has already read; it takes no lock and writes nothing, so the state
// may have moved on by the time the next command runs.
std::string pendingRekeyOutlook(const std::optional<Secret>& stored, const Secret& pending,
                                const QString& database) {
    const QString password = settingName(kDatabasePassword);
    QString next;
    switch (judge(stored, pending, database)) {
    case Left::NoDatabase:
        next = QCoreApplication::translate("fd::setup",
                                           "the database is not there: the stored %1 will stay")
                   .arg(password);
        break;
    case Left::StoredAlready:
    // Both cases end the same way for the user, with the stored password staying, so they share
    // one text.
    case Left::NotRekeyed:
        next = QCoreApplication::translate("fd::setup",
                                           "the database opens with the stored %1, which will stay")
                   .arg(password);
        break;
    case Left::Rekeyed:
        next = QCoreApplication::translate(
                   "fd::setup", "the database opens with the new one, which will be stored as %1")
                   .arg(password);
        break;
    case Left::Neither:
        // Returned as the whole answer instead of thrown: the text below promises that the next
        // command finishes the change, which does not hold in this case.
        return qtToUtf8(neither(database));
    }
    //: %1 is the setting's name, %2 what the next run will find and do.
    return qtToUtf8(QCoreApplication::translate(
                        "fd::setup",
                        "a change of %1 is under way or was stopped half way; the next set-up "
                        "command, or the next start of fdlink or fdlink-query, finishes it: %2")
                        .arg(password, next));
}

} // namespace fd::setup
