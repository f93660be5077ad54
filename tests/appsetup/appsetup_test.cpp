// appsetup end to end: the built tool run as a child process in a temporary settings folder
// on the throwaway keyring, its results checked in the files and the store it wrote.
#include "core/error.h"
#include "platform/file_identity.h"
#include "setup/unfinished.h"
#include "store/credentials.h"
#include "store/language.h"
#include "store/passwords.h"
#include "store/push_settings.h"
#include "store/settings.h"
#include "store/sqlcipher_db.h"
#include "support/held_init.h"
#include "support/keyring_fixture.h"
#include "support/odd_paths.h"
#include "support/tool_process.h"
#include "support/unfinished_init.h"

#ifndef _WIN32
#include "support/file_mode.h"
#include "support/full_disk.h"
#endif

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QSysInfo>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#ifndef _WIN32
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// The parent's environment, which Terminal copies for its child; POSIX leaves its declaration to
// the program.
extern char** environ;
#endif

namespace {

// The two secrets are distinctive strings, so that finding one in an output or in a file's bytes
// means that it leaked there and is no chance match.
constexpr char kDbPassword[] = "db-pass-7731";
constexpr char kAccessCode[] = "access-code-8842";
constexpr char kUrl[] = "https://monitor.example/fiscal";

using Result = fdtest::ToolResult;

// The fixture of the tests below. The tool runs as a child process, while the test reads the
// settings file, the database and the credential store directly through the fd functions. Both
// sides must therefore see the same settings folder and store, except where a test gives the child
// another environment on purpose.
class AppsetupTest : public fdtest::KeyringTest {
public:
    QString config() const { return dir.filePath("config"); }
    QString database() const { return dir.filePath("data/Temp.db"); }

    // The base goes first because it provides dir and the store. The data folder is made here
    // since init refuses a database whose folder does not exist, as the DatabaseFolderMissing case
    // shows.
    void SetUp() override {
        KeyringTest::SetUp();
        ASSERT_TRUE(QDir().mkpath(dir.filePath("data")));
    }

    /// Runs appsetup with the arguments, standard input from input (a pipe, never a
    /// terminal), in the test's settings folder.
    Result run(const QStringList& args, const QByteArray& input = {},
               const QString& workingDir = {}) const {
        return runProgram(APPSETUP_PATH, args, settingsEnvironment(), input, workingDir);
    }

    // A copy of this process's environment with the settings folder pointed at config(). Tests
    // that stop the tool half way or break its store add their variables to the returned copy, so
    // this process and later runs are not affected.
    QProcessEnvironment settingsEnvironment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(fdtest::kConfigVariable, QDir::toNativeSeparators(config()));
        return env;
    }

    // Takes the program and the environment as they are given, for runs that need more than run()
    // offers: a stop after a step, a held init or a start through bash.
    static Result runProgram(const QString& program, const QStringList& args,
                             const QProcessEnvironment& env, const QByteArray& input,
                             const QString& workingDir = {}) {
        return fdtest::runTool(program, args, env, input, workingDir);
    }

    // The input must give DatabasePassword on its first line and ServiceAccessCode on its second;
    // init reads them in that order.
    Result init(const QByteArray& input) const {
        return run({"init", "--database", database(), "--monitor-url", kUrl, "--stdin"}, input);
    }
    // The deployment that many tests start from: kDbPassword, kAccessCode and kUrl. On a fresh
    // folder it creates the database; run again with the same password, it keeps the one there.
    Result initDefault() const { return init(QByteArray(kDbPassword) + "\n" + kAccessCode + "\n"); }

    /// Every byte under the test's folder, for searching for secrets.
    QByteArray everyFile() const {
        QByteArray all;
        // Hidden files and subfolders are included, so that a secret in a temporary or dot file is
        // found as well. A file that cannot be opened is passed over.
        QDirIterator it(dir.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            if (file.open(QIODevice::ReadOnly)) {
                all += file.readAll();
            }
        }
        return all;
    }

    // The stored hashes in ID order, so index 0 is the lowest ID. It opens the database with
    // kDbPassword and throws when the database has another key, so it is of no use after a re-key.
    std::vector<std::string> hashes() const {
        fd::sql::Database db(database().toStdString(), kDbPassword,
                             fd::sql::OpenMode::ExistingOnly);
        std::vector<std::string> result;
        auto query = db.prepare("SELECT hash FROM passwords ORDER BY id");
        while (query.step()) {
            result.push_back(query.text(0));
        }
        return result;
    }

    /// Nothing of a deployment exists: no settings file, no database, no secret.
    void expectNothingWritten() const {
        EXPECT_FALSE(QFile::exists(fd::settingsFilePath()));
        // The whole folder is tested and not just Temp.db, so a journal or a temporary file left
        // beside the database fails the test too.
        EXPECT_TRUE(QDir(dir.filePath("data")).isEmpty());
        EXPECT_EQ(store->read(fd::kDatabasePassword), std::nullopt);
        EXPECT_EQ(store->read(fd::kServiceAccessCode), std::nullopt);
    }
};

// Both outputs of a command can be passed joined. On failure the whole text is printed, which
// shows where the secret stood.
void expectNoSecret(const QString& text) {
    EXPECT_FALSE(text.contains(kDbPassword)) << text.toStdString();
    EXPECT_FALSE(text.contains(kAccessCode)) << text.toStdString();
}

TEST_F(AppsetupTest, InitThenPasswordsThenShow) {
    // A relative database path is stored as an absolute one.
    const Result initialised =
        run({"init", "--stdin", "--database", "data/Temp.db", "--monitor-url", kUrl},
            QByteArray(kDbPassword) + "\n" + kAccessCode + "\n", dir.path());
    ASSERT_EQ(initialised.code, 0) << initialised.err.toStdString();
    expectNoSecret(initialised.out + initialised.err);

    const fd::FileSettings file = fd::peekFileSettings();
    EXPECT_EQ(file.DatabasePath, database());
    EXPECT_EQ(file.MonitorServerUrl, kUrl);
    EXPECT_EQ(store->read(fd::kDatabasePassword), std::optional<std::string>(kDbPassword));
    EXPECT_EQ(store->read(fd::kServiceAccessCode), std::optional<std::string>(kAccessCode));

    // The database: encrypted from its first byte, keyed with DatabasePassword, with the
    // table of login passwords and its columns.
    QFile raw(database());
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    EXPECT_NE(raw.read(16), QByteArray("SQLite format 3\0", 16));
    EXPECT_THROW(
        fd::sql::Database(database().toStdString(), "wrong", fd::sql::OpenMode::ExistingOnly),
        fd::Error);
    {
        fd::sql::Database db(database().toStdString(), kDbPassword,
                             fd::sql::OpenMode::ExistingOnly);
        std::vector<std::string> columns;
        auto info = db.prepare("PRAGMA table_info(passwords)");
        while (info.step()) {
            columns.push_back(info.text(1) + " " + info.text(2) +
                              (info.integer(3) ? " NOT NULL" : "") +
                              (info.integer(5) ? " KEY" : ""));
        }
        EXPECT_EQ(columns, (std::vector<std::string>{"id INTEGER KEY", "hash TEXT NOT NULL",
                                                     "created TEXT NOT NULL"}));
    }

    EXPECT_EQ(run({"passwd", "add", "--stdin"}, "first login\n").out, "added login password 1\n");
    EXPECT_EQ(run({"passwd", "add", "--stdin"}, "втори\n").out, "added login password 2\n");
    const auto stored = hashes();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_TRUE(fd::verifyPassword(stored[0], "first login"));
    EXPECT_TRUE(fd::verifyPassword(stored[1], "втори"));

    const Result listed = run({"passwd", "list"});
    EXPECT_EQ(listed.code, 0);
    const QRegularExpression rows(R"(^1\t\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\n2\t\S+Z\n$)");
    EXPECT_TRUE(rows.match(listed.out).hasMatch()) << listed.out.toStdString();
    EXPECT_FALSE(listed.out.contains("$argon2")) << "never a hash";

    EXPECT_EQ(run({"passwd", "remove", "1"}).code, 0);
    const Result again = run({"passwd", "remove", "1"});
    EXPECT_EQ(again.code, 1);
    EXPECT_EQ(again.err, APPSETUP_NAME ": there is no login password 1\n");
    EXPECT_TRUE(run({"passwd", "list"}).out.startsWith("2\t"));

    const Result shown = run({"show"});
    EXPECT_EQ(shown.code, 0);
    EXPECT_EQ(shown.out, "settings file: " + fd::settingsFilePath() + "\n" + "DatabasePath: " +
                             database() + "\n" + "MonitorServerUrl: " + kUrl + "\n" +
                             "UnattendedStatus: off\n"
                             "Language: bg (not set: the default)\n"
                             "RemoteWrite: off\n"
                             "DatabasePassword: set\n"
                             "ServiceAccessCode: set\n");

    store->remove(fd::kServiceAccessCode);
    EXPECT_TRUE(run({"show"}).out.endsWith("ServiceAccessCode: not set\n"));

#ifndef _WIN32
    // Where the credential store cannot be reached (no desktop session), the rest is told
    // all the same and the secrets as not checked, and that is no failure.
    QProcessEnvironment away = settingsEnvironment();
    away.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir.path() + "/no-bus");
    away.remove("DISPLAY");
    const Result unreached = runProgram(APPSETUP_PATH, {"show"}, away, {});
    EXPECT_EQ(unreached.code, 0) << unreached.err.toStdString();
    EXPECT_TRUE(unreached.out.startsWith(shown.out.left(shown.out.indexOf("DatabasePassword:"))))
        << unreached.out.toStdString();
    EXPECT_TRUE(unreached.out.contains("DatabasePassword, ServiceAccessCode: cannot be checked "
                                       "here (The credential store is unavailable"))
        << unreached.out.toStdString();
#endif

    EXPECT_FALSE(everyFile().contains(kDbPassword));
    EXPECT_FALSE(everyFile().contains(kAccessCode));
}

/// The file of a path, whole; empty when there is none.
QByteArray bytesOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

/// A CA's certificate (self-signed, valid for a hundred years), for --ca.
constexpr char kCaPem[] = "-----BEGIN CERTIFICATE-----\n"
                          "MIIBiTCCAS+gAwIBAgIUZGqwR9zFDGY73S/s3rJ3/4htgwAwCgYIKoZIzj0EAwIw\n"
                          "GTEXMBUGA1UEAwwOZmRsaW5rIHRlc3QgQ0EwIBcNMjcwMTA0MTY1MzQyWhgPMjEy\n"
                          "NjEyMTExNjUzNDJaMBkxFzAVBgNVBAMMDmZkbGluayB0ZXN0IENBMFkwEwYHKoZI\n"
                          "zj0CAQYIKoZIzj0DAQcDQgAEqxjAK7xtioO38GOOx9396z6cdQtQx2XSdppysYRS\n"
                          "2VQ8IpxPMF+KilK93zhaRG/AdWKc7bYoaMoh5gS3rKA1P6NTMFEwHQYDVR0OBBYE\n"
                          "FJFo0rGPhVa5XDf/rfAeOsLpenViMB8GA1UdIwQYMBaAFJFo0rGPhVa5XDf/rfAe\n"
                          "OsLpenViMA8GA1UdEwEB/wQFMAMBAf8wCgYIKoZIzj0EAwIDSAAwRQIgFjAk36Ot\n"
                          "FnPmHxGuRwPfPhZgBxw12o7m99J6DngVQjcCIQDkfrw4lmifX5JNV/b2N6hUB1dd\n"
                          "1NtAT/94C2KYglDlhA==\n"
                          "-----END CERTIFICATE-----\n";

/// Writes bytes to a new file at path.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

