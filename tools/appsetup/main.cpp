// appsetup: prepares what app needs on this machine for this user: the settings file, the
// two secrets in the credential store, the encrypted database and its login passwords.

#include "appsetup/init_undo.h"
#include "cli/command_line.h"
#include "cli/secret_input.h"
#include "core/error.h"
#include "store/credentials.h"
#include "store/passwords.h"
#include "store/settings.h"
#include "store/sqlcipher_db.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <charconv>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using fd::cli::Refused;
using fd::cli::SecretInput;

constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

constexpr std::string_view kUsageText =
    R"(Usage: {prog} init --database PATH --monitor-url URL [--stdin]
  or:  {prog} passwd add [--stdin]
  or:  {prog} passwd list
  or:  {prog} passwd remove ID
  or:  {prog} show
  or:  {prog} unattended on [--stdin] | off
  or:  {prog} --help | --version

Prepares the settings, the credentials and the database of the operator program for the
current user.

  init           writes DatabasePath and MonitorServerUrl to the settings file, asks for
                 DatabasePassword and ServiceAccessCode and keeps them in the system
                 credential store, and creates the database keyed with DatabasePassword,
                 with the table of login passwords. An existing database must open with
                 the password given, or nothing is changed. URL must be http or https.
  passwd add     asks for a login password and stores its hash.
  passwd list    the login passwords' ids and creation times.
  passwd remove  deletes the login password with that id.
  show           the settings; each secret as "set" or "not set".
  unattended on  asks for a login password, then lets fdlink-query status --unattended
                 run without one (a scheduled run for monitoring): status only, no
                 secret read. The switch is UnattendedStatus in the settings file.
  unattended off withdraws that.

Secrets are asked on the terminal, without echo and twice. With --stdin they are read as
lines from standard input instead, once each and in the order asked (init:
DatabasePassword, then ServiceAccessCode). A secret is never taken as an argument.

Exit status: 0 done, 1 refused or failed (the reason on standard error), 2 usage.
)";

/// The name this program was started by, for its messages.
std::string& program() {
    static std::string name = "appsetup";
    return name;
}

/// A command line that does not fit the usage; what() says how.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string text(const QString& value) {
    return value.toStdString();
}

/// The reason as one line: a library's message may hold line breaks.
std::string oneLine(std::string reason) {
    for (char& c : reason) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    return reason;
}

/// The command's arguments after its name: --stdin and the named options it accepts.
struct Arguments {
    bool fromStdin = false;
    std::optional<QString> database;
    std::optional<QString> monitorUrl;
    std::vector<QString> positional;
};

Arguments parse(const QStringList& args, qsizetype from, bool allowStdin, bool allowInitOptions) {
    Arguments parsed;
    for (qsizetype i = from; i < args.size(); ++i) {
        const QString& arg = args[i];
        auto value = [&](std::optional<QString>& slot) {
            if (slot) {
                throw UsageError{text(arg) + " given twice"};
            }
            if (i + 1 >= args.size()) {
                throw UsageError{text(arg) + " needs a value"};
            }
            slot = args[++i];
        };
        if (allowStdin && arg == QLatin1String("--stdin")) {
            parsed.fromStdin = true;
        } else if (allowInitOptions && arg == QLatin1String("--database")) {
            value(parsed.database);
        } else if (allowInitOptions && arg == QLatin1String("--monitor-url")) {
            value(parsed.monitorUrl);
        } else if (arg.startsWith(QLatin1Char('-')) && arg.size() > 1) {
            throw UsageError{"unknown option " + text(arg)};
        } else {
            parsed.positional.push_back(arg);
        }
    }
    return parsed;
}

void noPositional(const Arguments& args) {
    if (!args.positional.empty()) {
        throw UsageError{"unexpected argument " + text(args.positional.front())};
    }
}

fd::CredentialStore store() {
    return fd::CredentialStore(fd::settingsFilePath());
}

/// The database of the settings file, opened with the stored password.
fd::sql::Database openDatabase() {
    const fd::FileSettings file = fd::peekFileSettings();
    if (file.DatabasePath.isEmpty()) {
        throw Refused{"DatabasePath is not set in " + text(fd::settingsFilePath()) +
                      ": run {prog} init first"};
    }
    const fd::Secret password = store().read(fd::kDatabasePassword).value_or(fd::Secret());
    if (password.empty()) {
        throw Refused{"DatabasePassword is not in the credential store (or the store is "
                      "locked): run {prog} init first"};
    }
    return fd::sql::Database(std::filesystem::path(file.DatabasePath.toStdU16String()),
                             password.view(), fd::sql::OpenMode::ExistingOnly);
}

// What to do after init failed at a step.
constexpr const char* kStoreNext =
    "unlock the credential store (or log in to a desktop session that has one), then run "
    "{prog} init again";
constexpr const char* kDatabaseNext =
    "check that the database's folder is writable and has room, then run {prog} init again";
constexpr const char* kSettingsNext =
    "check that the settings folder is writable and has room, then run {prog} init again";

