// The database module on real SQLCipher files in a temporary folder, the login password
// table, and the secrets they are handed.
#include "core/error.h"
#include "core/secret.h"
#include "forms/datam.h"
#include "platform/qt_text.h"
#include "store/passwords.h"
#include "store/sqlcipher_db.h"

// Has to come before sqlite3.h, because that header declares SQLCipher's key functions only when
// this macro is defined.
#define SQLITE_HAS_CODEC 1
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sqlcipher/sqlite3.h>
#include <string>
#include <type_traits>

#ifdef _WIN32
// clang-format off
#include <windows.h>
#include <aclapi.h>
// clang-format on
#include <vector>
#else
#include "support/file_mode.h"
#endif

namespace {

// Besides opening the databases, this text is searched for in raw file bytes and in error
// messages, so it has to be something that would not turn up there by chance.
constexpr char kKey[] = "correct horse 7";
// The length is given because the zero byte is part of the header: 15 characters and the zero make
// 16. Built from the bare literal, the array would stop before it.
const QByteArray kPlainHeader("SQLite format 3\0", 16);

// A file that cannot be opened gives an empty array, so a missing file, a folder and a 0-byte file
// all compare equal. The failure cases rely on this when they compare a target that was never a
// readable file.
QByteArray contents(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll();
}

// Returns void because the ASSERT macros leave a function with a plain return. A failure in here
// is recorded, but the calling code goes on.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

/// An ordinary, unencrypted SQLite database with one table.
void writePlainDatabase(const QString& path) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
    // The table makes SQLite really write the file. Opening alone could leave 0 bytes, which the
    // module takes as a new database and not as an unencrypted one.
    const int rc = sqlite3_exec(db, "CREATE TABLE passwords (id INTEGER PRIMARY KEY)", nullptr,
                                nullptr, nullptr);
    // Closed before the result is checked, since a failing ASSERT would return and leave the
    // handle open.
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK);
}

class DataModuleTest : public testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test runs without a usable
    // folder.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString path(const QString& name = QStringLiteral("Temp.db")) const {
        return dir.filePath(name);
    }

    // Belongs to the fixture, so it outlives every local of the test body: databases are closed
    // before the folder is removed.
    QTemporaryDir dir;
};

TEST_F(DataModuleTest, MissingFileIsCreatedEncryptedAndEmpty) {
    {
        // The inner block closes the connection before the raw bytes are read and the file is
        // opened again.
        TDataModule2 module(path(), fd::Secret(kKey));
        EXPECT_TRUE(module.FDC1.Connected());
        EXPECT_TRUE(module.FDC1.Password.empty()) << "the password is not kept once connected";
        EXPECT_FALSE(module.passt.Exists());
        EXPECT_FALSE(module.casat.Exists());
        EXPECT_FALSE(module.articult.Exists());
        // No row in the schema table means that creating the file wrote the header and no tables.
        // The statement is declared after the module and so is destroyed before its connection.
        auto tables = module.FDC1.Database().prepare("SELECT count(*) FROM sqlite_master");
        ASSERT_TRUE(tables.step());
        EXPECT_EQ(tables.integer(0), 0);
    }
    const QByteArray bytes = contents(path());
    // 512 bytes is the smallest page SQLite allows, so this holds whatever page size is in use.
    ASSERT_GE(bytes.size(), 512) << "the encrypted header is written at once";
    EXPECT_NE(bytes.left(16), kPlainHeader);
    EXPECT_FALSE(bytes.contains(kKey));

    // Opening with the right key first shows that the file is sound, so the refusal on the next
    // line can only come from the key. Each temporary closes its connection at the end of its
    // statement.
    EXPECT_NO_THROW(TDataModule2(path(), fd::Secret(kKey)));
    EXPECT_THROW(TDataModule2(path(), fd::Secret("wrong")), fd::Error);
}

// An empty file holds nothing to check a key against, so any key would fit it. Writing the header
// on the first open ties the file to that key, which is why the second key is refused.
TEST_F(DataModuleTest, ZeroByteFileGetsTheHeaderSoOnlyItsKeyOpensIt) {
    writeFile(path(), {});
    EXPECT_NO_THROW(TDataModule2(path(), fd::Secret(kKey)));
    EXPECT_GT(contents(path()).size(), 0);
    EXPECT_THROW(TDataModule2(path(), fd::Secret("any other key")), fd::Error);
}