TEST_F(AppsetupTest, RemoteWriteSetsThePushAndItsCredentialAndShowTellsAllButTheSecrets) {
    const QString ca = dir.filePath("ca.pem");
    writeFile(ca, kCaPem);
    // The header's value is asked after the password, and kept with it.
    const Result set =
        run({"remote-write", "https://metrics.example/api/v1/write", "--shop", "Магазин 7",
             "--user", "shop-7", "--header", "X-Scope-OrgID=fleet", "--header", "X-Other=a=b",
             "--secret-header", "X-Api-Key", "--ca", ca, "--stdin"},
            "парола-7\nkey-ЖЖ-5501\n");
    ASSERT_EQ(set.code, 0) << set.err.toStdString();
    EXPECT_FALSE((set.out + set.err).contains("key-ЖЖ-5501"));
    const QByteArray credential = bytesOf(fd::pushCredentialPath());
    EXPECT_FALSE(credential.isEmpty());
#ifndef _WIN32
    EXPECT_EQ(fdtest::modeOf(fd::pushCredentialPath()), 0600);
#endif
    EXPECT_FALSE(bytesOf(fd::settingsFilePath()).contains("key-")) << "only in the credential's";
    const Result shown = run({"show"});
    EXPECT_TRUE(shown.out.contains("RemoteWrite: https://metrics.example/api/v1/write\n"
                                   "RemoteWrite shop: Магазин 7\n"
                                   "RemoteWrite user: shop-7\n"
                                   "RemoteWrite headers: X-Scope-OrgID, X-Other, X-Api-Key "
                                   "(secret)\n"
                                   "RemoteWrite CA: " +
                                   ca + "\nRemoteWrite credential: set ("))
        << shown.out.toStdString();
    EXPECT_FALSE(shown.out.contains("парола")) << "never the secret";
    EXPECT_FALSE(shown.out.contains("key-")) << "never a header's value";
    EXPECT_FALSE(shown.out.contains("fleet")) << "the headers' names only";

    // Without --user the credential is a bearer token, and the shop is the host's name.
    ASSERT_EQ(run({"remote-write", "http://127.0.0.1:9090/api/v1/write", "--stdin"}, "tok\n").code,
              0);
    EXPECT_TRUE(run({"show"}).out.contains("RemoteWrite user: none (the credential is a bearer "
                                           "token)\nRemoteWrite headers: none\nRemoteWrite CA: "
                                           "the system's certificates\n"));
    EXPECT_FALSE(bytesOf(fd::pushCredentialPath()).contains("key-")) << "the header went with it";

    const Result off = run({"remote-write", "off"});
    EXPECT_EQ(off.code, 0) << off.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(fd::pushCredentialPath()));
    EXPECT_TRUE(run({"show"}).out.contains("RemoteWrite: off\n"));
}

TEST_F(AppsetupTest, RemoteWriteRefusesWhatAPushMayNotUseBeforeAskingAndChangesNothing) {
    ASSERT_EQ(
        run({"remote-write", "https://metrics.example/api/v1/write", "--stdin"}, "old\n").code, 0);
    const QByteArray settings = bytesOf(fd::settingsFilePath());
    const QByteArray credential = bytesOf(fd::pushCredentialPath());
    const QString beginOnly = dir.filePath("begin-only.pem");
    writeFile(beginOnly, "-----BEGIN CERTIFICATE-----\n");
    const QString oneBroken = dir.filePath("one-broken.pem");
    writeFile(oneBroken, QByteArray(kCaPem) + "-----BEGIN CERTIFICATE-----\nMIIB\n"
                                              "-----END CERTIFICATE-----\n");
    struct Case {
        QStringList args;
        const char* why;
        const char* hidden = nullptr; // what the refusal must not show
    };
    std::vector<Case> cases = {
        {{"http://192.0.2.7/api/v1/write"}, "plain http sends the samples"},
        {{"ftp://metrics.example/x"}, "must be an https URL"},
        {{"https:///no-host"}, "must be an https URL"},
        {{"https://m.example/w", "--header", "Authorization=Basic x"}, "is the push's own"},
        {{"https://m.example/w", "--header", "no equals sign"}, "a header is NAME=VALUE"},
        {{"https://m.example/w", "--header", "X-Api-Key"}, "--secret-header X-Api-Key asks"},
        {{"https://m.example/w", "--shop", " "}, "the shop's name (--shop) is empty"},
        {{"https://m.example/w", "--ca", "no-such-ca.pem"}, "cannot be read"},
        {{"https://m.example/w", "--ca", beginOnly}, "holds no certificate"},
        {{"https://m.example/w", "--ca", oneBroken}, "2 certificates, of which 1 cannot be read"},
        // What would break the request's framing or its connection.
        {{"https://m.example/w", "--header", "Transfer-Encoding=chunked"}, "framing"},
        {{"https://m.example/w", "--header", "te=trailers"}, "framing"},
        {{"https://m.example/w", "--header", "Connection=close"}, "framing"},
        {{"https://m.example/w", "--header", "Keep-Alive=5"}, "framing"},
        {{"https://m.example/w", "--header", "Upgrade=h2c"}, "framing"},
        {{"https://m.example/w", "--header", "Expect=100-continue"}, "framing"},
        {{"https://m.example/w", "--header", "Proxy-Authorization=Basic eA=="}, "framing"},
        {{"https://m.example/w", "--secret-header", "Content-Length"}, "is the push's own"},
        {{"https://m.example/w", "--header", "X-A=1", "--secret-header", "x-a"}, "given twice"},
        // Basic authentication cannot carry a colon in the user's name.
        {{"https://m.example/w", "--user", "shop:7"}, "no ':'"},
        // The password goes in when asked, never in the URL, and is never shown.
        {{"https://shop:Pa55w0rd@m.example/api/v1/write"}, "--user", "Pa55w0rd"},
        {{"https://Pa55w0rd@m.example/api/v1/write"}, "--user", "Pa55w0rd"},
        {{"http://shop:Pa55w0rd@192.0.2.7/api/v1/write"}, "--user", "Pa55w0rd"},
        {{"https://shop:Pa5/5w0rd@m.example/api/v1/write"}, "must be an https URL", "5w0rd"},
    };
#ifndef _WIN32
    // A CA that others may change or that is no file: its certificates would be theirs, a
    // FIFO would hold the set-up, a device would be read without end.
    const QString others = dir.filePath("others.pem");
    writeFile(others, kCaPem);
    ASSERT_EQ(::chmod(QFile::encodeName(others).constData(), 0666), 0);
    const QString fifo = dir.filePath("ca.fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString big = dir.filePath("big.pem");
    {
        QFile file(big);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(2 * 1024 * 1024));
    }
    cases.push_back({{"https://m.example/w", "--ca", others}, "other users may write to it"});
    cases.push_back({{"https://m.example/w", "--ca", fifo}, "is not a file"});
    cases.push_back({{"https://m.example/w", "--ca", "/dev/zero"}, "is not a file"});
    cases.push_back({{"https://m.example/w", "--ca", big}, "larger than 1 MiB"});
#endif
    for (const Case& c : cases) {
        // Standard input ends at once: a refusal after the question would say so instead.
        const Result refused = run(QStringList{"remote-write"} + c.args + QStringList{"--stdin"});
        EXPECT_EQ(refused.code, 1) << c.why;
        EXPECT_TRUE(refused.err.contains(c.why)) << refused.err.toStdString();
        if (c.hidden != nullptr) {
            EXPECT_FALSE((refused.out + refused.err).contains(c.hidden))
                << refused.err.toStdString();
        }
        EXPECT_EQ(bytesOf(fd::settingsFilePath()), settings) << c.why;
        EXPECT_EQ(bytesOf(fd::pushCredentialPath()), credential) << c.why;
    }
#ifndef _WIN32
    // The system's certificates, root's and written by root alone, are a CA too.
    if (QFileInfo(QStringLiteral("/etc/ssl/certs/ca-certificates.crt")).ownerId() == 0) {
        const Result system = run({"remote-write", "https://m.example/w", "--ca",
                                   "/etc/ssl/certs/ca-certificates.crt", "--stdin"},
                                  "new\n");
        EXPECT_EQ(system.code, 0) << system.err.toStdString();
        ASSERT_EQ(
            run({"remote-write", "https://metrics.example/api/v1/write", "--stdin"}, "old\n").code,
            0);
    }
#endif
    // What is at the credential's path and is no file (a folder; on Linux a FIFO, which
    // would block a reader) is refused at once, naming it, and nothing is changed.
    ASSERT_TRUE(QFile::remove(fd::pushCredentialPath()));
    std::vector<std::function<bool()>> makers = {
        [] { return QDir().mkpath(fd::pushCredentialPath()); }};
#ifndef _WIN32
    makers.push_back([] {
        return QDir(fd::pushCredentialPath()).removeRecursively() &&
               ::mkfifo(QFile::encodeName(fd::pushCredentialPath()).constData(), 0600) == 0;
    });
#endif
    for (const auto& make : makers) {
        ASSERT_TRUE(make());
        const Result failed =
            run({"remote-write", "https://other.example/api/v1/write", "--stdin"}, "new\n");
        EXPECT_EQ(failed.code, 1);
        EXPECT_TRUE(failed.err.contains(fd::pushCredentialPath() + " is not a file"))
            << failed.err.toStdString();
        EXPECT_EQ(bytesOf(fd::settingsFilePath()), settings);
    }
}

// A set-up ended, as by a kill, after each of its steps: the credential of the receiver set
// before never goes with the settings of the next one, and what was left is told.
TEST_F(AppsetupTest, RemoteWriteStoppedAtAStepLeavesNoCredentialForAnotherReceiver) {
    for (const char* step : {"pushCredential", "pushSettings"}) {
        SCOPED_TRACE(step);
        ASSERT_EQ(
            run({"remote-write", "https://a.example/api/v1/write", "--stdin"}, "TOKEN-FOR-A\n")
                .code,
            0);
        QProcessEnvironment env = settingsEnvironment();
        env.insert("FDLINK_SETUP_STOP_AFTER", step);
        const Result killed =
            runProgram(APPSETUP_PATH, {"remote-write", "https://b.example/api/v1/write", "--stdin"},
                       env, "TOKEN-FOR-B\n");
        ASSERT_EQ(killed.code, 137) << killed.err.toStdString();
        const Result shown = run({"show"});
        const bool toB = shown.out.contains("RemoteWrite: https://b.example/api/v1/write\n");
        if (toB) {
            EXPECT_TRUE(shown.out.contains("RemoteWrite credential: set ("))
                << shown.out.toStdString();
            EXPECT_FALSE(bytesOf(fd::pushCredentialPath()).contains("TOKEN-FOR-A"));
        } else {
            EXPECT_TRUE(shown.out.contains("RemoteWrite: https://a.example/api/v1/write\n"));
            EXPECT_TRUE(shown.out.contains("was given for https://b.example/api/v1/write, not for "
                                           "https://a.example/api/v1/write: run " APPSETUP_NAME
                                           " remote-write again"))
                << shown.out.toStdString();
        }
    }
}

// The credential's file is written first: when the settings' write then fails, it is put
// back byte for byte, an older version's file too.
TEST_F(AppsetupTest, RemoteWriteWhoseSettingsFailPutsTheCredentialBackAsItWas) {
    ASSERT_EQ(run({"remote-write", "https://a.example/api/v1/write", "--stdin"}, "tok\n").code, 0);
    writeFile(fd::pushCredentialPath(), "old-token");
    fdtest::HeldInit held(
        APPSETUP_PATH, {"remote-write", "https://b.example/api/v1/write", "--stdin"},
        settingsEnvironment(), dir.filePath("hold"), "pushCredential", "TOKEN-FOR-B\n");
    ASSERT_TRUE(held.held());
    EXPECT_NE(bytesOf(fd::pushCredentialPath()), QByteArray("old-token"));
    // Meanwhile the settings file becomes a folder, which its write cannot read.
    const QString kept = dir.filePath("app.ini.kept");
    ASSERT_TRUE(QFile::rename(fd::settingsFilePath(), kept));
    ASSERT_TRUE(QDir().mkdir(fd::settingsFilePath()));
    ASSERT_TRUE(held.letGo());
    EXPECT_EQ(held.process.exitCode(), 1);
    const QString err = QString::fromUtf8(held.process.readAllStandardError());
    EXPECT_TRUE(err.contains(fd::settingsFilePath() + " cannot be read")) << err.toStdString();
    EXPECT_TRUE(err.contains("nothing was changed")) << err.toStdString();
    EXPECT_EQ(bytesOf(fd::pushCredentialPath()), QByteArray("old-token"));
    ASSERT_TRUE(QDir().rmdir(fd::settingsFilePath()));
    ASSERT_TRUE(QFile::rename(kept, fd::settingsFilePath()));
    EXPECT_TRUE(run({"show"}).out.contains("RemoteWrite: https://a.example/api/v1/write\n"));
}

