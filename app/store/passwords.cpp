/*
 * Hashes login passwords with libsodium, keeps the hashes in a database table and checks a typed
 * password against them. Changes to the set of passwords go through one transaction and return a
 * record from which they can be undone. Reading copes with a missing table, while adding a row
 * needs the table to have been created first.
 */
#include "store/passwords.h"

#include "core/error.h"
#include "store/sqlcipher_db.h"

#include <QCoreApplication>
#include <QDateTime>
#include <sodium.h>

namespace fd {

namespace {

void requireSodium() {
    // Idempotent and thread-safe; returns 1 when already done.
    if (sodium_init() < 0) {
        throw Error(
            QCoreApplication::translate("fd::store", "The password library cannot be initialised")
                .toStdString());
    }
}

} // namespace

// The result is text that holds the algorithm, its limits and a random salt beside the hash, so
// verifying needs nothing else. Hashing one password twice therefore gives two different strings,
// and hashes cannot be compared for equality to find a match.
std::string hashPassword(std::string_view password) {
    requireSodium();
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(
            out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
            crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13) != 0) {
        throw Error(
            QCoreApplication::translate("fd::store", "Not enough memory to hash the password")
                .toStdString());
    }
    return std::string(out);
}

// A hash that is empty, too long or has a NUL inside counts as no match, not as an error.
bool verifyPassword(std::string_view hash, std::string_view password) {
    requireSodium();
    // The library reads a NUL-terminated string of less than crypto_pwhash_STRBYTES.
    if (hash.empty() || hash.size() >= crypto_pwhash_STRBYTES ||
        hash.find('\0') != std::string_view::npos) {
        return false;
    }
    // A string_view need not end in a NUL, so the C function gets a copy that does.
    const std::string terminated(hash);
    return crypto_pwhash_str_verify(terminated.c_str(), password.data(), password.size()) == 0;
}

void createPasswordsTable(sql::Database& db) {
    db.exec("CREATE TABLE IF NOT EXISTS passwords ("
            "id INTEGER PRIMARY KEY, hash TEXT NOT NULL, created TEXT NOT NULL)");
}

std::int64_t addPassword(sql::Database& db, std::string_view password) {
    return addPasswordHash(db, hashPassword(password));
}

// Stores the hash as given, without checking its form; a string that is no valid hash would match
// no password. Returns the new row's id.
std::int64_t addPasswordHash(sql::Database& db, std::string_view hash) {
    const std::string created = QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString();
    auto insert = db.prepare("INSERT INTO passwords (hash, created) VALUES (?1, ?2)");
    insert.bind(1, hash).bind(2, created);
    insert.step();
    return db.lastInsertId();
}

std::vector<PasswordRow> listPasswords(sql::Database& db) {
    std::vector<PasswordRow> rows;
    if (!db.hasTable(kPasswordsTable)) {
        return rows;
    }
    auto query = db.prepare("SELECT id, created FROM passwords ORDER BY id");
    while (query.step()) {
        rows.push_back(PasswordRow{query.integer(0), query.text(1)});
    }
    return rows;
}

// The call to verifyPassword must stay left of the ||: with match first, the hashes after a hit
// would be skipped. An empty list gives false.
bool matchesAnyHash(std::span<const std::string> hashes, std::string_view password) {
    bool match = false;
    for (const std::string& hash : hashes) {
        // Every hash is tried, so that the time taken does not tell which one matched.
        match = verifyPassword(hash, password) || match;
    }
    return match;
}

std::vector<std::string> storedHashes(sql::Database& db) {
    std::vector<std::string> hashes;
    if (db.hasTable(kPasswordsTable)) {
        auto query = db.prepare("SELECT hash FROM passwords ORDER BY id");
        while (query.step()) {
            hashes.push_back(query.text(0));
        }
    }
    return hashes;
}

// New rows are added before old ones are removed, so that no new row can take a removed id. With
// rows 1 and 2, one hash added and 2 removed, the new row gets 3; removing first would free 2 for
// it, since SQLite hands out the highest id plus one.
PasswordChange changePasswords(sql::Database& db, std::span<const std::string> hashes,
                               std::span<const std::int64_t> remove) {
    PasswordChange change;
    sql::Transaction transaction(db);
    createPasswordsTable(db);
    for (const std::string& hash : hashes) {
        change.added.push_back(addPasswordHash(db, hash));
    }
    for (const std::int64_t id : remove) {
        // The row is read before its deletion, as undoing needs its hash and date. An id that does
        // not exist, or comes a second time, is not recorded.
        auto row = db.prepare("SELECT hash, created FROM passwords WHERE id = ?1");
        row.bind(1, id);
        if (row.step()) {
            change.removed.push_back(StoredPassword{id, row.text(0), row.text(1)});
        }
        removePassword(db, id);
    }
    transaction.commit();
    return change;
}

// Restores removed rows under their old ids and dates. This needs those ids to be still free: the
// primary key refuses a second row with the same id.
void undoPasswordChange(sql::Database& db, const PasswordChange& change) {
    sql::Transaction transaction(db);
    for (const std::int64_t id : change.added) {
        removePassword(db, id);
    }
    for (const StoredPassword& row : change.removed) {
        auto insert = db.prepare("INSERT INTO passwords (id, hash, created) VALUES (?1, ?2, ?3)");
        insert.bind(1, row.id).bind(2, row.hash).bind(3, row.created);
        insert.step();
    }
    transaction.commit();
}

// An empty set of passwords is an error here, so that the caller can tell it from a wrong
// password.
bool matchesStoredPassword(sql::Database& db, std::string_view password) {
    const std::vector<std::string> hashes = storedHashes(db);
    if (hashes.empty()) {
        throw Error(
            QCoreApplication::translate("fd::store", "No login passwords are set").toStdString());
    }
    return matchesAnyHash(hashes, password);
}

// Returns false when no row had the id.
bool removePassword(sql::Database& db, std::int64_t id) {
    auto remove = db.prepare("DELETE FROM passwords WHERE id = ?1");
    remove.bind(1, id);
    remove.step();
    return db.changes() > 0;
}

} // namespace fd
