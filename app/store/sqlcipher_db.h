#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace fd::sql {

/// Whether opening may create a missing database file, or must create a new one.
enum class OpenMode { CreateOrOpen, ExistingOnly, CreateNew };

/// A prepared statement of one Database; finalized when destroyed. Must not outlive it.
class Statement {
public:
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    /// Binds a parameter (1-based). Text is copied.
    Statement& bind(int index, std::string_view text);
    Statement& bind(int index, std::int64_t value);
    /// Runs one step: true when a row is ready, false when the statement is done.
    bool step();
    /// Column of the current row (0-based); NULL reads as an empty text or 0.
    std::string text(int column) const;
    std::int64_t integer(int column) const;

private:
    friend class Database;
    Statement(sqlite3* db, sqlite3_stmt* statement) : db_(db), statement_(statement) {}

    sqlite3* db_ = nullptr;
    sqlite3_stmt* statement_ = nullptr;
};

/// A connection to an SQLCipher database file, keyed before its first read.
///
/// The constructor opens the file, sets the key and proves it by reading the schema, so a
/// wrong key, an unreadable file or a file that is not a database fails there with an
/// fd::Error. A file that is new or still 0 bytes gets the encrypted header of an empty
/// database at once: SQLCipher writes nothing until the first change, and a 0-byte file
/// would open with any key. A file it creates is readable and writable by its owner only,
/// whatever the umask (on Windows it gets an access list of the user's alone); the mode of
/// an existing file is left as it is. When opening fails, a file it created is removed
/// again. Error texts name the file, never the key.
class Database {
public:
    Database(const std::filesystem::path& path, std::string_view key, OpenMode mode);
    Database(Database&& other) noexcept;
    Database& operator=(Database&& other) noexcept;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    ~Database();

    /// Runs one or more statements that return no rows.
    void exec(std::string_view sql);
    /// Re-encrypts every page with a new key (SQLCipher's rekey), in a transaction of its
    /// own: none may be open. Afterwards the file opens with the new key only. Throws
    /// fd::Error when that fails, the file then still keyed as it was.
    void rekey(std::string_view key);
    Statement prepare(std::string_view sql);
    /// True when the schema has a table of that name (exact, case-insensitive as SQL is).
    bool hasTable(std::string_view name);
    /// True when the table has a column of that name (case-insensitive).
    bool hasColumn(std::string_view table, std::string_view column);
    /// Rows changed by the last statement; rowid of the last insert.
    std::int64_t changes() const;
    std::int64_t lastInsertId() const;

    const std::filesystem::path& path() const { return path_; }

private:
    void close() noexcept;

    std::filesystem::path path_;
    sqlite3* db_ = nullptr;
};

/// A transaction of a connection (BEGIN IMMEDIATE): committed by commit(), else rolled back
/// when destroyed. Must not outlive the connection.
class Transaction {
public:
    explicit Transaction(Database& db);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    /// Throws fd::Error when the commit fails; the transaction is then rolled back.
    void commit();

private:
    Database& db_;
    bool open_ = true;
};

/// "name" quoted as an SQL identifier.
std::string quoteIdentifier(std::string_view name);

} // namespace fd::sql
