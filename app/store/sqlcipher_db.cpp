#include "store/sqlcipher_db.h"

#include "core/error.h"

// sqlite3_key is declared only for builds with the codec, which SQLCipher always is.
#define SQLITE_HAS_CODEC 1
#include <cerrno>
#include <climits>
#include <sqlcipher/sqlite3.h>
#include <system_error>
#include <utility>

#ifdef _WIN32
// clang-format off
#include <windows.h>
#include <sddl.h>
// clang-format on
#include <vector>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fd::sql {

namespace {

/// The path as UTF-8, what SQLite takes and what error texts hold on every platform.
std::string utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string describe(const std::filesystem::path& path) {
    return "\"" + utf8(path) + "\"";
}

[[noreturn]] void fail(sqlite3* db, const std::filesystem::path& path, const std::string& step) {
    const char* reason = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
    throw Error(step + " " + describe(path) + ": " + reason);
}

int sqlLength(std::string_view text) {
    if (text.size() > static_cast<std::size_t>(INT_MAX)) {
        throw Error("SQL text too long");
    }
    return static_cast<int>(text.size());
}

enum class Creation { Created, Exists, Failed };

#ifdef _WIN32

/// A security descriptor whose access list gives the current user full access and nobody
/// else any, and takes nothing from the folder: what mode 0600 is on POSIX.
class OwnerOnly {
public:
    OwnerOnly() {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
            return;
        }
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        std::vector<BYTE> user(size);
        const bool got =
            size > 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size);
        CloseHandle(token);
        wchar_t* sid = nullptr;
        if (!got ||
            !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid)) {
            return;
        }
        // P: protected, no entry inherited; one entry: Allow, File All access, the user.
        const std::wstring sddl = L"D:P(A;;FA;;;" + std::wstring(sid) + L")";
        LocalFree(sid);
        ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                             &descriptor_, nullptr);
    }
    OwnerOnly(const OwnerOnly&) = delete;
    OwnerOnly& operator=(const OwnerOnly&) = delete;
    ~OwnerOnly() { LocalFree(descriptor_); }

    /// Null when the descriptor could not be made.
    SECURITY_ATTRIBUTES* attributes() {
        if (descriptor_ == nullptr) {
            return nullptr;
        }
        attributes_ = SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), descriptor_, FALSE};
        return &attributes_;
    }

private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
    SECURITY_ATTRIBUTES attributes_{};
};

/// Creates the file empty, for the user alone. A failure other than an existing file is
/// left for SQLite's open to report in its words.
Creation createOwnerOnly(const std::filesystem::path& path) {
    OwnerOnly security;
    SECURITY_ATTRIBUTES* attributes = security.attributes();
    if (attributes == nullptr) {
        return Creation::Failed;
    }
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, attributes, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? Creation::Exists
                                                                           : Creation::Failed;
    }
    CloseHandle(file);
    return Creation::Created;
}

#else

/// Creates the file empty with mode 0600: set again after the open, which the umask may
/// have narrowed further. A failure other than an existing file is left for SQLite's open
/// to report in its words.
Creation createOwnerOnly(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return errno == EEXIST ? Creation::Exists : Creation::Failed;
    }
    const bool owned = ::fchmod(fd, 0600) == 0;
    ::close(fd);
    if (!owned) {
        std::error_code ec;
        std::filesystem::remove(path, ec);
        return Creation::Failed;
    }
    return Creation::Created;
}

#endif

} // namespace

// --- Statement ---

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), statement_(std::exchange(other.statement_, nullptr)) {
}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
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
    if (sqlite3_bind_text(statement_, index, text.data(), sqlLength(text), SQLITE_TRANSIENT) !=
        SQLITE_OK) {
        throw Error(std::string("Database: ") + sqlite3_errmsg(db_));
    }
    return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
    if (sqlite3_bind_int64(statement_, index, value) != SQLITE_OK) {
        throw Error(std::string("Database: ") + sqlite3_errmsg(db_));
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
        throw Error(std::string("Database: ") + sqlite3_errmsg(db_));
    }
}

std::string Statement::text(int column) const {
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
        throw Error("Cannot open the database " + describe(path) + ": the password is empty");
    }
    std::error_code ec;
    if (mode == OpenMode::ExistingOnly && !std::filesystem::exists(path, ec)) {
        throw Error("Cannot open the database " + describe(path) + ": the file does not exist");
    }
    // The file is created here, never by SQLite, which would create it readable by all.
    bool created = false;
    if (mode != OpenMode::ExistingOnly) {
        const Creation creation = createOwnerOnly(path);
        if (creation == Creation::Exists && mode == OpenMode::CreateNew) {
            throw Error("Cannot create the database " + describe(path) + ": the file exists");
        }
        created = creation == Creation::Created;
    }
    const int opened = sqlite3_open_v2(utf8(path).c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr);
    try {
        if (opened != SQLITE_OK) {
            fail(db_, path, "Cannot open the database");
        }
        if (sqlite3_key(db_, key.data(), sqlLength(key)) != SQLITE_OK) {
            fail(db_, path, "Cannot open the database");
        }
        // The first read: decrypts page 1 with the key, or fails when the key is wrong or
        // the file is no database.
        if (sqlite3_exec(db_, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) !=
            SQLITE_OK) {
            fail(db_, path, "Cannot open the database");
        }
        bool empty = false;
        {
            auto pages = prepare("PRAGMA page_count");
            empty = pages.step() && pages.integer(0) == 0;
        }
        if (empty) {
            // New or 0-byte file: write the header page of an empty database, encrypted.
            if (sqlite3_exec(db_, "PRAGMA user_version = 0", nullptr, nullptr, nullptr) !=
                SQLITE_OK) {
                fail(db_, path, "Cannot initialise the database");
            }
        }
    } catch (...) {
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
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
}

void Database::exec(std::string_view sql) {
    const std::string text(sql);
    if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        fail(db_, path_, "Database");
    }
}

Statement Database::prepare(std::string_view sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.data(), sqlLength(sql), &statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        fail(db_, path_, "Database");
    }
    return Statement(db_, statement);
}

bool Database::hasTable(std::string_view name) {
    auto query = prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1 "
                         "COLLATE NOCASE");
    query.bind(1, name);
    return query.step();
}

bool Database::hasColumn(std::string_view table, std::string_view column) {
    // PRAGMA takes no parameters; the name goes in quoted.
    auto query = prepare("PRAGMA table_info(" + quoteIdentifier(table) + ")");
    while (query.step()) {
        if (sqlite3_stricmp(query.text(1).c_str(), std::string(column).c_str()) == 0) {
            return true;
        }
    }
    return false;
}

std::int64_t Database::changes() const {
    return sqlite3_changes(db_);
}

std::int64_t Database::lastInsertId() const {
    return sqlite3_last_insert_rowid(db_);
}

std::string quoteIdentifier(std::string_view name) {
    std::string quoted = "\"";
    for (char c : name) {
        quoted += c;
        if (c == '"') {
            quoted += '"';
        }
    }
    quoted += '"';
    return quoted;
}

} // namespace fd::sql