TEST_F(DataModuleTest, OpeningAnExistingDatabaseWritesNothing) {
    {
        fd::sql::Database db(path().toStdString(), kKey, fd::sql::OpenMode::CreateOrOpen);
        fd::createPasswordsTable(db);
        fd::addPassword(db, "x");
    }
    // Taken after the block above has closed its connection, so the setup's own writes are already
    // in the snapshot.
    const QByteArray before = contents(path());
    {
        TDataModule2 module(path(), fd::Secret(kKey));
        EXPECT_TRUE(module.passt.Exists());
        EXPECT_EQ(module.passt.ReadColumn("hash").size(), 1u);
    }
    EXPECT_EQ(contents(path()), before);
}

struct OpenFailure {
    const char* name;
    // The cases are built before any test runs and so cannot hold a folder. Each test passes in
    // its own, and the function sets up the file there.
    std::function<QString(const QTemporaryDir&)> prepare; // returns the path to open
    const char* reason;                                   // part of the error text
    // GoogleTest finds this by argument-dependent lookup and prints the case name in place of the
    // raw bytes of the struct.
    friend void PrintTo(const OpenFailure& c, std::ostream* os) { *os << c.name; }
};

class DataModuleFailure : public testing::TestWithParam<OpenFailure> {};

TEST_P(DataModuleFailure, ConnectFailsWithTheFileNamedAndNoKey) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString target = GetParam().prepare(dir);
    // Read after prepare has run, so only what the failed open does to the file can make a
    // difference.
    const QByteArray before = contents(target);
    try {
        TDataModule2 module(target, fd::Secret(kKey));
        // FAIL returns from the test instead of throwing, so it does not end up in the handler
        // below, and the last comparison is skipped.
        FAIL() << "connected";
    } catch (const fd::Error& error) {
        const std::string message = error.what();
        EXPECT_NE(message.find(target.toStdString()), std::string::npos) << message;
        EXPECT_NE(message.find(GetParam().reason), std::string::npos) << message;
        EXPECT_EQ(message.find(kKey), std::string::npos) << message;
    }
    EXPECT_EQ(contents(target), before) << "a file that does not open is left as it was";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DataModuleFailure,
    testing::Values(OpenFailure{"FolderMissing",
                                [](const QTemporaryDir& d) {
                                    return d.filePath("missing/Temp.db");
                                },
                                "the file cannot be opened"},
                    OpenFailure{"PathIsAFolder",
                                [](const QTemporaryDir& d) {
                                    QDir(d.path()).mkdir("Temp.db");
                                    return d.filePath("Temp.db");
                                },
                                "the file cannot be opened"},
                    OpenFailure{"NotADatabase",
                                [](const QTemporaryDir& d) {
                                    // The content must not be empty, as a 0-byte file would be
                                    // accepted as a new database.
                                    writeFile(d.filePath("Temp.db"), QByteArray(4096, 'x'));
                                    return d.filePath("Temp.db");
                                },
                                "not a database"},
                    OpenFailure{"UnencryptedDatabase",
                                [](const QTemporaryDir& d) {
                                    // A sound SQLite file, refused all the same: a key is never
                                    // quietly ignored for the sake of opening plain data.
                                    writePlainDatabase(d.filePath("Temp.db"));
                                    return d.filePath("Temp.db");
                                },
                                "not a database"},
                    OpenFailure{"WrongPassword",
                                [](const QTemporaryDir& d) {
                                    // The temporary creates the database under another key and
                                    // closes it at once. A wrong key decrypts to noise, so the
                                    // reason expected is the same as for a file of junk.
                                    TDataModule2(d.filePath("Temp.db"),
                                                 fd::Secret("another password"));
                                    return d.filePath("Temp.db");
                                },
                                "not a database"}),
    [](const testing::TestParamInfo<OpenFailure>& info) { return info.param.name; });

// Uses the connection directly, because a module whose constructor throws leaves no object whose
// password could be looked at.
TEST_F(DataModuleTest, ThePasswordIsNotKeptWhenTheConnectionFails) {
    TFDConnection connection;
    connection.DatabaseName = path("missing/Temp.db");
    connection.Password = fd::Secret(kKey);
    EXPECT_THROW(connection.Open(), fd::Error);
    EXPECT_TRUE(connection.Password.empty());
}

#ifndef _WIN32

using fdtest::modeOf;
using fdtest::setMode;
using fdtest::Umask;

// DataModuleTest already derives from testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class CreatedDatabaseMode : public DataModuleTest, public testing::WithParamInterface<mode_t> {};

TEST_P(CreatedDatabaseMode, IsTheOwnersAloneWhateverTheUmask) {
    {
        // Declared first, so it is destroyed last and covers the creation of both files.
        const Umask mask(GetParam());
        TDataModule2 module(path(), fd::Secret(kKey));
        fd::createPasswordsTable(module.FDC1.Database()); // a write, through the journal
        fd::sql::Database made(path("New.db").toStdString(), kKey, fd::sql::OpenMode::CreateNew);
    }
    // A mode merely requested at creation would not pass every case: under 0277, 0600 comes out as
    // 0400, and under 0 a request for 0666 stays 0666.
    EXPECT_EQ(modeOf(path()), 0600u);
    EXPECT_EQ(modeOf(path("New.db")), 0600u);
}

