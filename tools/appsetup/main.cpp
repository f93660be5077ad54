// appsetup: prepares what app needs on this machine for this user: the settings file, the
// two secrets in the credential store, the encrypted database and its login passwords, and
// changes them later. The steps are fd::setup's, which the setup window shares; here are
// only the command line and the console.

#include "appsetup/remote_write.h"
#include "appsetup/usage.h"
#include "cli/command_line.h"
#include "cli/secret_input.h"
#include "core/error.h"
#include "platform/process_guard.h"
#include "platform/qt_text.h"
#include "setup/changes.h"
#include "setup/init.h"
#include "setup/interrupted_rekey.h"
#include "setup/refused.h"
#include "setup/secret_store.h"
#include "setup/setup_lock.h"
#include "setup/unfinished.h"
#include "store/credentials.h"
#include "store/language.h"
#include "store/settings.h"
#include "store/sqlcipher_db.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <charconv>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using fd::text;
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
  or:  {prog} rekey [--stdin]
  or:  {prog} access-code [--stdin]
  or:  {prog} monitor-url URL
  or:  {prog} show
  or:  {prog} unattended on [--stdin] | off
  or:  {prog} language {lang-codes}
  or:  {prog} remote-write URL [--shop NAME] [--user NAME] [--header NAME=VALUE]...
                  [--secret-header NAME]... [--ca FILE] [--stdin] | off
  or:  {prog} --help | --version

Prepares the settings, the credentials and the database of the operator program for the
current user, and changes them later. The operator program's setup window (fdlink, and
fdlink --setup) does the same from a window.

  init           writes DatabasePath and MonitorServerUrl to the settings file, asks for
                 DatabasePassword and ServiceAccessCode and keeps them in the system
                 credential store, and creates the database keyed with DatabasePassword,
                 with the table of login passwords. An existing database must open with
                 the password given, or nothing is changed. URL must be http or https.
                 All or nothing: a step that fails puts back what init changed. An init
                 that was killed half way is found by the next one, which puts back what
                 it had changed and says so.
  passwd add     asks for a login password and stores its hash.
  passwd list    the login passwords' ids and creation times.
  passwd remove  deletes the login password with that id; the last one stays.
  rekey          asks for a new DatabasePassword, re-keys the database with it and stores
                 it; when storing fails, the database is re-keyed back. A rekey that was
                 stopped half way (killed, the power cut) is finished or undone by the
                 next set-up command, fdlink or fdlink-query, which say what they did.
  access-code    asks for a new ServiceAccessCode and stores it.
  monitor-url    sets MonitorServerUrl to URL (http or https).
  show           the settings; each secret as "set" or "not set"; a rekey that is
                 under way or was stopped half way, and what the next set-up command
                 will do with it.
  unattended on  asks for a login password, then lets fdlink-query status --unattended
                 run without one (a scheduled run for monitoring): status only, no
                 secret read. The switch is UnattendedStatus in the settings file.
  unattended off withdraws that. Only UnattendedStatus=true is on: false, none or
                 any other value is off, and show says when a value is not understood.
  language       the language of the windows of fdlink and fdlink-crccalc from their
                 next start: {lang-names}; without it, Bulgarian,
                 whatever the system's language. It is Language in the settings file,
                 and needs no setup before it. Their --lang option sets it for one run.
  remote-write   sets where fdlink-query status --remote-write pushes the samples: URL
                 of a remote-write receiver (https; plain http only to this PC; no user
                 or password in it), the shop's name, its instance label (--shop,
                 default the host name), the user of basic authentication (--user, no
                 ':'; without it the credential is a bearer token), headers such as a
                 tenant id (--header, repeatable; not the push's own, nor HTTP's framing
                 and connection headers), headers whose value is secret (--secret-header
                 NAME, repeatable: the value is asked after the password), and a private
                 CA's certificates (--ca FILE, PEM, yours or root's, writable by no one
                 else, at most 1 MiB), which alone are then trusted. Asks for the
                 password or token and keeps it, with the secret headers' values and the
                 receiver they are for, in remote-write.secret beside the settings file,
                 readable by you alone, where an unattended run reads it; a run sends
                 them to that receiver alone. remote-write off stops the push and removes
                 that file. The spool of requests not yet sent is kept.

One set-up at a time: the commands that change anything, and the setup window, hold the
lock of the setup (setup.lock in the settings folder). Another one waits 3 seconds, then
stops with nothing changed, saying which program holds it. The settings folder is made
readable by its owner alone, the settings file written whole for its owner alone; a
settings file or a file of an unfinished setup that another user owns or may write to is
refused, saying so.

Secrets are asked on the terminal, without echo and twice. With --stdin they are read as
lines from standard input instead, once each and in the order asked (init:
DatabasePassword, then ServiceAccessCode; remote-write: the password or token, then each
--secret-header's value in the order given). A secret is never taken as an argument. A
secret may have at most 2560 bytes (of UTF-8), the most the Windows Credential Manager
keeps; a longer one is refused.

Exit status: 0 done, 1 refused or failed (the reason on standard error), 2 usage.
)";