int init(const Arguments& args) {
    noPositional(args);
    if (!args.database || args.database->isEmpty()) {
        throw UsageError{"init needs --database PATH"};
    }
    if (!args.monitorUrl || args.monitorUrl->isEmpty()) {
        throw UsageError{"init needs --monitor-url URL"};
    }

    const QUrl url(*args.monitorUrl, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        url.host().isEmpty()) {
        throw Refused{"the monitor URL must be an http or https URL: " + text(*args.monitorUrl)};
    }

    // Every step is checked before any is taken: the folders and files are writable and the
    // credential store answers.
    const QFileInfo database(*args.database);
    const QString databasePath = database.absoluteFilePath();
    const QFileInfo folder(database.absolutePath());
    if (!folder.isDir()) {
        throw Refused{"the folder of " + text(databasePath) + " does not exist"};
    }
    if (database.exists() && !database.isFile()) {
        throw Refused{text(databasePath) + " is not a file"};
    }
    const bool databaseExisted = database.exists();
    if (databaseExisted ? !database.isReadable() || !database.isWritable() : !folder.isWritable()) {
        throw Refused{
            (databaseExisted ? text(databasePath) : "the folder of " + text(databasePath)) +
            " is not writable: make it writable or choose another --database, then "
            "run {prog} init again"};
    }
    const QString settingsPath = fd::settingsFilePath();
    appsetup::SettingsBefore settingsBefore = appsetup::checkSettingsFile(settingsPath);

    // Reach the store before asking anything: an unreachable one refuses here. What it holds
    // is what a failed run puts back.
    fd::CredentialStore secrets = store();
    std::optional<fd::Secret> passwordBefore;
    std::optional<fd::Secret> codeBefore;
    try {
        passwordBefore = secrets.read(fd::kDatabasePassword);
        codeBefore = secrets.read(fd::kServiceAccessCode);
    } catch (const std::exception& error) {
        throw Refused{std::string(error.what()) + "; nothing was changed: " + kStoreNext};
    }

    SecretInput input(args.fromStdin);
    const fd::Secret password = input.ask(fd::kDatabasePassword);
    const fd::Secret code = input.ask(fd::kServiceAccessCode);

    const std::filesystem::path file(databasePath.toStdU16String());
    std::optional<fd::sql::Database> db;
    if (databaseExisted) {
        try {
            db.emplace(file, password.view(), fd::sql::OpenMode::ExistingOnly);
        } catch (const fd::Error& error) {
            throw Refused{"the existing database does not open with this DatabasePassword, "
                          "nothing changed (" +
                          std::string(error.what()) +
                          "): give the DatabasePassword it was made with, or move " +
                          text(databasePath) + " away to make a new one"};
        }
    }

    // The changes, each recorded so that a failure of a later one puts it back.
    appsetup::InitUndo undo(secrets);
    const auto step = [&](const char* next, const auto& action) {
        try {
            action();
        } catch (const std::exception& error) {
            db.reset(); // rolls an open transaction back, and lets the file be removed
            const std::vector<std::string> left = undo.undo();
            std::string reason = std::string(error.what()) + "; ";
            if (left.empty()) {
                reason += "nothing was changed";
            } else {
                reason += "could not put back";
                for (std::size_t i = 0; i < left.size(); ++i) {
                    reason += (i == 0 ? " " : ", ") + left[i];
                }
            }
            throw Refused{reason + ": " + next};
        }
    };
    step(kDatabaseNext, [&] {
        if (databaseExisted) {
            // Its table of login passwords, when missing, is kept only if every step succeeds.
            db->exec("BEGIN IMMEDIATE");
        } else {
            db.emplace(file, password.view(), fd::sql::OpenMode::CreateNew);
            undo.databaseCreated(databasePath);
        }
        fd::createPasswordsTable(*db);
    });
    step(kSettingsNext, [&] {
        undo.settingsWriting(settingsPath, std::move(settingsBefore));
        fd::writeFileSettings(fd::FileSettings{databasePath, *args.monitorUrl});
    });
    step(kStoreNext, [&] {
        secrets.write(fd::kDatabasePassword, password.view());
        undo.secretWritten(fd::kDatabasePassword, std::move(passwordBefore));
        secrets.write(fd::kServiceAccessCode, code.view());
        undo.secretWritten(fd::kServiceAccessCode, std::move(codeBefore));
    });
    if (databaseExisted) {
        step(kDatabaseNext, [&] { db->exec("COMMIT"); });
    }

    std::cout << "settings written to " << text(fd::settingsFilePath()) << "\n"
              << "database ready: " << text(databasePath) << "\n";
    return kDone;
}

int passwdAdd(const Arguments& args) {
    noPositional(args);
    fd::sql::Database db = openDatabase();
    const fd::Secret password = SecretInput(args.fromStdin).ask("login password");
    fd::createPasswordsTable(db);
    const std::int64_t id = fd::addPassword(db, password.view());
    std::cout << "added login password " << id << "\n";
    return kDone;
}