/// The credential in its file, parsed.
fd::PushCredential credentialInItsFile() {
    return fd::parsePushCredential(bytesOf(fd::pushCredentialPath()).toStdString(),
                                   fd::pushCredentialPath());
}

class AppsetupSecretRotation : public AppsetupTest {
public:
    static constexpr char kWriteUrl[] = "https://metrics.example/api/v1/write";

    /// A push with every setting given, and a secret header.
    void setUpThePush() {
        ca = dir.filePath("ca.pem");
        writeFile(ca, kCaPem);
        const Result set =
            run({"remote-write", kWriteUrl, "--shop", "Магазин 7", "--user", "shop-7", "--header",
                 "X-Scope-OrgID=fleet", "--secret-header", "X-Api-Key", "--ca", ca, "--stdin"},
                "old-pass-1\nkey-old-5501\n");
        ASSERT_EQ(set.code, 0) << set.err.toStdString();
        settingsBefore = bytesOf(fd::settingsFilePath());
        ASSERT_TRUE(settingsBefore.contains("fleet"));
    }

    /// The settings are as set, and the credential is for the same receiver and user.
    void expectEverySettingKept(const char* secret, const char* headerValue) const {
        EXPECT_EQ(bytesOf(fd::settingsFilePath()), settingsBefore);
        const fd::PushCredential credential = credentialInItsFile();
        EXPECT_EQ(credential.url, kWriteUrl);
        EXPECT_EQ(credential.user, "shop-7");
        EXPECT_EQ(credential.secret.view(), secret);
        ASSERT_EQ(credential.headers.size(), 1u);
        EXPECT_EQ(credential.headers[0].first, "X-Api-Key");
        EXPECT_EQ(credential.headers[0].second.view(), headerValue);
        EXPECT_TRUE(run({"show"}).out.contains("RemoteWrite shop: Магазин 7\n"
                                               "RemoteWrite user: shop-7\n"
                                               "RemoteWrite headers: X-Scope-OrgID, X-Api-Key "
                                               "(secret)\n"
                                               "RemoteWrite CA: " +
                                               ca + "\nRemoteWrite credential: set ("));
    }

    QString ca;
    QByteArray settingsBefore;
};

TEST_F(AppsetupSecretRotation, ChangesTheSecretAloneAndTheHeadersNamed) {
    setUpThePush();
    const Result rotated = run({"remote-write", "secret", "--stdin"}, "new-pass-2\n");
    ASSERT_EQ(rotated.code, 0) << rotated.err.toStdString();
    EXPECT_TRUE(rotated.out.contains("changed the password of shop-7"))
        << rotated.out.toStdString();
    EXPECT_FALSE((rotated.out + rotated.err).contains("pass-")) << "never the secret";
    expectEverySettingKept("new-pass-2", "key-old-5501");

    // A secret header named is asked again, after the password, whatever its name's case.
    const Result both = run({"remote-write", "secret", "--secret-header", "x-api-key", "--stdin"},
                            "new-pass-3\nkey-new-6602\n");
    ASSERT_EQ(both.code, 0) << both.err.toStdString();
    EXPECT_TRUE(both.out.contains("the value of X-Api-Key")) << both.out.toStdString();
    EXPECT_FALSE((both.out + both.err).contains("key-new")) << "never a header's value";
    expectEverySettingKept("new-pass-3", "key-new-6602");
}

TEST_F(AppsetupSecretRotation, IsRefusedWithoutAskingAndChangesNothing) {
    // With the push off there is nothing to rotate.
    const Result off = run({"remote-write", "secret", "--stdin"}, "new\n");
    EXPECT_EQ(off.code, 1);
    EXPECT_TRUE(off.err.contains("the push is off")) << off.err.toStdString();
    EXPECT_FALSE(QFile::exists(fd::pushCredentialPath()));
    EXPECT_FALSE(QFile::exists(fd::settingsFilePath()));

    setUpThePush();
    const QByteArray credential = bytesOf(fd::pushCredentialPath());
    struct Case {
        QStringList args;
        int code;
        const char* why;
    };
    const std::vector<Case> cases = {
        {{"--secret-header", "X-Other"}, 1, "holds no secret header X-Other"},
        {{"--secret-header", "X-Api-Key", "--secret-header", "x-api-key"}, 1, "given twice"},
        {{"--shop", "Другият"}, 2, "takes --secret-header and --stdin alone"},
        {{"--user", "u"}, 2, "takes --secret-header and --stdin alone"},
        {{"--header", "X-A=1"}, 2, "takes --secret-header and --stdin alone"},
        {{"--ca", ca}, 2, "takes --secret-header and --stdin alone"},
        {{"https://other.example/w"}, 2, "takes --secret-header and --stdin alone"},
    };
    for (const Case& c : cases) {
        const Result refused =
            run(QStringList{"remote-write", "secret"} + c.args + QStringList{"--stdin"},
                "new-pass-9\nkey-9\n");
        EXPECT_EQ(refused.code, c.code) << c.why;
        EXPECT_TRUE(refused.err.contains(c.why)) << refused.err.toStdString();
        EXPECT_EQ(bytesOf(fd::settingsFilePath()), settingsBefore) << c.why;
        EXPECT_EQ(bytesOf(fd::pushCredentialPath()), credential) << c.why;
    }
    // A new secret is held to the longest the other secrets may have.
    const Result tooLong = run({"remote-write", "secret", "--stdin"}, QByteArray(2561, 'p') + "\n");
    EXPECT_EQ(tooLong.code, 1);
    EXPECT_TRUE(tooLong.err.contains("password of shop-7 is longer than 2560 bytes"))
        << tooLong.err.toStdString();
    EXPECT_EQ(bytesOf(fd::pushCredentialPath()), credential);
}

// Ended as by a kill after each step, the shop has one whole credential for the receiver
// and user set, the old one or the new one, and its settings as they were.
TEST_F(AppsetupSecretRotation, StoppedAtAStepLeavesAWholeCredentialForTheSameReceiver) {
    for (const char* step : {"pushCredential", "pushSettings"}) {
        SCOPED_TRACE(step);
        setUpThePush();
        QProcessEnvironment env = settingsEnvironment();
        env.insert("FDLINK_SETUP_STOP_AFTER", step);
        const Result killed =
            runProgram(APPSETUP_PATH, {"remote-write", "secret", "--stdin"}, env, "new-pass-2\n");
        ASSERT_EQ(killed.code, 137) << killed.err.toStdString();
        const fd::PushCredential left = credentialInItsFile();
        EXPECT_TRUE(left.secret.view() == "new-pass-2" || left.secret.view() == "old-pass-1");
        expectEverySettingKept(std::string(left.secret.view()).c_str(), "key-old-5501");
    }
}

TEST_F(AppsetupTest, RemoteWriteTakesTheCredentialFileOfTheVersionBefore) {
    ASSERT_EQ(run({"remote-write", "https://a.example/api/v1/write", "--stdin"}, "tok\n").code, 0);
    // The version before kept the secret's bytes alone.
    writeFile(fd::pushCredentialPath(), "old-token");
    EXPECT_TRUE(run({"show"}).out.contains("RemoteWrite credential: set, by an older version"))
        << run({"show"}).out.toStdString();
    // One of a newer version is refused, saying so.
    writeFile(fd::pushCredentialPath(), "fdlink-push-credential 9\nurl x\n");
    EXPECT_TRUE(run({"show"}).out.contains("newer version")) << run({"show"}).out.toStdString();
}

// Runs init twice more over a deployment: with another DatabasePassword, which must be refused
// without a trace, and with the same one, which must replace the URL and the access code.
TEST_F(AppsetupTest, InitAgainNeedsTheSamePasswordAndKeepsTheLoginPasswords) {
    ASSERT_EQ(initDefault().code, 0);
    ASSERT_EQ(run({"passwd", "add", "--stdin"}, "login\n").code, 0);

    // Another DatabasePassword: refused, nothing changed.
    // Read and closed at once: Windows cannot replace a file that another program holds.
    const auto settingsNow = [&] {
        QFile f(fd::settingsFilePath());
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    };
    const QByteArray settingsBefore = settingsNow();
    QFile db(database());
    ASSERT_TRUE(db.open(QIODevice::ReadOnly));
    // The whole file is kept for comparison, because a failed attempt to open the database with a
    // wrong key must not write to it either.
    const QByteArray databaseBefore = db.readAll();
    db.close();
    const Result refused = run(
        {"init", "--database", database(), "--monitor-url", "https://other.example/", "--stdin"},
        "another password\nanother code\n");
    EXPECT_EQ(refused.code, 1);
    EXPECT_TRUE(refused.err.contains("does not open with this DatabasePassword"))
        << refused.err.toStdString();
    // The message may say that the password is wrong but must not repeat what was entered.
    EXPECT_FALSE(refused.err.contains("another password"));
    ASSERT_TRUE(db.open(QIODevice::ReadOnly));
    EXPECT_EQ(db.readAll(), databaseBefore);
    db.close();
    EXPECT_EQ(settingsNow(), settingsBefore);
    EXPECT_EQ(store->read(fd::kDatabasePassword), std::optional<std::string>(kDbPassword));
    // The refused run brought a new access code too. The old one must still be there, so the
    // database is tried before any secret is stored.
    EXPECT_EQ(store->read(fd::kServiceAccessCode), std::optional<std::string>(kAccessCode));

    // The same password with a new code and URL: accepted, the login password kept.
    const Result redone =
        run({"init", "--database", database(), "--monitor-url", "http://other.example/", "--stdin"},
            QByteArray(kDbPassword) + "\nnew code\n");
    EXPECT_EQ(redone.code, 0) << redone.err.toStdString();
    EXPECT_EQ(fd::peekFileSettings().MonitorServerUrl, "http://other.example/");
    EXPECT_EQ(store->read(fd::kServiceAccessCode), std::optional<std::string>("new code"));
    // The count is asserted before the element is used; one hash means that the second init
    // neither emptied the table nor added to it.
    ASSERT_EQ(hashes().size(), 1u);
    EXPECT_TRUE(fd::verifyPassword(hashes()[0], "login"));
}

// One refused command line. Rows with code 2 are errors in the arguments, rows with code 1 are
// refusals of a well-formed command; the test expects a different message form for each.
struct Refusal {
    const char* name;
    QStringList args; // DB stands for the test's database path
    QByteArray input;
    int code;
    const char* reason; // part of standard error
    // GoogleTest finds this function by argument and prints the row's name in its messages instead
    // of the bytes of the struct.
    friend void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }
};

class AppsetupRefuses : public AppsetupTest, public testing::WithParamInterface<Refusal> {};

