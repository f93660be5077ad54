/*
 * Wraps an encrypted SQLite database in owning types: a connection, its prepared statements and a
 * transaction. Opening keys the connection and proves the key with a first read, so a constructed
 * Database is one whose content could be decrypted. Statements come from prepare(), are bound,
 * then stepped until step() returns false. Failed SQLite calls that are checked here become an
 * Error whose text is taken from the connection's last error. A Transaction refers to its
 * Database, which must outlive it and stay where it is.
 */
#include "store/sqlcipher_db.h"

#include "core/error.h"
#include "platform/owner_only_file.h"

// sqlite3_key is declared only for builds with the codec, which SQLCipher always is.
#define SQLITE_HAS_CODEC 1
#include <QCoreApplication>
#include <climits>
#include <sqlcipher/sqlite3.h>
#include <system_error>
#include <utility>

namespace fd::sql {

namespace {

/// The path as UTF-8, what SQLite takes and what error texts hold on every platform.
std::string utf8(const std::filesystem::path& path) {
    // u8string() yields char8_t in C++20, which does not convert to std::string, so the units are
    // copied one by one.
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

QString shown(const std::filesystem::path& path) {
    return QString::fromStdU16String(path.u16string());
}

/// What went wrong, in the program's language where it is one of the failures a user can
/// do something about; else SQLite's own text, which names a fault of the program's SQL.
QString reasonOf(sqlite3* db) {
    // sqlite3_open_v2 leaves the handle null when it cannot allocate the connection, and there is
    // then nothing to ask for an error.
    if (db == nullptr) {
        return QCoreApplication::translate("fd::store", "out of memory");
    }
    // The low byte is the primary result code. An extended code such as SQLITE_IOERR_READ, 266,
    // becomes 266 & 255 = 10, SQLITE_IOERR, and so finds its case.
    switch (sqlite3_errcode(db) & 0xFF) {
    case SQLITE_NOTADB:
        return QCoreApplication::translate(
            "fd::store", "the file is not a database, or the password does not open it");
    case SQLITE_CANTOPEN:
        return QCoreApplication::translate("fd::store", "the file cannot be opened");
    case SQLITE_PERM:
    case SQLITE_READONLY:
        return QCoreApplication::translate("fd::store", "the file cannot be written");
    case SQLITE_FULL:
        return QCoreApplication::translate("fd::store", "the disk is full");
    case SQLITE_IOERR:
        return QCoreApplication::translate("fd::store", "the disk could not be read or written");
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return QCoreApplication::translate("fd::store", "another program is using the database");
    case SQLITE_CORRUPT:
        return QCoreApplication::translate("fd::store", "the database is damaged");
    case SQLITE_NOMEM:
        return QCoreApplication::translate("fd::store", "out of memory");
    default:
        return QString::fromUtf8(sqlite3_errmsg(db));
    }
}

/// How a step that failed is told: "Cannot open the database %1: %2" and the like.
[[noreturn]] void fail(sqlite3* db, const std::filesystem::path& path, const char* step) {
    throw Error(QCoreApplication::translate("fd::store", step)
                    .arg(shown(path), reasonOf(db))
                    .toStdString());
}

// Marked for translation here and translated in fail() or refuse(): %1 becomes the path, %2 the
// reason.
constexpr const char* kCannotOpen =
    QT_TRANSLATE_NOOP("fd::store", "Cannot open the database \"%1\": %2");
constexpr const char* kCannotInitialise =
    QT_TRANSLATE_NOOP("fd::store", "Cannot initialise the database \"%1\": %2");
constexpr const char* kCannotRekey =
    QT_TRANSLATE_NOOP("fd::store", "Cannot re-key the database \"%1\": %2");
constexpr const char* kFailed = QT_TRANSLATE_NOOP("fd::store", "Database \"%1\": %2");

/// A step that was refused before SQLite had a say.
[[noreturn]] void refuse(const std::filesystem::path& path, const char* step, const char* why) {
    throw Error(QCoreApplication::translate("fd::store", step)
                    .arg(shown(path), QCoreApplication::translate("fd::store", why))
                    .toStdString());
}

int sqlLength(std::string_view text) {
    // SQLite takes lengths as int. A larger size would turn negative or be cut off in the cast,
    // and for SQL text a negative length means "read up to the terminating zero".
    if (text.size() > static_cast<std::size_t>(INT_MAX)) {
        throw Error("SQL text too long");
    }
    return static_cast<int>(text.size());
}

} // namespace

// --- Statement ---

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), statement_(std::exchange(other.statement_, nullptr)) {
}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        // The statement held so far is finalized first, or it would leak. Finalizing null does
        // nothing, so a moved-from target is fine.
        sqlite3_finalize(statement_);
        db_ = std::exchange(other.db_, nullptr);
        statement_ = std::exchange(other.statement_, nullptr);
    }
    return *this;
}

