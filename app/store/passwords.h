#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fd {

namespace sql {
class Database;
}

/// Argon2id hash of a login password in libsodium's string form (algorithm, limits and salt
/// included), made with the interactive limits. Throws fd::Error when hashing fails.
std::string hashPassword(std::string_view password);

/// True when hash is such a string and password matches it. A malformed hash never matches.
bool verifyPassword(std::string_view hash, std::string_view password);

// The login passwords: table "passwords" (id INTEGER PRIMARY KEY, hash TEXT NOT NULL,
// created TEXT NOT NULL), one hash per row, created as UTC ISO 8601 text. Only the setup tool
// writes it.

inline constexpr std::string_view kPasswordsTable = "passwords";

struct PasswordRow {
    std::int64_t id = 0;
    std::string created;
};

/// A row as it is stored, to store it again as it was.
struct StoredPassword {
    std::int64_t id = 0;
    std::string hash;
    std::string created;
};

/// A change of the login passwords as it was made: the ids added, the rows removed.
struct PasswordChange {
    std::vector<std::int64_t> added;
    std::vector<StoredPassword> removed;
};

/// Creates the table when missing.
void createPasswordsTable(sql::Database& db);
/// Hashes the password and stores it; returns the new row's id.
std::int64_t addPassword(sql::Database& db, std::string_view password);
/// Stores a hash made by hashPassword; returns the new row's id.
std::int64_t addPasswordHash(sql::Database& db, std::string_view hash);
/// The rows by id, without their hashes; none when the table is missing.
std::vector<PasswordRow> listPasswords(sql::Database& db);
/// Every stored hash, in row order; none when the table is missing. The one reading of the
/// hashes, for the login window, the tools and the set-up alike.
std::vector<std::string> storedHashes(sql::Database& db);
/// In one transaction, all or nothing: the table created when missing, the hashes (made by
/// hashPassword) added, the rows of the ids removed. Returns what it did, for
/// undoPasswordChange. Throws fd::Error; the database is then as it was.
PasswordChange changePasswords(sql::Database& db, std::span<const std::string> hashes,
                               std::span<const std::int64_t> remove);
/// Puts a change back in one transaction: the rows it added removed, those it removed stored
/// again as they were. Throws fd::Error; the database is then as it was.
void undoPasswordChange(sql::Database& db, const PasswordChange& change);
/// Whether password matches one of the hashes. Every hash is tried, also after a match, so
/// that the time the check takes does not tell which one matched: the one login check of
/// the window and the tools.
bool matchesAnyHash(std::span<const std::string> hashes, std::string_view password);
/// Whether password matches one of the stored hashes (storedHashes, matchesAnyHash). Throws
/// fd::Error when the table is missing or holds no password, so that a caller can tell that
/// from a mismatch.
bool matchesStoredPassword(sql::Database& db, std::string_view password);
/// Deletes one row; false when there is none with that id.
bool removePassword(sql::Database& db, std::int64_t id);

} // namespace fd