/// The name this program was started by, for its messages.
std::string& program() {
    static std::string name = "appsetup";
    return name;
}

using appsetup::UsageError;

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

/// How the messages of a command end that say to try again.
std::string again(const char* command) {
    return std::string("run {prog} ") + command + " again";
}

/// Finishes a change of DatabasePassword that was stopped half way, and says what it did.
void finishInterruptedRekey(const QString& database, const char* command) {
    fd::setup::SystemSecrets secrets;
    if (const auto done = fd::setup::finishInterruptedRekey(secrets, database, again(command))) {
        std::cerr << program() << ": " << *done << std::endl;
    }
}

/// The database of the settings file, opened with the stored password.
fd::sql::Database openDatabase(const char* command) {
    fd::setup::refuseWhileUnfinished("run {prog} init again to finish it");
    const fd::FileSettings file = fd::peekFileSettings();
    if (file.DatabasePath.isEmpty()) {
        throw Refused{"DatabasePath is not set in " + text(fd::settingsFilePath()) +
                      ": run {prog} init first"};
    }
    finishInterruptedRekey(file.DatabasePath, command);
    const fd::Secret password = store().read(fd::kDatabasePassword).value_or(fd::Secret());
    if (password.empty()) {
        throw Refused{"DatabasePassword is not in the credential store (or the store is "
                      "locked): run {prog} init first"};
    }
    return fd::sql::Database(std::filesystem::path(file.DatabasePath.toStdU16String()),
                             password.view(), fd::sql::OpenMode::ExistingOnly);
}

int init(const Arguments& args) {
    noPositional(args);
    if (!args.database || args.database->isEmpty()) {
        throw UsageError{"init needs --database PATH"};
    }
    if (!args.monitorUrl || args.monitorUrl->isEmpty()) {
        throw UsageError{"init needs --monitor-url URL"};
    }
    // Held from the first look at the setup to the last change: another set-up meanwhile
    // would see this one half done.
    const fd::setup::SetupLock lock(again("init"));
    finishInterruptedRekey(fd::peekFileSettings().DatabasePath, "init");
    fd::setup::SystemSecrets secrets;
    const fd::setup::Context context{secrets, fd::setup::inPlace, again("init")};
    // Every step is checked before anything is asked.
    fd::setup::Init steps(
        {*args.database, *args.monitorUrl, false, QString::fromStdString(program() + " init")},
        context);
    SecretInput input(args.fromStdin);
    fd::Secret password = input.ask(fd::kDatabasePassword);
    fd::Secret code = input.ask(fd::kServiceAccessCode);
    const fd::setup::InitDone done =
        steps.run({std::move(password), std::move(code), std::nullopt});

    if (!done.found.empty()) {
        std::cout << done.found << "\n";
    }
    std::cout << "settings written to " << text(done.settingsFile) << "\n"
              << "database ready: " << text(done.database) << "\n";
    return kDone;
}

/// Makes one change to the working setup whose database db is, as the setup window makes
/// its changes.
fd::setup::Applied change(fd::sql::Database& db, fd::setup::Changes changes, const char* command) {
    fd::setup::SystemSecrets secrets;
    return fd::setup::applyChanges(db, std::move(changes),
                                   {secrets, fd::setup::inPlace, again(command)});
}

int passwdAdd(const Arguments& args) {
    noPositional(args);
    const fd::setup::SetupLock lock(again("passwd add"));
    // Opened before the question: a PC that is not set up refuses at once.
    fd::sql::Database db = openDatabase("passwd add");
    fd::setup::Changes changes;
    changes.addLogins.push_back(SecretInput(args.fromStdin).ask("login password"));
    const fd::setup::Applied applied = change(db, std::move(changes), "passwd add");
    std::cout << "added login password " << applied.addedLogins.at(0) << "\n";
    return kDone;
}

int passwdList(const Arguments& args) {
    noPositional(args);
    fd::sql::Database db = openDatabase("passwd list");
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
    const fd::setup::SetupLock lock(again("passwd remove"));
    fd::sql::Database db = openDatabase("passwd remove");
    fd::setup::Changes changes;
    changes.removeLogins.push_back(id);
    change(db, std::move(changes), "passwd remove");
    std::cout << "removed login password " << id << "\n";
    return kDone;
}

int rekey(const Arguments& args) {
    noPositional(args);
    const fd::setup::SetupLock lock(again("rekey"));
    fd::sql::Database db = openDatabase("rekey");
    fd::setup::Changes changes;
    changes.databasePassword = SecretInput(args.fromStdin).ask("new DatabasePassword");
    change(db, std::move(changes), "rekey");
    std::cout << "database re-keyed; the new DatabasePassword is stored\n";
    return kDone;
}

int accessCode(const Arguments& args) {
    noPositional(args);
    const fd::setup::SetupLock lock(again("access-code"));
    fd::sql::Database db = openDatabase("access-code");
    fd::setup::Changes changes;
    changes.accessCode = SecretInput(args.fromStdin).ask("new ServiceAccessCode");
    change(db, std::move(changes), "access-code");
    std::cout << "the new ServiceAccessCode is stored\n";
    return kDone;
}