Statement::~Statement() {
    sqlite3_finalize(statement_);
}

Statement& Statement::bind(int index, std::string_view text) {
    // Parameters count from 1. SQLITE_TRANSIENT makes SQLite copy the text at once, so the
    // caller's buffer may go away before step().
    if (sqlite3_bind_text(statement_, index, text.data(), sqlLength(text), SQLITE_TRANSIENT) !=
        SQLITE_OK) {
        throw Error(QCoreApplication::translate("fd::store", "Database: %1")
                        .arg(reasonOf(db_))
                        .toStdString());
    }
    return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
    if (sqlite3_bind_int64(statement_, index, value) != SQLITE_OK) {
        throw Error(QCoreApplication::translate("fd::store", "Database: %1")
                        .arg(reasonOf(db_))
                        .toStdString());
    }
    return *this;
}

bool Statement::step() {
    switch (sqlite3_step(statement_)) {
    case SQLITE_ROW:
        return true;
    case SQLITE_DONE:
        return false;
    default:
        throw Error(QCoreApplication::translate("fd::store", "Database: %1")
                        .arg(reasonOf(db_))
                        .toStdString());
    }
}

std::string Statement::text(int column) const {
    // The text is fetched before its size: fetching may convert the value to UTF-8, and the size
    // asked for afterwards is that of the converted text. NULL and an empty text both come back as
    // an empty string.
    const auto* data = sqlite3_column_text(statement_, column);
    const int size = sqlite3_column_bytes(statement_, column);
    if (data == nullptr || size <= 0) {
        return {};
    }
    return std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
}

std::int64_t Statement::integer(int column) const {
    return sqlite3_column_int64(statement_, column);
}

// --- Database ---

Database::Database(const std::filesystem::path& path, std::string_view key, OpenMode mode)
    : path_(path) {
    // An empty key would leave the file in the clear.
    if (key.empty()) {
        refuse(path, kCannotOpen, QT_TRANSLATE_NOOP("fd::store", "the password is empty"));
    }
    std::error_code ec;
    // The overload with an error code does not throw; a path that cannot be examined is reported
    // as not existing.
    if (mode == OpenMode::ExistingOnly && !std::filesystem::exists(path, ec)) {
        refuse(path, kCannotOpen, QT_TRANSLATE_NOOP("fd::store", "the file does not exist"));
    }
    // The file is created here, never by SQLite, which would create it readable by all.
    bool created = false;
    if (mode != OpenMode::ExistingOnly) {
        const Creation creation = createOwnerOnly(path);
        if (creation == Creation::Exists && mode == OpenMode::CreateNew) {
            refuse(path, QT_TRANSLATE_NOOP("fd::store", "Cannot create the database \"%1\": %2"),
                   QT_TRANSLATE_NOOP("fd::store", "the file exists"));
        }
        // Remembers whether this call made the file, because only then may the failure path below
        // delete it.
        created = creation == Creation::Created;
    }
    // Without SQLITE_OPEN_CREATE, so SQLite fails on a missing file instead of making one.
    const int opened = sqlite3_open_v2(utf8(path).c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr);
    // A constructor that throws gets no destructor call, so the handle has to be closed here.
    // SQLite usually hands one out even when opening fails.
    try {
        if (opened != SQLITE_OK) {
            fail(db_, path, kCannotOpen);
        }
        // Has to precede any read of the file. It does not test the key: a wrong one shows up only
        // in the query below.
        if (sqlite3_key(db_, key.data(), sqlLength(key)) != SQLITE_OK) {
            fail(db_, path, kCannotOpen);
        }
        // The first read: decrypts page 1 with the key, or fails when the key is wrong or
        // the file is no database.
        if (sqlite3_exec(db_, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) !=
            SQLITE_OK) {
            fail(db_, path, kCannotOpen);
        }
        bool empty = false;
        {
            // The block ends this statement before the write that may follow. A file of 0 bytes
            // has 0 pages.
            auto pages = prepare("PRAGMA page_count");
            empty = pages.step() && pages.integer(0) == 0;
        }
        if (empty) {
            // New or 0-byte file: write the header page of an empty database, encrypted.
            if (sqlite3_exec(db_, "PRAGMA user_version = 0", nullptr, nullptr, nullptr) !=
                SQLITE_OK) {
                fail(db_, path, kCannotInitialise);
            }
        }
    } catch (...) {
        // Closed before the removal, since Windows does not normally delete a file that is still
        // open.
        close();
        if (created) {
            std::filesystem::remove(path, ec);
        }
        throw;
    }
}