TEST_P(AppsetupRefuses, WithTheExitCodeAndReasonAndChangesNothing) {
    QStringList args = GetParam().args;
    for (QString& arg : args) {
        arg.replace("DB", dir.path());
    }
    const Result result = run(args, GetParam().input);
    EXPECT_EQ(result.code, GetParam().code) << result.err.toStdString();
    EXPECT_TRUE(result.err.contains(GetParam().reason)) << result.err.toStdString();
    EXPECT_TRUE(result.err.startsWith(APPSETUP_NAME ": "));
    if (GetParam().code == 1) {
        EXPECT_EQ(result.err.count('\n'), 1) << "one line: " << result.err.toStdString();
    } else {
        // One line: the reason, then where the help is instead of the whole usage.
        EXPECT_EQ(result.err.count('\n'), 1) << "one line: " << result.err.toStdString();
        EXPECT_TRUE(result.err.contains("; see " APPSETUP_NAME)) << result.err.toStdString();
        EXPECT_TRUE(result.err.endsWith(" --help\n")) << result.err.toStdString();
    }
    EXPECT_TRUE(result.out.isEmpty()) << result.out.toStdString();
    expectNothingWritten();
}

// The two input lines for init --stdin, in its order, with the same values as kDbPassword and
// kAccessCode.
const QByteArray kSecrets = "db-pass-7731\naccess-code-8842\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, AppsetupRefuses,
    testing::Values(
        Refusal{"FtpUrl",
                {"init", "--database", "DB/data/Temp.db", "--monitor-url", "ftp://x.example/",
                 "--stdin"},
                kSecrets,
                1,
                "http or https"},
        Refusal{"NotAUrl",
                {"init", "--database", "DB/data/Temp.db", "--monitor-url", "monitor", "--stdin"},
                kSecrets,
                1,
                "http or https"},
        Refusal{"UrlWithoutHost",
                {"init", "--database", "DB/data/Temp.db", "--monitor-url", "https://", "--stdin"},
                kSecrets,
                1,
                "http or https"},
        Refusal{"DatabaseFolderMissing",
                {"init", "--database", "DB/gone/Temp.db", "--monitor-url", kUrl, "--stdin"},
                kSecrets,
                1,
                "does not exist"},
        Refusal{"DatabaseIsAFolder",
                {"init", "--database", "DB/data", "--monitor-url", kUrl, "--stdin"},
                kSecrets,
                1,
                "is not a file"},
        Refusal{"InputEndsEarly",
                {"init", "--database", "DB/data/Temp.db", "--monitor-url", kUrl, "--stdin"},
                "db-pass-7731\n",
                1,
                "ended before ServiceAccessCode"},
        Refusal{"EmptyDatabasePassword",
                {"init", "--database", "DB/data/Temp.db", "--monitor-url", kUrl, "--stdin"},
                "\naccess-code-8842\n",
                1,
                "DatabasePassword is empty"},
        // Longer than a secret may have, 2560 bytes of UTF-8 (1281 Cyrillic letters are
        // 2562 bytes).
        Refusal{"DatabasePasswordTooLong",
                {"init", "--database", "DB/data/Temp.db", "--monitor-url", kUrl, "--stdin"},
                QByteArray(2561, 'p') + "\naccess-code-8842\n",
                1,
                "DatabasePassword is longer than 2560 bytes (of UTF-8), the most a secret can "
                "have: enter a shorter one"},
        Refusal{"AccessCodeTooLongInBytes",
                {"init", "--database", "DB/data/Temp.db", "--monitor-url", kUrl, "--stdin"},
                "db-pass-7731\n" + QString(1281, u'ж').toUtf8() + "\n",
                1,
                "ServiceAccessCode is longer than 2560 bytes"},
        Refusal{"NotATerminal",
                {"init", "--database", "DB/data/Temp.db", "--monitor-url", kUrl},
                kSecrets,
                1,
                "not a terminal"},
        Refusal{"PasswdAddBeforeInit",
                {"passwd", "add", "--stdin"},
                "login\n",
                1,
                "run " APPSETUP_NAME " init first"},
        Refusal{
            "PasswdListBeforeInit", {"passwd", "list"}, {}, 1, "run " APPSETUP_NAME " init first"},
        Refusal{"NoDatabaseOption",
                {"init", "--monitor-url", kUrl, "--stdin"},
                kSecrets,
                2,
                "needs --database"},
        Refusal{"NoUrlOption",
                {"init", "--database", "DB/data/Temp.db", "--stdin"},
                kSecrets,
                2,
                "needs --monitor-url"},
        Refusal{"SecretAsArgument",
                {"init", "--database", "DB/data/Temp.db", "--monitor-url", kUrl, "--password",
                 "db-pass-7731"},
                {},
                2,
                "unknown option --password"},
        Refusal{"NoCommand", {}, {}, 2, "no command"},
        Refusal{"UnknownCommand", {"setup"}, {}, 2, "unknown command setup"},
        Refusal{"PasswdAlone", {"passwd"}, {}, 2, "add, list or remove"},
        Refusal{"RemoveWithoutId", {"passwd", "remove"}, {}, 2, "needs one ID"},
        Refusal{"RemoveBadId", {"passwd", "remove", "1x"}, {}, 2, "not an ID"},
        Refusal{"StdinOnList", {"passwd", "list", "--stdin"}, {}, 2, "unknown option"},
        Refusal{"RekeyBeforeInit",
                {"rekey", "--stdin"},
                "new\n",
                1,
                "run " APPSETUP_NAME " init first"},
        Refusal{"AccessCodeBeforeInit",
                {"access-code", "--stdin"},
                "new\n",
                1,
                "run " APPSETUP_NAME " init first"},
        Refusal{"MonitorUrlBeforeInit",
                {"monitor-url", "https://monitor.example/"},
                {},
                1,
                "run " APPSETUP_NAME " init first"},
        Refusal{"MonitorUrlWithoutUrl", {"monitor-url"}, {}, 2, "needs one URL"},
        Refusal{"RekeyWithAnArgument", {"rekey", "secret"}, {}, 2, "unexpected argument"},
        Refusal{"UnattendedOnBeforeInit",
                {"unattended", "on", "--stdin"},
                "login\n",
                1,
                "run " APPSETUP_NAME " init first"},
        Refusal{"UnattendedAlone", {"unattended"}, {}, 2, "needs on or off"},
        Refusal{"UnattendedOffWithArgument",
                {"unattended", "off", "now"},
                {},
                2,
                "unexpected argument now"}),
    [](const testing::TestParamInfo<Refusal>& info) { return info.param.name; });

// Changes the parts of a deployment one by one, with rekey, access-code, monitor-url and passwd,
// and checks after each that the parts it does not concern are as before.
TEST_F(AppsetupTest, ChangesToAWorkingSetup) {
    ASSERT_EQ(initDefault().code, 0);
    ASSERT_EQ(run({"passwd", "add", "--stdin"}, "login\n").code, 0);

    // A new database password: the database is re-keyed and the new one stored.
    const Result rekeyed = run({"rekey", "--stdin"}, "нова парола\n");
    ASSERT_EQ(rekeyed.code, 0) << rekeyed.err.toStdString();
    EXPECT_EQ(rekeyed.out, "database re-keyed; the new DatabasePassword is stored\n");
    EXPECT_EQ(store->read(fd::kDatabasePassword), std::optional<std::string>("нова парола"));
    // The old password must stop working; a re-key that merely stored a new secret would pass the
    // check above but not this one.
    EXPECT_THROW(
        fd::sql::Database(database().toStdString(), kDbPassword, fd::sql::OpenMode::ExistingOnly),
        fd::Error);
    {
        fd::sql::Database db(database().toStdString(), "нова парола",
                             fd::sql::OpenMode::ExistingOnly);
        ASSERT_EQ(fd::listPasswords(db).size(), 1u) << "the login passwords are kept";
    }
    // This run reads DatabasePassword from the store, so it fails unless the store and the
    // database changed together.
    EXPECT_TRUE(run({"passwd", "list"}).out.startsWith("1\t")) << "it opens with what is stored";

    const Result code = run({"access-code", "--stdin"}, "нов код\n");
    ASSERT_EQ(code.code, 0) << code.err.toStdString();
    EXPECT_EQ(store->read(fd::kServiceAccessCode), std::optional<std::string>("нов код"));

    const Result url = run({"monitor-url", "https://other.example/fiscal"});
    ASSERT_EQ(url.code, 0) << url.err.toStdString();
    EXPECT_EQ(fd::peekFileSettings().MonitorServerUrl, "https://other.example/fiscal");
    // monitor-url rewrites the settings file, and the other entries in it must survive that.
    EXPECT_EQ(fd::peekFileSettings().DatabasePath, database());
    const Result badUrl = run({"monitor-url", "ftp://other.example/"});
    EXPECT_EQ(badUrl.code, 1);
    EXPECT_TRUE(badUrl.err.contains("http or https")) << badUrl.err.toStdString();
    // The refused address must not have replaced the accepted one.
    EXPECT_EQ(fd::peekFileSettings().MonitorServerUrl, "https://other.example/fiscal");

    // The last login password stays.
    const Result last = run({"passwd", "remove", "1"});
    EXPECT_EQ(last.code, 1);
    EXPECT_EQ(last.err,
              APPSETUP_NAME ": the last login password cannot be removed: add another one first\n");
    ASSERT_EQ(run({"passwd", "add", "--stdin"}, "second\n").code, 0);
    EXPECT_EQ(run({"passwd", "remove", "1"}).code, 0);
    EXPECT_TRUE(run({"passwd", "list"}).out.startsWith("2\t"));

    // Both new secrets came in through standard input; neither may have been left in the settings,
    // the database or a temporary file.
    for (const char* secret : {"нова парола", "нов код"}) {
        EXPECT_FALSE(everyFile().contains(secret));
    }
}