int monitorUrl(const Arguments& args) {
    if (args.positional.size() != 1) {
        throw UsageError{"monitor-url needs one URL"};
    }
    const fd::setup::SetupLock lock(again("monitor-url"));
    fd::sql::Database db = openDatabase("monitor-url");
    fd::setup::Changes changes;
    changes.monitorUrl = args.positional.front();
    change(db, std::move(changes), "monitor-url");
    std::cout << "MonitorServerUrl set to " << text(args.positional.front()) << "\n";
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
              << "UnattendedStatus: " << fd::unattendedStatus().describe() << "\n"
              << "Language: " << fd::languageSetting().describe() << "\n";
    appsetup::showRemoteWrite(std::cout, program());
    std::cout << std::flush;
    const fd::CredentialStore secrets = store();
    for (std::string_view name : {fd::kDatabasePassword, fd::kServiceAccessCode}) {
        const fd::Secret secret = secrets.read(name).value_or(fd::Secret());
        std::cout << name << ": " << (secret.empty() ? "not set" : "set") << "\n";
    }
    if (const std::optional<fd::Secret> pending = secrets.read(fd::kDatabasePasswordPending)) {
        std::cout << fd::kDatabasePasswordPending << ": set ("
                  << fd::setup::pendingRekeyOutlook(secrets.read(fd::kDatabasePassword), *pending,
                                                    file.DatabasePath)
                  << ")\n";
    }
    if (const std::optional<fd::setup::InitPlan> plan = fd::setup::readUnfinishedSetup()) {
        std::cout << "found " << fd::setup::describeUnfinished(*plan)
                  << ": run init again to finish it\n";
    }
    return kDone;
}

/// unattended on: after a login password check, fdlink-query may query the status without
/// one. unattended off withdraws that; taking a permission back needs no password.
int unattended(const QString& setting, const QStringList& args) {
    if (setting == QLatin1String("off")) {
        noPositional(parse(args, 3, false, false));
        const fd::setup::SetupLock lock(again("unattended off"));
        fd::allowUnattendedStatus(false);
        std::cout << "unattended status runs are off\n";
        return kDone;
    }
    if (setting != QLatin1String("on")) {
        throw UsageError{"unattended needs on or off"};
    }
    const Arguments parsed = parse(args, 3, true, false);
    noPositional(parsed);
    const fd::setup::SetupLock lock(again("unattended on"));
    fd::sql::Database db = openDatabase("unattended on");
    const fd::Secret password =
        SecretInput(parsed.fromStdin, SecretInput::Entry::Once).ask("login password");
    if (!fd::matchesStoredPassword(db, password.view())) {
        throw Refused{"wrong login password; unattended status runs stay off"};
    }
    fd::allowUnattendedStatus(true);
    std::cout << "unattended status runs are on: fdlink-query status --unattended PORT...\n";
    return kDone;
}

/// language CODE: the windows' language from their next start.
int language(const QStringList& args) {
    const Arguments parsed = parse(args, 2, false, false);
    const std::optional<fd::Language> chosen =
        parsed.positional.size() == 1 ? fd::languageOfCode(text(parsed.positional.front()))
                                      : std::nullopt;
    if (!chosen) {
        throw UsageError{"language needs " + fd::listedLanguageCodes()};
    }
    const fd::setup::SetupLock lock(again("language"));
    fd::setup::refuseWhileUnfinished("run {prog} init again to finish it");
    fd::setup::SystemSecrets secrets;
    fd::setup::changeLanguage(*chosen, {secrets, fd::setup::inPlace, again("language")});
    std::cout << "the windows speak " << chosen->row().englishName
              << " from their next start (Language=" << fd::languageCode(*chosen) << ")\n";
    return kDone;
}

int run(const QStringList& args) {
    if (args.size() < 2) {
        throw UsageError{"no command"};
    }
    const QString command = args[1];
    if (command == QLatin1String("--help") || command == QLatin1String("-h") ||
        command == QLatin1String("help")) {
        std::cout << fd::cli::named(fd::withLanguages(kUsageText), program());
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
    if (command == QLatin1String("rekey")) {
        return rekey(parse(args, 2, true, false));
    }
    if (command == QLatin1String("access-code")) {
        return accessCode(parse(args, 2, true, false));
    }
    if (command == QLatin1String("monitor-url")) {
        return monitorUrl(parse(args, 2, false, false));
    }
    if (command == QLatin1String("language")) {
        return language(args);
    }
    if (command == QLatin1String("remote-write")) {
        return appsetup::remoteWrite(args);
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
    fd::keepSecretsOutOfDumps();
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
    } catch (const fd::setup::Refused& refused) {
        std::cerr << program() << ": " << oneLine(fd::cli::named(refused.what(), program()))
                  << "\n";
        return kFailed;
    } catch (const std::exception& error) {
        std::cerr << program() << ": " << oneLine(error.what()) << "\n";
        return kFailed;
    }
}