Database::Database(Database&& other) noexcept
    : path_(std::move(other.path_)), db_(std::exchange(other.db_, nullptr)) {}

Database& Database::operator=(Database&& other) noexcept {
    if (this != &other) {
        close();
        path_ = std::move(other.path_);
        db_ = std::exchange(other.db_, nullptr);
    }
    return *this;
}

Database::~Database() {
    close();
}

void Database::close() noexcept {
    if (db_ != nullptr) {
        // The v2 form tolerates statements that are still alive: the connection is freed once the
        // last of them is finalized, so a Statement may be destroyed after its Database.
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
}

void Database::exec(std::string_view sql) {
    // sqlite3_exec reads up to a terminating zero, which a string_view need not have.
    const std::string text(sql);
    if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        fail(db_, path_, kFailed);
    }
}

void Database::rekey(std::string_view key) {
    if (key.empty()) {
        refuse(path_, kCannotRekey, QT_TRANSLATE_NOOP("fd::store", "the password is empty"));
    }
    // Autocommit is off exactly while a transaction is open, so 0 here means that one is.
    if (sqlite3_get_autocommit(db_) == 0) {
        refuse(path_, kCannotRekey, QT_TRANSLATE_NOOP("fd::store", "a transaction is open"));
    }
    if (sqlite3_rekey(db_, key.data(), sqlLength(key)) != SQLITE_OK) {
        fail(db_, path_, kCannotRekey);
    }
}

Statement Database::prepare(std::string_view sql) {
    sqlite3_stmt* statement = nullptr;
    // The length goes along, so the text needs no terminating zero. Only its first statement is
    // compiled; use exec() for several.
    if (sqlite3_prepare_v2(db_, sql.data(), sqlLength(sql), &statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        fail(db_, path_, kFailed);
    }
    return Statement(db_, statement);
}

bool Database::hasTable(std::string_view name) {
    // SQLite ignores ASCII case in table names, so the lookup has to do the same.
    auto query = prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1 "
                         "COLLATE NOCASE");
    query.bind(1, name);
    return query.step();
}

bool Database::hasColumn(std::string_view table, std::string_view column) {
    // PRAGMA takes no parameters; the name goes in quoted.
    auto query = prepare("PRAGMA table_info(" + quoteIdentifier(table) + ")");
    while (query.step()) {
        // Column 1 of table_info is the column's name; column 0 is its number. A missing table
        // gives no rows and so false.
        if (sqlite3_stricmp(query.text(1).c_str(), std::string(column).c_str()) == 0) {
            return true;
        }
    }
    return false;
}

// Counts the rows of the latest INSERT, UPDATE or DELETE on this connection, so read it before
// running another.
std::int64_t Database::changes() const {
    return sqlite3_changes(db_);
}

std::int64_t Database::lastInsertId() const {
    return sqlite3_last_insert_rowid(db_);
}

Transaction::Transaction(Database& db) : db_(db) {
    // IMMEDIATE takes the write lock at once, so a database in use elsewhere fails here and not
    // halfway through the work. When this throws, the destructor does not run and no rollback is
    // tried. SQLite also refuses it inside an open transaction.
    db_.exec("BEGIN IMMEDIATE");
}

Transaction::~Transaction() {
    if (open_) {
        try {
            db_.exec("ROLLBACK");
        } catch (...) {
            // Closing the connection rolls it back as well.
        }
    }
}

void Transaction::commit() {
    db_.exec("COMMIT");
    // Reached only when COMMIT succeeded. After a failed one open_ stays set, and the destructor
    // rolls back.
    open_ = false;
}

std::string quoteIdentifier(std::string_view name) {
    std::string quoted = "\"";
    for (char c : name) {
        quoted += c;
        // A quote inside the name is doubled, so it cannot end the identifier: a"b becomes "a""b".
        if (c == '"') {
            quoted += '"';
        }
    }
    quoted += '"';
    return quoted;
}

} // namespace fd::sql