// 0277 leaves the owner only read: the mode is set, not left to the umask.
INSTANTIATE_TEST_SUITE_P(Umasks, CreatedDatabaseMode, testing::Values(022, 0, 0277),
                         [](const testing::TestParamInfo<mode_t>& info) {
                             // Spells the mask in octal digits: 0277 is 191, and 191 / 64 = 2, 191
                             // / 8 % 8 = 7 and 191 % 8 = 7 give "Umask0277".
                             return "Umask0" + std::to_string(info.param / 64) +
                                    std::to_string(info.param / 8 % 8) +
                                    std::to_string(info.param % 8);
                         });

TEST_F(DataModuleTest, AnExistingFileKeepsItsMode) {
    const Umask mask(0);
    { TDataModule2 module(path(), fd::Secret(kKey)); }
    // Differs from the 0600 a created file gets, so a mode set again on opening would show. The
    // 0640 below serves the same end.
    ASSERT_TRUE(setMode(path(), 0644));
    writeFile(path("Empty.db"), {});
    ASSERT_TRUE(setMode(path("Empty.db"), 0640));

    { TDataModule2 module(path(), fd::Secret(kKey)); }
    { TDataModule2 module(path("Empty.db"), fd::Secret(kKey)); }
    EXPECT_EQ(modeOf(path()), 0644u);
    EXPECT_EQ(modeOf(path("Empty.db")), 0640u) << "a 0-byte file gets the header, not a mode";
}

#else

/// The SID of the user this process runs as.
std::vector<BYTE> currentUser() {
    HANDLE token = nullptr;
    EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    DWORD size = 0;
    // Called without a buffer only to learn the size needed. It is expected to fail, so its result
    // is not checked.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> user(size);
    EXPECT_TRUE(GetTokenInformation(token, TokenUser, user.data(), size, &size));
    CloseHandle(token);
    // The TOKEN_USER at the start of the buffer points to a SID further on in the same buffer, so
    // the caller must keep the vector for as long as it uses the SID.
    return user;
}

TEST_F(DataModuleTest, ACreatedFileGrantsAccessToTheUserAlone) {
    { TDataModule2 module(path(), fd::Secret(kKey)); }
    const std::wstring file = QDir::toNativeSeparators(path()).toStdWString();
    // Will point into the descriptor's memory, so it is not freed by itself and is valid only
    // until the descriptor is released at the end.
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(GetNamedSecurityInfoW(file.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, &dacl, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    // A null list is not an empty one: Windows then grants everyone full access.
    ASSERT_NE(dacl, nullptr);
    ACL_SIZE_INFORMATION size{};
    ASSERT_TRUE(GetAclInformation(dacl, &size, sizeof size, AclSizeInformation));
    std::vector<BYTE> user = currentUser();
    PSID self = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
    // Wine keeps no access list; it lists the one its file mode gives, SYSTEM always in it.
    // A file left to the folder's inherited list shows Everyone or Users there as well.
    PSID system = nullptr;
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    ASSERT_TRUE(
        AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &system));
    bool userHasAll = false;
    for (DWORD i = 0; i < size.AceCount; ++i) {
        void* entry = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, &entry));
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
        // Must be checked before the SID is read, because other entry types may lay out the fields
        // after the common header differently.
        ASSERT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
        // The SID is stored inside the entry, starting at this field, so the field's address is
        // the SID.
        PSID sid = const_cast<DWORD*>(&allowed->SidStart);
        EXPECT_TRUE(EqualSid(sid, self) || EqualSid(sid, system)) << "an entry for someone else";
        // One entry has to carry every bit of FILE_ALL_ACCESS; rights spread over several entries
        // are not added up.
        userHasAll = userHasAll ||
                     (EqualSid(sid, self) && (allowed->Mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS);
    }
    // Needed as well as the loop's checks, which an empty list would pass without a single
    // comparison.
    EXPECT_TRUE(userHasAll);
    FreeSid(system);
    LocalFree(descriptor);
}

#endif

TEST(SqlDatabase, RefusesAnEmptyKeyAndAMissingFileWhenItMustExist) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("Temp.db").toStdString();
    EXPECT_THROW(fd::sql::Database(path, "", fd::sql::OpenMode::CreateOrOpen), fd::Error);
    // The key is a usable one here, so the refusal comes from the open mode alone.
    EXPECT_THROW(fd::sql::Database(path, kKey, fd::sql::OpenMode::ExistingOnly), fd::Error);
    EXPECT_FALSE(QFile::exists(dir.filePath("Temp.db")));
}