TEST_F(AppsetupTest, EverySecretIsHeldToTheLongestTheStoresTake) {
    // The longest, 2560 bytes (1280 Cyrillic letters), is kept whole; one byte more of any
    // secret a change takes is refused, and what was there stays.
    const QByteArray longest = QString(1280, u'ж').toUtf8();
    const Result done = init(longest + "\n" + kAccessCode + "\n");
    ASSERT_EQ(done.code, 0) << done.err.toStdString();
    EXPECT_TRUE(store->read(fd::kDatabasePassword) == longest.toStdString());
    const QByteArray tooLong = longest + "x\n";
    const struct {
        QStringList args;
        const char* what;
    } cases[] = {
        {{"rekey", "--stdin"}, "new DatabasePassword"},
        {{"access-code", "--stdin"}, "new ServiceAccessCode"},
        {{"passwd", "add", "--stdin"}, "login password"},
        {{"remote-write", "http://127.0.0.1:9090/api/v1/write", "--stdin"}, "bearer token"},
        {{"remote-write", "http://127.0.0.1:9090/api/v1/write", "--user", "shop", "--stdin"},
         "password of shop"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const Result refused = run(c.args, tooLong);
        EXPECT_EQ(refused.code, 1);
        EXPECT_EQ(refused.err, QString(APPSETUP_NAME ": ") + c.what +
                                   " is longer than 2560 bytes (of UTF-8), the most a secret "
                                   "can have: enter a shorter one\n");
    }
    EXPECT_TRUE(store->read(fd::kDatabasePassword) == longest.toStdString());
    EXPECT_TRUE(store->read(fd::kServiceAccessCode) == std::string_view(kAccessCode));
    EXPECT_TRUE(run({"passwd", "list"}).out.isEmpty()) << "no login password was added";
    EXPECT_FALSE(QFile::exists(fd::pushCredentialPath()));
}

TEST_F(AppsetupTest, LanguageSetsTheWindowsLanguageKeepingTheRestOfTheSettingsFile) {
    // On a PC not set up yet: the settings file is made with it alone.
    const Result english = run({"language", "en"});
    ASSERT_EQ(english.code, 0) << english.err.toStdString();
    EXPECT_EQ(english.out, "the windows speak English from their next start (Language=en)\n");
    EXPECT_EQ(fd::languageSetting().language, fd::Language::English);
    EXPECT_TRUE(run({"show"}).out.contains("\nLanguage: en\n"));

    // Set up after it, and changed back: the other settings stay as they are.
    ASSERT_EQ(initDefault().code, 0);
    EXPECT_EQ(fd::languageSetting().language, fd::Language::English) << "init keeps it";
    ASSERT_EQ(run({"language", "bg"}).code, 0);
    EXPECT_EQ(fd::languageSetting().language, fd::Language::Bulgarian);
    EXPECT_EQ(fd::peekFileSettings().DatabasePath, database());
    EXPECT_EQ(fd::peekFileSettings().MonitorServerUrl, kUrl);

    // A value the windows do not know is shown as such, and never written.
    QSettings file(fd::settingsFilePath(), QSettings::IniFormat);
    file.setValue("Language", "xx");
    file.sync();
    EXPECT_TRUE(run({"show"}).out.contains(
        QString::fromStdString("\nLanguage: bg (the value \"xx\" is not understood: only " +
                               fd::listedLanguageCodes() + ")\n")));
    for (const QStringList& wrong : {QStringList{"language"}, QStringList{"language", "xx"},
                                     QStringList{"language", "en", "bg"}}) {
        const Result refused = run(wrong);
        EXPECT_EQ(refused.code, 2) << wrong.join(' ').toStdString();
        EXPECT_TRUE(refused.err.startsWith(QString::fromStdString(
            APPSETUP_NAME ": language needs " + fd::listedLanguageCodes() + "; see ")))
            << refused.err.toStdString();
    }
    EXPECT_EQ(QSettings(fd::settingsFilePath(), QSettings::IniFormat).value("Language"), "xx");

    // Every language of the table, by its code, named in English.
    fd::forEachLanguage([&](fd::Language language) {
        const QString code = QString::fromLatin1(
            language.row().code.data(), static_cast<qsizetype>(language.row().code.size()));
        const Result set = run({"language", code});
        ASSERT_EQ(set.code, 0) << set.err.toStdString();
        EXPECT_EQ(set.out, "the windows speak " +
                               QString::fromLatin1(
                                   language.row().englishName.data(),
                                   static_cast<qsizetype>(language.row().englishName.size())) +
                               " from their next start (Language=" + code + ")\n");
        EXPECT_EQ(fd::languageSetting().language, language);
        EXPECT_TRUE(run({"show"}).out.contains("\nLanguage: " + code + "\n"));
    });
}

TEST_F(AppsetupTest, ASettingsFileWithAByteOrderMarkIsReadAndChangedKeepingIt) {
    ASSERT_EQ(initDefault().code, 0);
    // As Notepad saves it: a byte-order mark, and CR LF at the ends of the lines.
    QByteArray saved = fdtest::contents(fd::settingsFilePath());
    ASSERT_TRUE(saved.startsWith("[General]")) << saved.toStdString();
    saved.replace("\n", "\r\n");
    ASSERT_TRUE(fdtest::writeFile(fd::settingsFilePath(), "\xEF\xBB\xBF" + saved));

    const Result shown = run({"show"});
    ASSERT_EQ(shown.code, 0) << shown.err.toStdString();
    EXPECT_TRUE(shown.out.contains("\nDatabasePath: " + database() + "\n"))
        << shown.out.toStdString();
    EXPECT_TRUE(shown.out.contains(QString("\nMonitorServerUrl: ") + kUrl + "\n"));
    const Result listed = run({"passwd", "list"});
    EXPECT_EQ(listed.code, 0) << listed.err.toStdString();

    const Result english = run({"language", "en"});
    ASSERT_EQ(english.code, 0) << english.err.toStdString();
    EXPECT_TRUE(run({"show"}).out.contains("\nLanguage: en\n"));
    EXPECT_EQ(fd::languageSetting().language, fd::Language::English);
    EXPECT_EQ(fd::peekFileSettings().DatabasePath, database());
    EXPECT_TRUE(fdtest::contents(fd::settingsFilePath()).startsWith("\xEF\xBB\xBF[General]\r\n"));
}

// Asking for help or the version is no error: exit code 0, the text on standard output and nothing
// on standard error.
TEST_F(AppsetupTest, HelpAndVersionGoToStandardOutput) {
    const Result help = run({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_TRUE(
        help.out.startsWith("Usage: " APPSETUP_NAME " init --database PATH --monitor-url URL"));
    for (const char* command : {"\n  or:  " APPSETUP_NAME " rekey [--stdin]\n",
                                "\n  or:  " APPSETUP_NAME " access-code [--stdin]\n",
                                "\n  or:  " APPSETUP_NAME " monitor-url URL\n"}) {
        EXPECT_TRUE(help.out.contains(command)) << command;
    }
    // The help text carries {prog} where the program's name belongs; a leftover means that one
    // place was not filled in.
    EXPECT_FALSE(help.out.contains("{prog}")) << help.out.toStdString();
    EXPECT_TRUE(help.err.isEmpty());

    const Result version = run({"--version"});
    EXPECT_EQ(version.code, 0);
    EXPECT_TRUE(version.out.startsWith(APPSETUP_NAME " (fdlink) ")) << version.out.toStdString();
    EXPECT_EQ(version.out.count('\n'), 1);
    EXPECT_TRUE(version.err.isEmpty());
}

// --- an init killed half way ---

struct Interruption {
    const char* name;
    const char* step;    // the step after which the first init is ended, as by a kill
    bool deployedBefore; // a finished init and a login password before it
    // The test knows "database", "settings" and "one secret"; with an empty string it checks
    // nothing but that the plan exists.
    const char* left;    // what the first run left, besides its plan
    const char* putBack; // part of what the next init says it put back
    friend void PrintTo(const Interruption& c, std::ostream* os) { *os << c.name; }
};

class AppsetupInterrupted : public AppsetupTest,
                            public testing::WithParamInterface<Interruption> {};

// An init is ended at the given step, other commands are tried on what it left, and a second init
// must undo those remains and then finish its own work.
TEST_P(AppsetupInterrupted, TheNextInitPutsBackWhatItLeftAndSaysSo) {
    if (GetParam().deployedBefore) {
        ASSERT_EQ(initDefault().code, 0);
        ASSERT_EQ(run({"passwd", "add", "--stdin"}, "login\n").code, 0);
    }
    // The first run, on the deployment's password when there is one so that it gets past
    // the database; another address, so that its settings differ.
    const QByteArray first = GetParam().deployedBefore ? kDbPassword : "first password";
    QProcessEnvironment env = settingsEnvironment();
    // The tool ends itself after the named step, so the remains are the same on each run, which a
    // kill from outside could not promise.
    env.insert("FDLINK_SETUP_STOP_AFTER", GetParam().step);
    const Result killed = runProgram(
        APPSETUP_PATH,
        {"init", "--database", database(), "--monitor-url", "https://first.example/", "--stdin"},
        env, first + "\nfirst code\n");
    // 137 is 128 + 9, the status a shell reports for a program ended by SIGKILL. Any other code
    // means that the step was not reached, and the checks below would test nothing.
    ASSERT_EQ(killed.code, 137) << "ended at the step " << GetParam().step << ": "
                                << killed.err.toStdString();
    // The plan outlives the stopped run; it is what the next init reads to know what to put back.
    ASSERT_TRUE(QFile::exists(fd::setup::unfinishedSetupPath()));
    const std::string left = GetParam().left;
    if (left == "database") {
        EXPECT_TRUE(QFile::exists(database()));
        // The settings are written after the database, so they must not exist yet at this step.
        EXPECT_FALSE(QFile::exists(fd::settingsFilePath()));
    } else if (left == "settings") {
        EXPECT_EQ(fd::peekFileSettings().MonitorServerUrl, "https://first.example/");
    } else if (left == "one secret") {
        EXPECT_EQ(store->read(fd::kDatabasePassword), std::optional<std::string>("first password"));
        // DatabasePassword is stored before ServiceAccessCode, so a stop between the two leaves
        // just the first one in the store.
        EXPECT_EQ(store->read(fd::kServiceAccessCode), std::nullopt);
    }

    // Meanwhile the setup is not a working one.
    const Result refused = run({"passwd", "add", "--stdin"}, "login\n");
    EXPECT_EQ(refused.code, 1);
    EXPECT_TRUE(refused.err.contains("found an unfinished setup (started "))
        << refused.err.toStdString();
    EXPECT_TRUE(refused.err.contains("run " APPSETUP_NAME " init again"))
        << refused.err.toStdString();
    EXPECT_TRUE(run({"show"}).out.contains("found an unfinished setup")) << "show tells";

    // The next init, with another password unless the database was there before.
    const QByteArray next = GetParam().deployedBefore ? kDbPassword : "another password";
    const Result redone = run({"init", "--database", database(), "--monitor-url", kUrl, "--stdin"},
                              next + "\nnew code\n");
    ASSERT_EQ(redone.code, 0) << redone.err.toStdString();
    // The report of what was put back goes to standard output, ahead of the results of the new
    // init.
    EXPECT_TRUE(redone.out.startsWith("found an unfinished setup (started "))
        << redone.out.toStdString();
    EXPECT_TRUE(redone.out.contains("by " APPSETUP_NAME " init)")) << redone.out.toStdString();
    EXPECT_TRUE(redone.out.contains(GetParam().putBack)) << redone.out.toStdString();
    // With the plan gone the setup counts as finished, and a third init would have nothing to
    // undo.
    EXPECT_FALSE(QFile::exists(fd::setup::unfinishedSetupPath()));
    EXPECT_EQ(fd::peekFileSettings().MonitorServerUrl, kUrl);
    EXPECT_EQ(store->read(fd::kDatabasePassword), std::optional<std::string>(next.toStdString()));
    EXPECT_EQ(store->read(fd::kServiceAccessCode), std::optional<std::string>("new code"));
    fd::sql::Database db(database().toStdString(), next.toStdString(),
                         fd::sql::OpenMode::ExistingOnly);
    // The login password added before the interruption must still be there; a new database starts
    // with none.
    EXPECT_EQ(fd::listPasswords(db).size(), GetParam().deployedBefore ? 1u : 0u);
}

// The steps in the order init takes them: plan, database, settings, DatabasePassword. The last row
// stops after the settings too, but over a deployment, where the old file has to be written back
// and not removed.
INSTANTIATE_TEST_SUITE_P(
    Cases, AppsetupInterrupted,
    testing::Values(Interruption{"AfterThePlan", "plan", false, "", "which had changed nothing"},
                    Interruption{"AfterTheDatabase", "database", false, "database",
                                 "removed the database"},
                    Interruption{"AfterTheSettings", "settings", false, "settings",
                                 "removed the settings file it had written"},
                    Interruption{"AfterOneSecret", "DatabasePassword", false, "one secret",
                                 "removed DatabasePassword from the credential store"},
                    Interruption{"OverADeploymentAfterTheSettings", "settings", true, "settings",
                                 "wrote back the settings file"}),
    [](const testing::TestParamInfo<Interruption>& info) { return info.param.name; });

// --- a database put where an unfinished init had made its own ---

struct PutThere {
    const char* name;
    bool inPlace; // written over the run's file, else the run's file removed first
    friend void PrintTo(const PutThere& c, std::ostream* os) { *os << c.name; }
};

class AppsetupAnotherDatabase : public AppsetupTest,
                                public testing::WithParamInterface<PutThere> {};

// The plan says that the stopped run made the database at this path. The next init must notice
// that what is there now is not what that run made, and leave it alone.
TEST_P(AppsetupAnotherDatabase, IsKeptByTheNextInitWithItsLoginPasswords) {
    QProcessEnvironment env = settingsEnvironment();
    env.insert("FDLINK_SETUP_STOP_AFTER", "database");
    ASSERT_EQ(runProgram(APPSETUP_PATH,
                         {"init", "--database", database(), "--monitor-url", kUrl, "--stdin"}, env,
                         "first password\nfirst code\n")
                  .code,
              137);
    ASSERT_TRUE(QFile::exists(database()));
    // A person puts a database of theirs there, with its login password.
    const QString theirs = dir.filePath("theirs.db");
    {
        // The block closes the database, so that its file is complete before its bytes are copied.
        fd::sql::Database db(theirs.toStdU16String(), "their password",
                             fd::sql::OpenMode::CreateNew);
        // The table must exist before addPassword can store into it.
        fd::createPasswordsTable(db);
        fd::addPassword(db, "their login");
    }
    if (GetParam().inPlace) {
        QFile from(theirs);
        QFile to(database());
        ASSERT_TRUE(from.open(QIODevice::ReadOnly));
        // Truncating and writing keeps the file itself and changes its contents; the other branch
        // removes it and puts a new file at the path. The two tell apart a check by identity from
        // one by contents.
        ASSERT_TRUE(to.open(QIODevice::ReadWrite | QIODevice::Truncate));
        ASSERT_EQ(to.write(from.readAll()), from.size());
    } else {
        ASSERT_TRUE(QFile::remove(database()));
        ASSERT_TRUE(QFile::copy(theirs, database()));
    }

    // The password is that of the new database, since init now finds an existing one and has to
    // open it.
    const Result redone = run({"init", "--database", database(), "--monitor-url", kUrl, "--stdin"},
                              "their password\nnew code\n");
    ASSERT_EQ(redone.code, 0) << redone.err.toStdString();
    EXPECT_TRUE(redone.out.contains("left the database " + database() +
                                    ", which was changed or put there since it was made"))
        << redone.out.toStdString();
    EXPECT_FALSE(redone.out.contains("removed the database")) << redone.out.toStdString();
    fd::sql::Database db(database().toStdU16String(), "their password",
                         fd::sql::OpenMode::ExistingOnly);
    ASSERT_EQ(fd::listPasswords(db).size(), 1u) << "its login password is gone";
    // The login password must still match, not just be counted, so the table is the one that was
    // put there and not a new one.
    EXPECT_TRUE(fd::matchesStoredPassword(db, "their login"));
    EXPECT_FALSE(QFile::exists(fd::setup::unfinishedSetupPath()));
}

INSTANTIATE_TEST_SUITE_P(Cases, AppsetupAnotherDatabase,
                         testing::Values(PutThere{"CopiedOverIt", true},
                                         PutThere{"PutInItsPlace", false}),
                         [](const testing::TestParamInfo<PutThere>& info) {
                             return info.param.name;
                         });

// --- two set-ups at once ---

struct Second {
    const char* name;
    QStringList args; // DB stands for the test's database path
    QByteArray input;
    const char* again; // the command its message says to run again
    friend void PrintTo(const Second& c, std::ostream* os) { *os << c.name; }
};

class AppsetupWhileAnInitRuns : public AppsetupTest, public testing::WithParamInterface<Second> {};

// Holds one init in the middle of its work, runs a second command against the same settings
// folder, then lets the first go on and checks that it finished with its own values.
TEST_P(AppsetupWhileAnInitRuns, ASecondSetUpNamesItAndChangesNothingOfIt) {
    // The first: an init held after it made its database, before its settings.
    fdtest::HeldInit held(
        APPSETUP_PATH,
        {"init", "--database", database(), "--monitor-url", "https://first.example/", "--stdin"},
        settingsEnvironment(), dir.filePath("hold"), "database", "first password\nfirst code\n");
    QProcess& first = held.process;
    // The second command may start only once the first is known to be held; otherwise the two
    // would race and the result would depend on timing.
    ASSERT_TRUE(held.held()) << first.readAllStandardError().toStdString();
    ASSERT_TRUE(QFile::exists(database()));

    QStringList args = GetParam().args;
    // Here DB is replaced by the whole path of the database, where AppsetupRefuses replaces it by
    // the test's folder.
    args.replaceInStrings("DB", database());
    const Result second = run(args, GetParam().input);
    EXPECT_EQ(second.code, 1) << second.out.toStdString();
    // The message must carry the process number of the held init, so that the person at the PC can
    // find out what to wait for.
    EXPECT_TRUE(second.err.startsWith(APPSETUP_NAME ": the setup is being changed by " APPSETUP_NAME
                                                    " (process " +
                                      QString::number(first.processId()) + " on "))
        << second.err.toStdString();
    EXPECT_TRUE(second.err.endsWith("); nothing was changed: wait until it has finished, then "
                                    "run " APPSETUP_NAME " " +
                                    QString(GetParam().again) + " again\n"))
        << second.err.toStdString();
    // An init that took the first one's plan for an abandoned one would undo it and remove this
    // file.
    EXPECT_TRUE(QFile::exists(database())) << "the first run's database was removed";

    // The first goes on and finishes as if alone.
    ASSERT_TRUE(held.letGo());
    EXPECT_EQ(first.exitCode(), 0) << first.readAllStandardError().toStdString();
    EXPECT_TRUE(first.readAllStandardOutput().contains("database ready"));
    fd::sql::Database db(database().toStdU16String(), "first password",
                         fd::sql::OpenMode::ExistingOnly);
    EXPECT_TRUE(db.hasTable(fd::kPasswordsTable));
    // Address and secrets must be those of the first run: the second command used other values,
    // and none of them may show up here.
    EXPECT_EQ(fd::peekFileSettings().MonitorServerUrl, "https://first.example/");
    EXPECT_EQ(store->read(fd::kDatabasePassword), std::optional<std::string>("first password"));
    EXPECT_EQ(store->read(fd::kServiceAccessCode), std::optional<std::string>("first code"));
    EXPECT_FALSE(QFile::exists(fd::setup::unfinishedSetupPath()));
}

// Three commands that change the setup. Each is valid in itself, so that the running init is what
// stops it.
INSTANTIATE_TEST_SUITE_P(
    Cases, AppsetupWhileAnInitRuns,
    testing::Values(
        Second{"Init",
               {"init", "--database", "DB", "--monitor-url", kUrl, "--stdin"},
               "second password\nsecond code\n",
               "init"},
        Second{"MonitorUrl", {"monitor-url", "https://second.example/"}, {}, "monitor-url"},
        Second{"UnattendedOff", {"unattended", "off"}, {}, "unattended off"}),
    [](const testing::TestParamInfo<Second>& info) { return info.param.name; });

// --- a lock of the setup that a run left behind ---

struct LeftLock {
    const char* name;
    QByteArray text;     // HOST stands for this computer's name
    int minutesOld;      // its last change
    const char* refused; // the message's start after "appsetup: "; none: taken and run
    friend void PrintTo(const LeftLock& c, std::ostream* os) { *os << c.name; }
};

class AppsetupLeftLock : public AppsetupTest, public testing::WithParamInterface<LeftLock> {};

TEST_P(AppsetupLeftLock, IsRemovedWhenItNamesNoneAndIsOldElseNamedWithWhatToDo) {
    ASSERT_EQ(initDefault().code, 0);
    const QString path = QFileInfo(fd::settingsFilePath()).absolutePath() + "/setup.lock";
    QByteArray text = GetParam().text;
    text.replace("HOST", QSysInfo::machineHostName().toUtf8());
    ASSERT_TRUE(fdtest::writeFile(path, text));
    const QDateTime changed = QDateTime::currentDateTime().addSecs(-60 * GetParam().minutesOld);
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(changed, QFileDevice::FileModificationTime));
    }

    const Result r = run({"monitor-url", "https://other.example/"});
    if (GetParam().refused == nullptr) {
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
        EXPECT_EQ(fd::peekFileSettings().MonitorServerUrl, "https://other.example/");
        EXPECT_FALSE(QFile::exists(path));
        return;
    }
    QString refused = QString(APPSETUP_NAME ": ") + GetParam().refused;
    refused.replace("LOCK", QDir::toNativeSeparators(path))
        .replace("SINCE", changed.toString("yyyy-MM-dd HH:mm"));
    EXPECT_EQ(r.code, 1) << r.out.toStdString();
    EXPECT_EQ(r.err.toStdString(),
              (refused + ", then run " APPSETUP_NAME " monitor-url again\n").toStdString());
    EXPECT_EQ(fd::peekFileSettings().MonitorServerUrl, kUrl);
    EXPECT_EQ(fdtest::contents(path), text) << "the lock was changed or removed";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AppsetupLeftLock,
    testing::Values(
        LeftLock{"EmptyAfterAPowerCut", "", 1, nullptr},
        LeftLock{"Unreadable", "not a lock\n", 5, nullptr},
        LeftLock{"EmptyAndJustMade", "", 0,
                 "the setup is being changed by another program (its lock LOCK names none "
                 "yet); nothing was changed: wait until it has finished"},
        LeftLock{"OfAnotherComputer", "4242\nfdlink-setup\nfar-away-pc\nab12\ncd34\n", 10,
                 "the setup is held by fdlink-setup on far-away-pc since SINCE (10 minutes "
                 "ago); nothing was changed: if no set-up runs on far-away-pc, remove LOCK"},
        LeftLock{"OfAnotherComputerLongAgo", "4242\nfdlink-setup\nfar-away-pc\n", 300,
                 "the setup is held by fdlink-setup on far-away-pc since SINCE (5 hours ago); "
                 "nothing was changed: if no set-up runs on far-away-pc, remove LOCK"}),
    [](const testing::TestParamInfo<LeftLock>& info) { return info.param.name; });

// --- a re-key killed half way ---

struct StoppedRekey {
    const char* name;
    const char* step;  // after which the re-key is ended, as by a kill
    bool rekeyed;      // the database opens with the new password then
    const char* said;  // what the next command says it did
    const char* shown; // what show says the next command will do, before it
    friend void PrintTo(const StoppedRekey& c, std::ostream* os) { *os << c.name; }
};

class AppsetupRekeyStopped : public AppsetupTest,
                             public testing::WithParamInterface<StoppedRekey> {};

TEST_P(AppsetupRekeyStopped, TheNextCommandFinishesOrUndoesItAndSaysSo) {
    ASSERT_EQ(initDefault().code, 0);
    ASSERT_EQ(run({"passwd", "add", "--stdin"}, "login\n").code, 0);
    QProcessEnvironment env = settingsEnvironment();
    env.insert("FDLINK_SETUP_STOP_AFTER", GetParam().step);
    ASSERT_EQ(runProgram(APPSETUP_PATH, {"rekey", "--stdin"}, env, "новая парола\n").code, 137);

    // show says what was left and what the next command will do, and changes nothing.
    const Result shown = run({"show"});
    EXPECT_EQ(shown.code, 0) << shown.err.toStdString();
    EXPECT_TRUE(shown.out.contains(
        "\nDatabasePasswordPending: set (a change of DatabasePassword is under way or was "
        "stopped half way; the next set-up command, or the next start of fdlink or "
        "fdlink-query, finishes it: " +
        QString(GetParam().shown) + ")\n"))
        << shown.out.toStdString();
    EXPECT_TRUE(store->read(fd::kDatabasePasswordPending).has_value());

    const Result next = run({"passwd", "list"});
    ASSERT_EQ(next.code, 0) << next.err.toStdString();
    EXPECT_TRUE(next.out.startsWith("1\t")) << next.out.toStdString();
    EXPECT_EQ(next.err, APPSETUP_NAME ": A change of DatabasePassword was stopped half way: " +
                            QString(GetParam().said) + ".\n");
    const std::string now = GetParam().rekeyed ? "новая парола" : kDbPassword;
    EXPECT_EQ(store->read(fd::kDatabasePassword), std::optional<std::string>(now));
    EXPECT_EQ(store->read(fd::kDatabasePasswordPending), std::nullopt);
    fd::sql::Database db(database().toStdU16String(), now, fd::sql::OpenMode::ExistingOnly);
    EXPECT_EQ(fd::listPasswords(db).size(), 1u);
    EXPECT_EQ(run({"passwd", "list"}).err, "") << "done once";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AppsetupRekeyStopped,
    testing::Values(
        StoppedRekey{"BeforeTheRekey", "pending", false,
                     "the database had not been re-keyed yet and opens with the stored "
                     "DatabasePassword, which stays",
                     "the database opens with the stored DatabasePassword, which will stay"},
        StoppedRekey{"AfterTheRekey", "rekey", true,
                     "the database had been re-keyed with the new DatabasePassword, which is now "
                     "stored",
                     "the database opens with the new one, which will be stored as "
                     "DatabasePassword"},
        StoppedRekey{"AfterTheStore", "stored", true,
                     "the new DatabasePassword had been stored already",
                     "the database opens with the stored DatabasePassword, which will stay"}),
    [](const testing::TestParamInfo<StoppedRekey>& info) { return info.param.name; });

#ifndef _WIN32
// On Windows the console is driven from the Linux side, by tests/windows/console_test.py.

// --- on a terminal ---

/// appsetup on a pseudo-terminal: what it wrote there, and how it ended.
class Terminal {
public:
    // Starts appsetup with a pseudo-terminal as its input, output and errors, so that it asks for
    // secrets as it would a person. Arguments and environment are prepared before the fork, so the
    // child has nothing left to do but execve.
    Terminal(const QStringList& args, const QString& configHome) {
        std::vector<std::string> argv{"appsetup"};
        for (const QString& a : args) {
            argv.push_back(a.toStdString());
        }
        std::vector<std::string> env{"XDG_CONFIG_HOME=" + configHome.toStdString()};
        // The inherited XDG_CONFIG_HOME is left out, as a second entry of the same name would
        // leave it open which of them the program reads.
        for (char** e = environ; *e != nullptr; ++e) {
            if (std::string(*e).rfind("XDG_CONFIG_HOME=", 0) != 0) {
                env.emplace_back(*e);
            }
        }
        // These arrays point into the strings of argv and env and must end in a null pointer for
        // execve. The two vectors may not change from here on, since growing them could move the
        // strings.
        std::vector<char*> argp, envp;
        for (auto& a : argv) {
            argp.push_back(a.data());
        }
        argp.push_back(nullptr);
        for (auto& e : env) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);

        // forkpty returns twice: 0 in the child, and the child's process number in the parent,
        // where master_ is the end that reads and writes the terminal.
        pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            execve(APPSETUP_PATH, argp.data(), envp.data());
            // Reached when execve failed. _exit ends the child at once; returning would run the
            // rest of the tests a second time in the copy of this process.
            _exit(127);
        }
    }
    // Covers a test that gave up before finish(): the program may still be waiting for input, so
    // it is killed, and waitpid keeps it from staying behind as a zombie. After finish() pid_ is
    // -1 and there is nothing to end.
    ~Terminal() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) {
            close(master_);
        }
    }

    bool started() const { return pid_ > 0; }

    /// Reads until the output holds text (or the program ends, or 30 s pass).
    bool waitFor(const std::string& text) {
        // The whole output since the start is searched, so a text that has already appeared is
        // found at once. Callers must wait for texts that are new, as "DatabasePassword (again): "
        // is after "DatabasePassword: ".
        while (output.find(text) == std::string::npos) {
            if (!readSome()) {
                return false;
            }
        }
        return true;
    }
    void type(const std::string& line) {
        // The line must bring its own "\n", which is what Enter sends; without it the program goes
        // on waiting.
        ASSERT_EQ(write(master_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }

    /// Reads to the end and returns the exit status.
    int finish() {
        // The output is drained first: a program that still has text to write could otherwise
        // block on a full terminal and not get to its end.
        while (readSome()) {
        }
        int status = 0;
        waitpid(pid_, &status, 0);
        // Marks the process as collected, so the destructor does not signal a number that the
        // system may have given to another process.
        pid_ = -1;
        // A program ended by a signal has no exit status; -1 matches none of the codes that the
        // tests expect.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string output;

private:
    bool readSome() {
        pollfd p{master_, POLLIN, 0};
        // The 30 seconds apply to each wait for output, not to the whole dialogue.
        if (poll(&p, 1, 30000) <= 0) {
            return false;
        }
        char buffer[512];
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0) {
            return false; // EIO once the program has ended
        }
        output.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    // -1 stands for no child: not started, or already collected by finish().
    pid_t pid_ = -1;
    int master_ = -1;
};

// Plays a person at a terminal through a whole init, answering each of the four prompts.
TEST_F(AppsetupTest, OnATerminalEachSecretIsAskedTwiceWithoutEcho) {
    Terminal terminal({"init", "--database", database(), "--monitor-url", kUrl}, config());
    ASSERT_TRUE(terminal.started());
    // Each answer waits for its prompt. Text sent earlier could arrive while the terminal still
    // echoes, and the secret would then appear in the output without the program being at fault.
    ASSERT_TRUE(terminal.waitFor("DatabasePassword: ")) << terminal.output;
    terminal.type(std::string(kDbPassword) + "\n");
    ASSERT_TRUE(terminal.waitFor("DatabasePassword (again): ")) << terminal.output;
    terminal.type(std::string(kDbPassword) + "\n");
    ASSERT_TRUE(terminal.waitFor("ServiceAccessCode: ")) << terminal.output;
    terminal.type(std::string(kAccessCode) + "\n");
    ASSERT_TRUE(terminal.waitFor("ServiceAccessCode (again): ")) << terminal.output;
    terminal.type(std::string(kAccessCode) + "\n");
    EXPECT_EQ(terminal.finish(), 0) << terminal.output;

    // Whatever a terminal echoes comes back on the master side and so into output; a secret found
    // there means that echo was on while it was typed.
    EXPECT_EQ(terminal.output.find(kDbPassword), std::string::npos) << terminal.output;
    EXPECT_EQ(terminal.output.find(kAccessCode), std::string::npos) << terminal.output;
    EXPECT_EQ(store->read(fd::kDatabasePassword), std::optional<std::string>(kDbPassword));
    EXPECT_EQ(store->read(fd::kServiceAccessCode), std::optional<std::string>(kAccessCode));
}

// The first secret is entered differently the second time. The run must end there with 1, without
// asking for ServiceAccessCode, and leave nothing behind.
TEST_F(AppsetupTest, OnATerminalTwoDifferentEntriesAreRefused) {
    Terminal terminal({"init", "--database", database(), "--monitor-url", kUrl}, config());
    ASSERT_TRUE(terminal.started());
    ASSERT_TRUE(terminal.waitFor("DatabasePassword: ")) << terminal.output;
    terminal.type("one\n");
    ASSERT_TRUE(terminal.waitFor("(again): ")) << terminal.output;
    terminal.type("two\n");
    EXPECT_EQ(terminal.finish(), 1);
    EXPECT_NE(terminal.output.find("the two entries of DatabasePassword differ"), std::string::npos)
        << terminal.output;
    expectNothingWritten();
}

// --- the credential store fails ---

/// How the store fails: its bus leads nowhere (reads fail too), or it is a keyring whose
/// collection is locked (reads answer "no such entry", writes are refused).
enum class StoreFault { Unreachable, Locked };

// A kind of failure, on a fresh PC or over a deployment. The two differ in what "as it was" means:
// no files at all, or the old ones unchanged.
struct BrokenStore {
    const char* name;
    StoreFault fault;
    bool deployedBefore; // a finished init, a login password and the files it left
    friend void PrintTo(const BrokenStore& c, std::ostream* os) { *os << c.name; }
};

class AppsetupBrokenStore : public AppsetupTest, public testing::WithParamInterface<BrokenStore> {
public:
    /// init with another URL, on the broken store.
    Result initOnBrokenStore(const QByteArray& input) const {
        QProcessEnvironment env = settingsEnvironment();
        const QStringList init{"init",          "--database", database(),
                               "--monitor-url", kOtherUrl,    "--stdin"};
        if (GetParam().fault == StoreFault::Unreachable) {
            // No bus listens at this path, so connecting fails. The change is made in the child's
            // environment alone, and the store object of this test keeps its working keyring.
            env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir.filePath("no-bus"));
            env.remove("DISPLAY");
            return runProgram(APPSETUP_PATH, init, env, input);
        }
        // A keyring of its own, locked before appsetup starts.
        const QString lockThenRun =
            "dbus-send --session --print-reply --dest=org.freedesktop.secrets "
            "/org/freedesktop/secrets org.freedesktop.Secret.Service.Lock "
            "array:objpath:/org/freedesktop/secrets/aliases/default >/dev/null && exec \"$@\"";
        // bash -c takes "locked" as $0, so "$@" begins with APPSETUP_PATH and its arguments. The
        // && starts the tool only after the lock call succeeded, and exec puts it in the shell's
        // place, so its exit code is the one returned.
        return runProgram(
            "bash",
            QStringList{WITH_KEYRING_PATH, "bash", "-c", lockThenRun, "locked", APPSETUP_PATH} +
                init,
            env, input);
    }

    static QByteArray contents(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Differs from kUrl, so a settings file that had been written and not put back would be seen.
    static constexpr char kOtherUrl[] = "https://other.example/";
};

// Storing the secrets is a late step of init, after the database and the settings. Its failure
// must therefore undo both, and a later init on a working store must succeed as if the failed one
// had not been.
TEST_P(AppsetupBrokenStore, InitLeavesEverythingAsItWasAndSaysWhatToDo) {
    QByteArray databaseBefore, settingsBefore;
    if (GetParam().deployedBefore) {
        ASSERT_EQ(initDefault().code, 0);
        ASSERT_EQ(run({"passwd", "add", "--stdin"}, "login\n").code, 0);
        databaseBefore = contents(database());
        settingsBefore = contents(fd::settingsFilePath());
    }
    // With the deployment's password, so that its database opens and init goes on to write.
    const QByteArray password = GetParam().deployedBefore ? kDbPassword : "first password";
    const Result failed = initOnBrokenStore(password + "\nnew code\n");
    EXPECT_EQ(failed.code, 1);
    EXPECT_TRUE(failed.err.startsWith(APPSETUP_NAME ": The credential store is unavailable"))
        << failed.err.toStdString();
    EXPECT_TRUE(failed.err.contains("nothing was changed")) << failed.err.toStdString();
    EXPECT_TRUE(failed.err.contains("then run " APPSETUP_NAME " init again"))
        << failed.err.toStdString();
    // One line with the cause, the assurance and the next step, as for the other refusals with
    // exit code 1.
    EXPECT_EQ(failed.err.count('\n'), 1) << failed.err.toStdString();
    EXPECT_TRUE(failed.out.isEmpty()) << failed.out.toStdString();
    expectNoSecret(failed.err);

    if (GetParam().deployedBefore) {
        EXPECT_EQ(contents(database()), databaseBefore) << "an existing database is kept";
        EXPECT_EQ(contents(fd::settingsFilePath()), settingsBefore) << "written back as it was";
        // Read from the fixture's own keyring: the failed run had brought "new code", which must
        // not have arrived there.
        EXPECT_EQ(store->read(fd::kServiceAccessCode), std::optional<std::string>(kAccessCode));
    } else {
        expectNothingWritten();
        // The data folder was made by SetUp and stays, but the settings folder was made by init
        // itself and has to go again.
        EXPECT_FALSE(QFileInfo::exists(config())) << "nor the folders made for the settings";
    }

    // The store works again: init goes through, a new deployment with another password.
    const QByteArray next = GetParam().deployedBefore ? kDbPassword : "another password";
    const Result redone =
        run({"init", "--database", database(), "--monitor-url", kOtherUrl, "--stdin"},
            next + "\nnew code\n");
    ASSERT_EQ(redone.code, 0) << redone.err.toStdString();
    EXPECT_EQ(fd::peekFileSettings().MonitorServerUrl, kOtherUrl);
    EXPECT_EQ(store->read(fd::kDatabasePassword), std::optional<std::string>(next.toStdString()));
    EXPECT_EQ(store->read(fd::kServiceAccessCode), std::optional<std::string>("new code"));
    fd::sql::Database db(database().toStdString(), next.toStdString(),
                         fd::sql::OpenMode::ExistingOnly);
    EXPECT_TRUE(db.hasTable(fd::kPasswordsTable));
    EXPECT_EQ(fd::listPasswords(db).size(), GetParam().deployedBefore ? 1u : 0u);
}

// Each fault on both starting states. They differ in what the tool learns: an unreachable bus
// fails the reads already, while a locked keyring looks like an empty one until the first write.
INSTANTIATE_TEST_SUITE_P(
    Cases, AppsetupBrokenStore,
    testing::Values(BrokenStore{"UnreachableFresh", StoreFault::Unreachable, false},
                    BrokenStore{"UnreachableOverADeployment", StoreFault::Unreachable, true},
                    BrokenStore{"LockedFresh", StoreFault::Locked, false},
                    BrokenStore{"LockedOverADeployment", StoreFault::Locked, true}),
    [](const testing::TestParamInfo<BrokenStore>& info) { return info.param.name; });

// --- file modes ---

TEST_F(AppsetupTest, TheDatabaseItCreatesIsTheOwnersAloneWhateverTheUmask) {
    // A file created with the usual 0666 would end as 0644 under the first mask and as 0666 under
    // the second. 0600 under both shows that the mode is set by the tool and not left to the
    // umask.
    for (const mode_t mask : {mode_t{022}, mode_t{0}}) {
        SCOPED_TRACE(mask);
        // Removed so that init creates it anew in this round; an existing database would keep its
        // old mode.
        QFile::remove(database());
        const fdtest::Umask umask(mask);
        ASSERT_EQ(initDefault().code, 0);
        EXPECT_EQ(fdtest::modeOf(database()), 0600u);
    }
    // An existing database keeps the mode it has.
    ASSERT_TRUE(fdtest::setMode(database(), 0640));
    ASSERT_EQ(initDefault().code, 0);
    EXPECT_EQ(fdtest::modeOf(database()), 0640u);
}

// With a umask of 0 nothing is taken away from the modes a program asks for, so a folder or file
// made without care would be open to all users.
TEST_F(AppsetupTest, TheSettingsItMakesAreTheOwnersAloneWhateverTheUmask) {
    const fdtest::Umask umask(0);
    // Killed after its plan: the file of an unfinished setup is left to look at.
    QProcessEnvironment env = settingsEnvironment();
    env.insert("FDLINK_SETUP_STOP_AFTER", "plan");
    ASSERT_EQ(runProgram(APPSETUP_PATH,
                         {"init", "--database", database(), "--monitor-url", kUrl, "--stdin"}, env,
                         "first password\nfirst code\n")
                  .code,
              137);
    // The plan is looked at in between because the next init, having put things back, removes it.
    EXPECT_EQ(fdtest::modeOf(fd::setup::unfinishedSetupPath()), 0600u);
    ASSERT_EQ(initDefault().code, 0);
    // Both levels are checked, since init makes the settings folder and the one inside it.
    for (const QString& folder : {config(), config() + "/fdlink"}) {
        EXPECT_EQ(fdtest::modeOf(folder), 0700u) << folder.toStdString();
    }
    EXPECT_EQ(fdtest::modeOf(fd::settingsFilePath()), 0600u);
    // A command that changes the settings writes the file again, which could bring back the
    // default mode.
    ASSERT_EQ(run({"unattended", "off"}).code, 0);
    EXPECT_EQ(fdtest::modeOf(fd::settingsFilePath()), 0600u) << "written again";
}

// --- files that others may have put or changed ---

struct Foreign {
    const char* name;
    bool marker; // the file of an unfinished setup, else the settings file
    // Returns false when the state cannot be made on this system; the test is then skipped and not
    // failed.
    bool (*spoil)(const QString& path);
    const char* why;
    friend void PrintTo(const Foreign& c, std::ostream* os) { *os << c.name; }
};

bool writableByAll(const QString& path) {
    return fdtest::setMode(path, 0666);
}
bool writableByTheGroup(const QString& path) {
    return fdtest::setMode(path, 0660);
}
// Giving a file to another user takes root, so for other users this returns false before chown is
// tried.
bool anotherUsers(const QString& path) {
    return ::geteuid() == 0 && ::chown(QFile::encodeName(path).constData(), 65534, 65534) == 0;
}

class AppsetupForeignFile : public AppsetupTest, public testing::WithParamInterface<Foreign> {};

TEST_P(AppsetupForeignFile, IsRefusedSayingWhyAndNothingIsRemoved) {
    ASSERT_EQ(initDefault().code, 0);
    const QString precious = dir.filePath("data/precious.db");
    ASSERT_TRUE(fdtest::writeFile(precious, "the user's\n"));
    QString path = fd::settingsFilePath();
    if (GetParam().marker) {
        // A plan that names a file of the user's as the database its run had made, and as
        // the run would record it.
        fdtest::leaveUnfinishedInit(precious);
        path = fd::setup::unfinishedSetupPath();
    }
    if (!GetParam().spoil(path)) {
        GTEST_SKIP() << "cannot be made here (only root gives a file away)";
    }
    const QString said = path + " is not yours alone: " + GetParam().why;
    const Result shown = run({"show"});
    EXPECT_EQ(shown.code, 1) << shown.out.toStdString();
    EXPECT_TRUE(shown.err.contains(said)) << shown.err.toStdString();
    const Result redone = run({"init", "--database", precious, "--monitor-url", kUrl, "--stdin"},
                              QByteArray(kDbPassword) + "\n" + kAccessCode + "\n");
    EXPECT_EQ(redone.code, 1) << redone.out.toStdString();
    EXPECT_TRUE(redone.err.contains(said)) << redone.err.toStdString();
    EXPECT_EQ(redone.err.count('\n'), 1) << redone.err.toStdString();
    EXPECT_EQ(fdtest::contents(precious), "the user's\n");
}

// The first row holds the advice as well and stops after "chmod go-w ", before the path, which is
// different for each run. The rows with another user need root.
INSTANTIATE_TEST_SUITE_P(
    Cases, AppsetupForeignFile,
    testing::Values(
        Foreign{"SettingsWritableByAll", false, writableByAll,
                "other users may write to it (mode 0666); make it writable by you alone "
                "(chmod go-w "},
        Foreign{"SettingsWritableByTheGroup", false, writableByTheGroup,
                "other users may write to it (mode 0660)"},
        Foreign{"SettingsOfAnotherUser", false, anotherUsers,
                "it belongs to another user (uid 65534); it is not yours"},
        Foreign{"MarkerWritableByAll", true, writableByAll,
                "other users may write to it (mode 0666)"},
        Foreign{"MarkerOfAnotherUser", true, anotherUsers, "it belongs to another user"}),
    [](const testing::TestParamInfo<Foreign>& info) { return info.param.name; });

// --- a settings file that is a symbolic link ---

struct Command {
    const char* name;
    QStringList args; // DB stands for the test's database path
    friend void PrintTo(const Command& c, std::ostream* os) { *os << c.name; }
};

class AppsetupLinkedSettings : public AppsetupTest, public testing::WithParamInterface<Command> {};

TEST_P(AppsetupLinkedSettings, AreRefusedForTheLinkAndNeitherIsChanged) {
    ASSERT_EQ(initDefault().code, 0);
    const QString link = fd::settingsFilePath();
    const QString target = dir.filePath("elsewhere.ini");
    ASSERT_TRUE(QFile::rename(link, target));
    ASSERT_TRUE(QFile::link(target, link));
    const QByteArray before = fdtest::contents(target);

    QStringList args = GetParam().args;
    args.replaceInStrings("DB", database());
    const Result r = run(args, QByteArray(kDbPassword) + "\n" + kAccessCode + "\n");
    EXPECT_EQ(r.code, 1) << r.out.toStdString();
    EXPECT_TRUE(r.err.startsWith(APPSETUP_NAME ": The settings file " + link +
                                 " is a symbolic link (to " + target +
                                 "), which is not changed through: put a copy of the file it "
                                 "points to in its place"))
        << r.err.toStdString();
    EXPECT_FALSE(r.err.contains("room")) << r.err.toStdString();
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(fdtest::contents(target), before);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, AppsetupLinkedSettings,
    testing::Values(Command{"Language", {"language", "en"}},
                    Command{"UnattendedOff", {"unattended", "off"}},
                    Command{"MonitorUrl", {"monitor-url", "https://other.example/"}},
                    Command{"Init",
                            {"init", "--database", "DB", "--monitor-url", kUrl, "--stdin"}}),
    [](const testing::TestParamInfo<Command>& info) { return info.param.name; });

// --- the settings folder on a full disk ---

struct FullDisk {
    const char* name;
    QStringList args; // run over a working setup; DB stands for its database
    QByteArray input;
    int freePages;      // 0: not even the lock of the setup fits; 1: the lock does
    const char* reason; // part of the message; none: the text of a full disk
    friend void PrintTo(const FullDisk& c, std::ostream* os) { *os << c.name; }
};

class AppsetupOnAFullDisk : public AppsetupTest, public testing::WithParamInterface<FullDisk> {};

// Runs over a finished deployment, since the point is that a failed write leaves the old settings
// file whole and not cut short or empty.
TEST_P(AppsetupOnAFullDisk, LeavesTheSettingsAsTheyWereAndSaysSo) {
    if (!fdtest::canFillADisk()) {
        GTEST_SKIP() << "a full disk of its own needs root and unshare";
    }
    ASSERT_EQ(initDefault().code, 0);
    const QByteArray before = fdtest::contents(fd::settingsFilePath());
    // The folder in which the settings are found after the run, since the full disk itself is a
    // separate one made for it.
    const QString after = dir.filePath("after");
    QStringList args = GetParam().args;
    args.replaceInStrings("DB", database());
    const Result r = fdtest::runOnAFullDisk(QFileInfo(fd::settingsFilePath()).absolutePath(), after,
                                            GetParam().freePages, APPSETUP_PATH, args,
                                            settingsEnvironment(), GetParam().input);
    // 125 is the helper's own failure and is told apart here, so that a disk that could not be
    // made is not taken for a wrong answer of the tool.
    ASSERT_NE(r.code, 125) << "no full disk was made: " << r.err.toStdString();
    EXPECT_EQ(r.code, 1) << r.out.toStdString();
    // Read here, in the locale the program runs in.
    const QString reason = QString::fromLocal8Bit(
        GetParam().reason != nullptr ? GetParam().reason : "there is no room left on the disk");
    EXPECT_TRUE(r.err.contains(reason)) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("nothing was changed")) << r.err.toStdString();
    EXPECT_EQ(fdtest::contents(after + "/app.ini"), before);
    // Hidden files are listed too, so the lock, the plan or a half-written temporary copy would be
    // seen beside app.ini.
    EXPECT_EQ(QDir(after).entryList(QDir::Files | QDir::Hidden), QStringList{"app.ini"})
        << "a file was left beside it";
    // For the InitAgain row: it brought "new code", which must not be stored when the settings
    // could not be written.
    EXPECT_EQ(store->read(fd::kServiceAccessCode), std::optional<std::string>(kAccessCode));
}

// InitAgain gives the deployment's own DatabasePassword, so that it gets past the database and
// fails on the full disk. The null reason in the last two rows selects the text for a full disk.
INSTANTIATE_TEST_SUITE_P(
    Cases, AppsetupOnAFullDisk,
    testing::Values(
        FullDisk{"MonitorUrlWithNoRoomForTheLock",
                 {"monitor-url", "https://other.example/"},
                 {},
                 0,
                 "Cannot take the lock of the setup"},
        FullDisk{"MonitorUrl", {"monitor-url", "https://other.example/"}, {}, 1, nullptr},
        FullDisk{"InitAgain",
                 {"init", "--database", "DB", "--monitor-url", "https://other.example/", "--stdin"},
                 "db-pass-7731\nnew code\n",
                 1,
                 nullptr}),
    [](const testing::TestParamInfo<FullDisk>& info) { return info.param.name; });

#endif

} // namespace