int passwdList(const Arguments& args) {
    noPositional(args);
    fd::sql::Database db = openDatabase();
    if (!db.hasTable(fd::kPasswordsTable)) {
        return kDone;
    }
    for (const fd::PasswordRow& row : fd::listPasswords(db)) {
        std::cout << row.id << "\t" << row.created << "\n";
    }
    return kDone;
}

int passwdRemove(const Arguments& args) {
    if (args.positional.size() != 1) {
        throw UsageError{"passwd remove needs one ID"};
    }
    const std::string given = text(args.positional.front());
    std::int64_t id = 0;
    const auto [end, error] = std::from_chars(given.data(), given.data() + given.size(), id);
    if (error != std::errc() || end != given.data() + given.size() || id <= 0) {
        throw UsageError{"not an ID: " + given};
    }
    fd::sql::Database db = openDatabase();
    if (!db.hasTable(fd::kPasswordsTable) || !fd::removePassword(db, id)) {
        throw Refused{"there is no login password " + given};
    }
    std::cout << "removed login password " << id << "\n";
    return kDone;
}

int show(const Arguments& args) {
    noPositional(args);
    const QString path = fd::settingsFilePath();
    const fd::FileSettings file = fd::peekFileSettings();
    auto value = [](const QString& v) { return v.isEmpty() ? std::string("not set") : text(v); };
    std::cout << "settings file: " << text(path)
              << (QFileInfo::exists(path) ? "" : " (does not exist)") << "\n"
              << "DatabasePath: " << value(file.DatabasePath) << "\n"
              << "MonitorServerUrl: " << value(file.MonitorServerUrl) << "\n"
              << "UnattendedStatus: " << (fd::unattendedStatusAllowed() ? "on" : "off") << "\n"
              << std::flush;
    const fd::CredentialStore secrets = store();
    for (std::string_view name : {fd::kDatabasePassword, fd::kServiceAccessCode}) {
        const fd::Secret secret = secrets.read(name).value_or(fd::Secret());
        std::cout << name << ": " << (secret.empty() ? "not set" : "set") << "\n";
    }
    return kDone;
}

/// unattended on: after a login password check, fdlink-query may query the status without
/// one. unattended off withdraws that; taking a permission back needs no password.
int unattended(const QString& setting, const QStringList& args) {
    if (setting == QLatin1String("off")) {
        noPositional(parse(args, 3, false, false));
        fd::allowUnattendedStatus(false);
        std::cout << "unattended status runs are off\n";
        return kDone;
    }
    if (setting != QLatin1String("on")) {
        throw UsageError{"unattended needs on or off"};
    }
    const Arguments parsed = parse(args, 3, true, false);
    noPositional(parsed);
    fd::sql::Database db = openDatabase();
    const fd::Secret password =
        SecretInput(parsed.fromStdin, SecretInput::Entry::Once).ask("login password");
    if (!fd::matchesStoredPassword(db, password.view())) {
        throw Refused{"wrong login password; unattended status runs stay off"};
    }
    fd::allowUnattendedStatus(true);
    std::cout << "unattended status runs are on: fdlink-query status --unattended PORT...\n";
    return kDone;
}

int run(const QStringList& args) {
    if (args.size() < 2) {
        throw UsageError{"no command"};
    }
    const QString command = args[1];
    if (command == QLatin1String("--help") || command == QLatin1String("-h") ||
        command == QLatin1String("help")) {
        std::cout << fd::cli::named(kUsageText, program());
        return kDone;
    }
    if (command == QLatin1String("--version")) {
        std::cout << fd::cli::versionText(program());
        return kDone;
    }
    if (command == QLatin1String("init")) {
        return init(parse(args, 2, true, true));
    }
    if (command == QLatin1String("show")) {
        return show(parse(args, 2, false, false));
    }
    if (command == QLatin1String("unattended")) {
        return unattended(args.size() > 2 ? args[2] : QString(), args);
    }
    if (command == QLatin1String("passwd")) {
        const QString sub = args.size() > 2 ? args[2] : QString();
        if (sub == QLatin1String("add")) {
            return passwdAdd(parse(args, 3, true, false));
        }
        if (sub == QLatin1String("list")) {
            return passwdList(parse(args, 3, false, false));
        }
        if (sub == QLatin1String("remove")) {
            return passwdRemove(parse(args, 3, false, false));
        }
        throw UsageError{sub.isEmpty() ? "passwd needs add, list or remove"
                                       : "unknown passwd command " + text(sub)};
    }
    throw UsageError{"unknown command " + text(command)};
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("appsetup"));
    program() = fd::cli::programName(argc > 0 ? argv[0] : nullptr, "appsetup");
    const fd::cli::Utf8Console console;
    try {
        return run(QCoreApplication::arguments());
    } catch (const UsageError& error) {
        std::cerr << fd::cli::usageErrorText(program(), error.what());
        return kUsage;
    } catch (const Refused& refused) {
        std::cerr << program() << ": " << oneLine(fd::cli::named(refused.what(), program()))
                  << "\n";
        return kFailed;
    } catch (const std::exception& error) {
        std::cerr << program() << ": " << oneLine(error.what()) << "\n";
        return kFailed;
    }
}