TEST(SqlDatabase, CreateNewRefusesAnExistingFileAndLeavesIt) {
    QTemporaryDir dir;
    const QString path = dir.filePath("Temp.db");
    writeFile(path, "not a database");
    try {
        fd::sql::Database(path.toStdString(), kKey, fd::sql::OpenMode::CreateNew);
        // Unlike FAIL, this does not return, so the file's content is still compared below.
        ADD_FAILURE() << "opened";
    } catch (const fd::Error& error) {
        // The reason matters because this file would also fail to open as a database; the text
        // shows it was refused for existing.
        EXPECT_NE(std::string(error.what()).find("the file exists"), std::string::npos)
            << error.what();
    }
    EXPECT_EQ(contents(path), "not a database");
}

TEST(Secret, ATypedTextIsTakenAsItsUtf8) {
    // Cyrillic is used because ASCII has the same bytes in many encodings. These 3 letters take 6
    // bytes in UTF-8.
    EXPECT_EQ(fd::secretFromText(QStringLiteral("код")).view(), "код");
    EXPECT_EQ(fd::secretTextFromUtf8(fd::Secret("код")).view(), u"код");
}

TEST(PasswordHash, Argon2idHashesVerifyOnlyTheirPassword) {
    const std::string hash = fd::hashPassword("парола 1");
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(hash.rfind("$argon2id$", 0), 0u) << hash;
    EXPECT_EQ(hash.find("парола"), std::string::npos);
    EXPECT_NE(fd::hashPassword("парола 1"), hash) << "each hash has its own salt";
    EXPECT_TRUE(fd::verifyPassword(hash, "парола 1"));
    EXPECT_FALSE(fd::verifyPassword(hash, "парола 2"));
    EXPECT_FALSE(fd::verifyPassword(hash, ""));
    // An empty password is an ordinary value: it can be hashed and matches its own hash, while the
    // line above shows it does not match another.
    EXPECT_TRUE(fd::verifyPassword(fd::hashPassword(""), ""));
}

TEST(PasswordHash, MalformedHashesNeverMatch) {
    const std::string good = fd::hashPassword("pw");
    // All are tried with the password that the good hash was made from, so only their form can
    // cause the mismatch. The explicit length 11 keeps the zero byte after the 10 characters of
    // the prefix.
    const std::string cases[] = {
        "",
        "pw",
        good.substr(0, good.size() / 2),
        good + std::string(200, 'A'),
        std::string("$argon2id$\0", 11) + good,
    };
    for (const std::string& hash : cases) {
        EXPECT_FALSE(fd::verifyPassword(hash, "pw")) << hash;
    }
}

TEST(PasswordTable, AddListRemove) {
    QTemporaryDir dir;
    fd::sql::Database db(dir.filePath("Temp.db").toStdString(), kKey,
                         fd::sql::OpenMode::CreateOrOpen);
    fd::createPasswordsTable(db);
    fd::createPasswordsTable(db); // when present: kept as it is
    EXPECT_EQ(fd::addPassword(db, "one"), 1);
    EXPECT_EQ(fd::addPassword(db, "two"), 2);

    const auto rows = fd::listPasswords(db);
    ASSERT_EQ(rows.size(), 2u);
    // Anchored at both ends, so the time must be whole seconds with a closing Z, such as
    // 2001-02-03T04:05:06Z.
    const QRegularExpression utc(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$)");
    for (const auto& row : rows) {
        EXPECT_TRUE(utc.match(QString::fromStdString(row.created)).hasMatch()) << row.created;
    }

    // Ordering by id makes the first row the hash of "one" and the second that of "two".
    auto hashes = db.prepare("SELECT hash FROM passwords ORDER BY id");
    ASSERT_TRUE(hashes.step());
    EXPECT_TRUE(fd::verifyPassword(hashes.text(0), "one"));
    ASSERT_TRUE(hashes.step());
    EXPECT_TRUE(fd::verifyPassword(hashes.text(0), "two"));

    EXPECT_TRUE(fd::removePassword(db, 1));
    // The row is already gone, so the result tells whether something was removed and a repeat is
    // not an error.
    EXPECT_FALSE(fd::removePassword(db, 1));
    ASSERT_EQ(fd::listPasswords(db).size(), 1u);
    // The remaining row keeps its id; removing a row does not renumber the others.
    EXPECT_EQ(fd::listPasswords(db)[0].id, 2);
}

} // namespace
