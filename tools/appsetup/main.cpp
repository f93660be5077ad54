// appsetup: prepares what app needs on this machine for this user: the settings file, the
// two secrets in the credential store, the encrypted database and its login passwords, and
// changes them later. The steps are fd::setup's, which the setup window shares; here are
// only the command line and the console.

#include "appsetup/remote_write.h"
#include "cli/command_line.h"
#include "cli/parser.h"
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

using fd::qtToUtf8;
using fd::cli::Refused;
using fd::cli::SecretInput;

// No command returns anything else to say it went well. A refusal or a usage error leaves a
// command as an exception instead.
constexpr int kDone = 0;
// Given to runMain in main as the status for a failed run. The commands here don't return it
// themselves.
constexpr int kFailed = 1;

/// A command's part of the help: its usage lines and what it does.
struct CommandHelp {
    // Each entry gets its own line under "Usage:", the first after the program name and the later
    // ones after "or:".
    std::vector<std::string_view> usage;
    std::string_view text;
    // Decides whether commandHelp adds the shared text about how secrets are entered. It counts
    // for the whole entry: passwd list asks for nothing, but shows that text because it shares its
    // help with passwd add.
    bool secrets; ///< it asks for a secret
};

constexpr std::string_view kIntro =
    R"(Prepares the settings, the credentials and the database of the operator program for the
current user, and changes them later. The operator program's setup window (fdlink, and
fdlink --setup) does the same from a window.
)";

// These entries are const and not constexpr because each one holds a vector, which allocates.
const CommandHelp kInitHelp{
    {"init --database PATH --monitor-url URL [--stdin]"},
    R"(  init           writes DatabasePath and MonitorServerUrl to the settings file, asks for
                 DatabasePassword and ServiceAccessCode and keeps them in the system
                 credential store, and creates the database keyed with DatabasePassword,
                 with the table of login passwords. An existing database must open with
                 the password given, or nothing is changed. URL must be http or https.
                 All or nothing: a step that fails puts back what init changed. An init
                 that was killed half way is found by the next one, which puts back what
                 it had changed and says so.
)",
    true};
const CommandHelp kPasswdHelp{{"passwd add [--stdin]", "passwd list", "passwd remove ID"},
                              R"(  passwd add     asks for a login password and stores its hash.
  passwd list    the login passwords' ids and creation times.
  passwd remove  deletes the login password with that id; the last one stays.
)",
                              true};
const CommandHelp kRekeyHelp{
    {"rekey [--stdin]"},
    R"(  rekey          asks for a new DatabasePassword, re-keys the database with it and stores
                 it; when storing fails, the database is re-keyed back. A rekey that was
                 stopped half way (killed, the power cut) is finished or undone by the
                 next set-up command, fdlink or fdlink-query, which say what they did.
)",
    true};
const CommandHelp kAccessCodeHelp{
    {"access-code [--stdin]"},
    R"(  access-code    asks for a new ServiceAccessCode and stores it.
)",
    true};
const CommandHelp kMonitorUrlHelp{{"monitor-url URL"},
                                  R"(  monitor-url    sets MonitorServerUrl to URL (http or https).
)",
                                  false};
const CommandHelp kShowHelp{
    {"show"},
    R"(  show           the settings; each secret as "set" or "not set" (or "cannot be
                 checked here" where the credential store cannot be reached, as on a
                 console without a desktop session: not a failure); a rekey that is
                 under way or was stopped half way, and what the next set-up command
                 will do with it.
)",
    false};
const CommandHelp kUnattendedHelp{
    {"unattended on [--stdin] | off"},
    R"(  unattended on  asks for a login password, then lets fdlink-query status --unattended
                 run without one (a scheduled run for monitoring): status only, no
                 secret read. The switch is UnattendedStatus in the settings file.
  unattended off withdraws that. Only UnattendedStatus=true is on: false, none or
                 any other value is off, and show says when a value is not understood.
)",
    true};
// The placeholders in braces stay in the text here. Both help builders pass their finished text
// through fd::withLanguages, so the list of languages isn't repeated by hand.
const CommandHelp kLanguageHelp{
    {"language {lang-codes}"},
    R"(  language       the language of the windows of fdlink and fdlink-crccalc from their
                 next start: {lang-names}; without it, Bulgarian,
                 whatever the system's language. It is Language in the settings file,
                 and needs no setup before it. Their --lang option sets it for one run.
)",
    false};
// The first usage entry is one form broken over two lines by hand. Split into two entries, its
// second half would get an "or:" of its own and read as another command.
const CommandHelp kRemoteWriteHelp{
    {"remote-write URL [--shop NAME] [--user NAME] [--header NAME=VALUE]...\n"
     "                  [--secret-header NAME]... [--ca FILE] [--stdin] | off",
     "remote-write secret [--secret-header NAME]... [--stdin]"},
    R"(  remote-write   sets where fdlink-query status --remote-write pushes the samples: URL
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
  remote-write secret
                 changes the password or token alone (a rotation): asks for the new
                 one and, for each --secret-header NAME, that header's new value; the
                 receiver, the shop, the user, the headers, the CA and the other secret
                 headers' values are kept. Refused when the push is off.
)",
    true};

constexpr std::string_view kLock =
    R"(One set-up at a time: the commands that change anything, and the setup window, hold the
lock of the setup (setup.lock in the settings folder). Another one waits 3 seconds, then
stops with nothing changed, saying which program holds it. The settings folder is made
readable by its owner alone, the settings file written whole for its owner alone; a
settings file or a file of an unfinished setup that another user owns or may write to is
refused, saying so.
)";

constexpr std::string_view kSecrets =
    R"(Secrets are asked on the terminal, without echo and twice. With --stdin they are read as
lines from standard input instead, once each and in the order asked (init:
DatabasePassword, then ServiceAccessCode; remote-write and remote-write secret: the
password or token, then each --secret-header's value in the order given). A secret is
never taken as an argument. A secret may have at most 2560 bytes (of UTF-8), the most the
Windows Credential Manager keeps; a longer one is refused.
)";

constexpr std::string_view kOptions =
    R"(Each command has its own help: {prog} COMMAND --help (or -h). An option takes its value
as the next argument or after "=" (--database=PATH); each is given once, but --header and
--secret-header, which repeat.
)";

constexpr std::string_view kExit =
    "Exit status: 0 done, 1 refused or failed (the reason on standard error), 2 usage.\n";

// The order here is the order in the program's help, for the usage lines and the texts alike. A
// new command needs an entry here as well as its registration and its branch in run, or --help
// won't mention it.
const CommandHelp* const kCommandHelps[] = {
    &kInitHelp, &kPasswdHelp,     &kRekeyHelp,    &kAccessCodeHelp,  &kMonitorUrlHelp,
    &kShowHelp, &kUnattendedHelp, &kLanguageHelp, &kRemoteWriteHelp,
};

/// The program's --help: every command's usage and text, with the languages in it.
std::string programHelp() {
    // This exact text is also the test for the first usage line below, so the two must be changed
    // together.
    std::string out = "Usage:";
    for (const CommandHelp* help : kCommandHelps) {
        for (const std::string_view usage : help->usage) {
            // Only the first entry finds out still equal to "Usage:" and continues that line:
            // "Usage: {prog} init ...". From the second on a new line is begun: "  or:  {prog}
            // passwd add [--stdin]".
            out += (out == "Usage:" ? " {prog} " : "\n  or:  {prog} ") + std::string(usage);
        }
    }
    out += "\n  or:  {prog} --help | --version\n\n" + std::string(kIntro) + "\n";
    for (const CommandHelp* help : kCommandHelps) {
        out += help->text;
    }
    // The languages are filled in once, over the joined text. {prog} is still in the result, for
    // whoever prints it to replace with the name the program was started by.
    return fd::withLanguages(out + "\n" + std::string(kLock) + "\n" + std::string(kSecrets) + "\n" +
                             std::string(kOptions) + "\n" + std::string(kExit));
}

/// A command's --help: its usage and text, what it shares with the others that concern it.
std::string commandHelp(const CommandHelp& help) {
    std::string out;
    for (const std::string_view usage : help.usage) {
        // An empty out marks the first usage line here, since "Usage:" is only added together with
        // it.
        out += (out.empty() ? "Usage: {prog} " : "\n  or:  {prog} ") + std::string(usage);
    }
    out += "\n\n" + std::string(help.text) + "\n";
    if (help.secrets) {
        out += std::string(kSecrets) + "\n";
    }
    return fd::withLanguages(out + std::string(kExit));
}

/// The name this program was started by, for its messages.
std::string& program() {
    // Handed out by reference so that main can set it once, before runMain starts the commands.
    // The value here is what a caller would see before that.
    static std::string name = "appsetup";
    return name;
}

using fd::cli::UsageError;

/// The command's arguments after its name: --stdin and the named options it accepts.
struct Arguments {
    bool fromStdin = false;
    // Optional, so that an option left out can be told from one given with an empty value. init
    // refuses both.
    std::optional<std::string> database;
    std::optional<std::string> monitorUrl;
    // Filled for passwd remove, monitor-url and language, which each check for themselves that
    // there is exactly one word and what it means.
    std::vector<std::string> positional;
};

fd::CredentialStore store() {
    // Made anew at each call from the settings path, so no store is kept open between the steps of
    // a command.
    return fd::CredentialStore(fd::settingsFilePath());
}

/// How the messages of a command end that say to try again.
std::string again(const char* command) {
    // again("init") gives "run {prog} init again". The placeholder is left for the code that
    // prints the message.
    return std::string("run {prog} ") + command + " again";
}

/// Finishes a change of DatabasePassword that was stopped half way, and says what it did.
void finishInterruptedRekey(const QString& database, const char* command) {
    fd::setup::SystemSecrets secrets;
    // Without a result nothing is said. Otherwise the text goes to standard error, so the rows of
    // passwd list on standard output stay free of it.
    if (const auto done = fd::setup::finishInterruptedRekey(secrets, database, again(command))) {
        std::cerr << program() << ": " << *done << std::endl;
    }
}

/// The database of the settings file, opened with the stored password.
fd::sql::Database openDatabase(const char* command) {
    // Comes before the settings are used, because a half-done init may have written only some of
    // what the steps below rely on.
    fd::setup::refuseWhileUnfinished("run {prog} init again to finish it");
    const fd::FileSettings file = fd::peekFileSettings();
    if (file.DatabasePath.isEmpty()) {
        throw Refused{"DatabasePath is not set in " + qtToUtf8(fd::settingsFilePath()) +
                      ": run {prog} init first"};
    }
    // Must come before the password is read. Finishing or undoing a stopped re-key settles which
    // password the database and the credential store hold, and one read earlier could be out of
    // date.
    finishInterruptedRekey(file.DatabasePath, command);
    // A missing entry and an empty one both become an empty secret here, and both are refused
    // below, so the database is never opened with an empty password.
    const fd::Secret password = store().read(fd::kDatabasePassword).value_or(fd::Secret());
    if (password.empty()) {
        throw Refused{"DatabasePassword is not in the credential store (or the store is "
                      "locked): run {prog} init first"};
    }
    // The path is handed over as UTF-16, which std::filesystem turns into the platform's own form,
    // so letters outside ASCII don't depend on a code page. ExistingOnly because creating the
    // database is init's part.
    return fd::sql::Database(std::filesystem::path(file.DatabasePath.toStdU16String()),
                             password.view(), fd::sql::OpenMode::ExistingOnly);
}

int init(const Arguments& args) {
    // The two options are checked ahead of the lock, so a wrong command line is told at once, even
    // while another set-up is running.
    if (!args.database || args.database->empty()) {
        throw UsageError{"init needs --database PATH", "init"};
    }
    if (!args.monitorUrl || args.monitorUrl->empty()) {
        throw UsageError{"init needs --monitor-url URL", "init"};
    }
    // Held from the first look at the setup to the last change: another set-up meanwhile
    // would see this one half done.
    const fd::setup::SetupLock lock(again("init"));
    // Looks at the database already in the settings and not at the one in args: a stopped re-key
    // belongs to the earlier setup. Unlike openDatabase, init goes on when that path is empty, as
    // on a first setup, and doesn't refuse an unfinished init, since it is the command that
    // finishes one.
    finishInterruptedRekey(fd::peekFileSettings().DatabasePath, "init");
    fd::setup::SystemSecrets secrets;
    const fd::setup::Context context{secrets, fd::setup::runOnThisThread, again("init")};
    // Every step is checked before anything is asked.
    fd::setup::Init steps({QString::fromStdString(*args.database),
                           QString::fromStdString(*args.monitorUrl), false,
                           QString::fromStdString(program() + " init")},
                          context);
    // One input serves both questions, because with --stdin both answers are lines of the same
    // stream. The first line is DatabasePassword and the second ServiceAccessCode, so swapping the
    // two calls would swap the secrets of every script that feeds them.
    SecretInput input(args.fromStdin);
    fd::Secret password = input.ask(fd::kDatabasePassword);
    fd::Secret code = input.ask(fd::kServiceAccessCode);
    // Both secrets are moved into the run, so password and code must not be used after this.
    const fd::setup::InitDone done =
        steps.run({std::move(password), std::move(code), std::nullopt});

    if (!done.found.empty()) {
        std::cout << done.found << "\n";
    }
    std::cout << "settings written to " << qtToUtf8(done.settingsFile) << "\n"
              << "database ready: " << qtToUtf8(done.database) << "\n";
    return kDone;
}

/// Makes one change to the working setup whose database db is, as the setup window makes
/// its changes.
fd::setup::Applied change(fd::sql::Database& db, fd::setup::Changes changes, const char* command) {
    // The callers here hold the setup lock and have db open before they call, and each fills one
    // field of changes. A refusal or failure leaves as an exception, so their message of success
    // is printed only after the change is made.
    fd::setup::SystemSecrets secrets;
    return fd::setup::applyChanges(db, std::move(changes),
                                   {secrets, fd::setup::runOnThisThread, again(command)});
}

int passwdAdd(const Arguments& args) {
    const fd::setup::SetupLock lock(again("passwd add"));
    // Opened before the question: a PC that is not set up refuses at once.
    fd::sql::Database db = openDatabase("passwd add");
    fd::setup::Changes changes;
    changes.addLogins.push_back(SecretInput(args.fromStdin).ask("login password"));
    const fd::setup::Applied applied = change(db, std::move(changes), "passwd add");
    // One password went in, so the first id is the one it got. at would throw, and not read past
    // the end, if the list came back empty.
    std::cout << "added login password " << applied.addedLogins.at(0) << "\n";
    return kDone;
}

int passwdList() {
    fd::sql::Database db = openDatabase("passwd list");
    for (const fd::PasswordRow& row : fd::listPasswords(db)) {
        // The id comes first, split from the creation time by a tab. It is the number passwd
        // remove takes.
        std::cout << row.id << "\t" << row.created << "\n";
    }
    return kDone;
}

int passwdRemove(const Arguments& args) {
    if (args.positional.size() != 1) {
        throw UsageError{"passwd remove needs one ID", "passwd remove"};
    }
    const std::string& given = args.positional.front();
    std::int64_t id = 0;
    const auto [end, error] = std::from_chars(given.data(), given.data() + given.size(), id);
    // The whole word must be a positive number. "12x" stops before its end, an empty word and "+5"
    // aren't numbers to from_chars, a number too large for 64 bits gives an error, and "0" and
    // "-3" fail the last test.
    if (error != std::errc() || end != given.data() + given.size() || id <= 0) {
        throw UsageError{"not an ID: " + given, "passwd remove"};
    }
    // Taken once the id is known to be well formed, so a mistyped one neither waits for the lock
    // nor opens the database.
    const fd::setup::SetupLock lock(again("passwd remove"));
    fd::sql::Database db = openDatabase("passwd remove");
    fd::setup::Changes changes;
    changes.removeLogins.push_back(id);
    change(db, std::move(changes), "passwd remove");
    std::cout << "removed login password " << id << "\n";
    return kDone;
}

int rekey(const Arguments& args) {
    const fd::setup::SetupLock lock(again("rekey"));
    // Opened with the present password before the new one is asked for. Where no password is
    // stored, the command refuses without a question.
    fd::sql::Database db = openDatabase("rekey");
    fd::setup::Changes changes;
    changes.databasePassword = SecretInput(args.fromStdin).ask("new DatabasePassword");
    change(db, std::move(changes), "rekey");
    std::cout << "database re-keyed; the new DatabasePassword is stored\n";
    return kDone;
}

int accessCode(const Arguments& args) {
    const fd::setup::SetupLock lock(again("access-code"));
    // The code isn't kept in the database, but opening it shows that the setup is complete before
    // anything is asked, and change works on an open database.
    fd::sql::Database db = openDatabase("access-code");
    fd::setup::Changes changes;
    changes.accessCode = SecretInput(args.fromStdin).ask("new ServiceAccessCode");
    change(db, std::move(changes), "access-code");
    std::cout << "the new ServiceAccessCode is stored\n";
    return kDone;
}

int monitorUrl(const Arguments& args) {
    if (args.positional.size() != 1) {
        throw UsageError{"monitor-url needs one URL", "monitor-url"};
    }
    const fd::setup::SetupLock lock(again("monitor-url"));
    fd::sql::Database db = openDatabase("monitor-url");
    fd::setup::Changes changes;
    // Only the number of words is checked in this function. The URL goes on as typed, and it is up
    // to the shared set-up steps to accept or refuse it.
    changes.monitorUrl = QString::fromStdString(args.positional.front());
    change(db, std::move(changes), "monitor-url");
    std::cout << "MonitorServerUrl set to " << args.positional.front() << "\n";
    return kDone;
}

/// Each secret as "set" or "not set", and a re-key under way. Where the credential store
/// cannot be reached (no desktop session: a console over SSH, a service), the secrets are
/// told as not checked, with the store's reason: everything else show tells stands.
void showSecrets(const QString& databasePath) {
    try {
        // Made inside the try, so that a store that fails when it is opened is told the same way
        // as one that fails when it is read.
        const fd::CredentialStore secrets = store();
        for (std::string_view name : {fd::kDatabasePassword, fd::kServiceAccessCode}) {
            const fd::Secret secret = secrets.read(name).value_or(fd::Secret());
            // The value itself is never printed. An entry that is there but empty counts as "not
            // set", which agrees with openDatabase refusing it.
            std::cout << name << ": " << (secret.empty() ? "not set" : "set") << "\n";
        }
        // Here it is enough that the entry exists: its presence is the sign of a re-key under way,
        // which the outlook then judges from the stored password, the pending one and the
        // database.
        if (const std::optional<fd::Secret> pending = secrets.read(fd::kDatabasePasswordPending)) {
            std::cout << fd::kDatabasePasswordPending << ": set ("
                      << fd::setup::pendingRekeyOutlook(secrets.read(fd::kDatabasePassword),
                                                        *pending, databasePath)
                      << ")\n";
        }
    } catch (const std::exception& error) {
        // Names both secrets even when the failure came later. Lines already printed stay, so a
        // failure at the second read leaves the first secret's line above this one.
        std::cout << fd::kDatabasePassword << ", " << fd::kServiceAccessCode
                  << ": cannot be checked here (" << error.what()
                  << "); show tells them in a desktop session of this user\n";
    }
}

int show() {
    // Takes no lock, unlike the commands that change the setup, so it can answer while one of them
    // is running.
    const QString path = fd::settingsFilePath();
    const fd::FileSettings file = fd::peekFileSettings();
    auto value = [](const QString& v) {
        return v.isEmpty() ? std::string("not set") : qtToUtf8(v);
    };
    std::cout << "settings file: " << qtToUtf8(path)
              << (QFileInfo::exists(path) ? "" : " (does not exist)") << "\n"
              << "DatabasePath: " << value(file.DatabasePath) << "\n"
              << "MonitorServerUrl: " << value(file.MonitorServerUrl) << "\n"
              << "UnattendedStatus: " << fd::unattendedStatus().describe() << "\n"
              << "Language: " << fd::languageSetting().describe() << "\n";
    appsetup::showRemoteWrite(std::cout, program());
    // Puts the settings on the screen before the credential store is asked, so they can be read
    // even if the store is slow to answer.
    std::cout << std::flush;
    showSecrets(file.DatabasePath);
    // An unfinished init is only reported here, and show still ends with success. Finishing it is
    // left to init.
    if (const std::optional<fd::setup::InitPlan> plan = fd::setup::readUnfinishedSetup()) {
        std::cout << "found " << fd::setup::describeUnfinished(*plan)
                  << ": run init again to finish it\n";
    }
    return kDone;
}

/// unattended on: after a login password check, fdlink-query may query the status without
/// one.
int unattendedOn(const Arguments& args) {
    const fd::setup::SetupLock lock(again("unattended on"));
    fd::sql::Database db = openDatabase("unattended on");
    // Asked once and not twice, since this is an existing password: a typing mistake shows up in
    // the comparison below and can't be stored.
    const fd::Secret password =
        SecretInput(args.fromStdin, SecretInput::Entry::Once).ask("login password");
    if (!fd::matchesStoredPassword(db, password.view())) {
        throw Refused{"wrong login password; unattended status runs stay off"};
    }
    // Reached only after the password matched. Both a refusal above and a failure to open the
    // database leave the switch as it was.
    fd::allowUnattendedStatus(true);
    std::cout << "unattended status runs are on: fdlink-query status --unattended PORT...\n";
    return kDone;
}

/// unattended off withdraws that; taking a permission back needs no password.
int unattendedOff() {
    // The lock is all this needs. The database isn't opened, so the permission can be withdrawn
    // even where the database or its password is missing.
    const fd::setup::SetupLock lock(again("unattended off"));
    fd::allowUnattendedStatus(false);
    std::cout << "unattended status runs are off\n";
    return kDone;
}

/// language CODE: the windows' language from their next start.
int language(const Arguments& args) {
    // No word, more than one word and an unknown code all end as an empty result, so one usage
    // error with the list of codes answers all three.
    const std::optional<fd::Language> chosen =
        args.positional.size() == 1 ? fd::languageOfCode(args.positional.front()) : std::nullopt;
    if (!chosen) {
        throw UsageError{"language needs " + fd::listedLanguageCodes(), "language"};
    }
    const fd::setup::SetupLock lock(again("language"));
    // No database is opened, because the language can be set before init has ever run. A half-done
    // init is still refused, as openDatabase does.
    fd::setup::refuseWhileUnfinished("run {prog} init again to finish it");
    fd::setup::SystemSecrets secrets;
    fd::setup::changeLanguage(*chosen, {secrets, fd::setup::runOnThisThread, again("language")});
    std::cout << "the windows speak " << chosen->row().englishName
              << " from their next start (Language=" << fd::languageCode(*chosen) << ")\n";
    return kDone;
}

int run(const QStringList& arguments) {
    std::vector<std::string> args;
    // Starts at 1 because the first argument is the program itself.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        args.push_back(arguments[i].toStdString());
    }
    // Only the word alone is taken as a request for help, before the parser exists. With anything
    // after it, the parser decides.
    if (args.size() == 1 && args.front() == "help") {
        std::cout << fd::cli::named(programHelp(), program());
        return kDone;
    }
    // The parser writes the options and words straight into these two, so they must live at least
    // as long as line. remote-write has a structure of its own because none of its options are
    // shared.
    Arguments parsed;
    appsetup::RemoteWriteArguments push;
    fd::cli::CommandLine line(program(), programHelp());
    CLI::App& root = line.root();
    line.needsCommand(root, "no command");
    // Returns the address of the parser's own entry for the command. The addresses are kept
    // because the choice at the end is made by comparing them, not names.
    const auto command = [&](CLI::App& parent, const char* name, const CommandHelp& help) {
        return &line.command(parent, name, commandHelp(help));
    };
    CLI::App* init = command(root, "init", kInitHelp);
    line.value(*init, "--database", parsed.database, "PATH");
    line.value(*init, "--monitor-url", parsed.monitorUrl, "URL");
    CLI::App* passwd = command(root, "passwd", kPasswdHelp);
    line.needsCommand(*passwd, "passwd needs add, list or remove");
    // The three subcommands show the same help as passwd itself, so any of them explains the
    // others.
    CLI::App* passwdAddCommand = command(*passwd, "add", kPasswdHelp);
    CLI::App* passwdListCommand = command(*passwd, "list", kPasswdHelp);
    CLI::App* passwdRemoveCommand = command(*passwd, "remove", kPasswdHelp);
    line.arguments(*passwdRemoveCommand, parsed.positional);
    CLI::App* rekeyCommand = command(root, "rekey", kRekeyHelp);
    CLI::App* accessCodeCommand = command(root, "access-code", kAccessCodeHelp);
    CLI::App* monitorUrlCommand = command(root, "monitor-url", kMonitorUrlHelp);
    line.arguments(*monitorUrlCommand, parsed.positional);
    CLI::App* showCommand = command(root, "show", kShowHelp);
    CLI::App* unattended = command(root, "unattended", kUnattendedHelp);
    line.needsCommand(*unattended, "unattended needs on or off");
    CLI::App* unattendedOnCommand = command(*unattended, "on", kUnattendedHelp);
    CLI::App* unattendedOffCommand = command(*unattended, "off", kUnattendedHelp);
    CLI::App* languageCommand = command(root, "language", kLanguageHelp);
    line.arguments(*languageCommand, parsed.positional);
    CLI::App* remoteWriteCommand = command(root, "remote-write", kRemoteWriteHelp);
    // "off" and "secret" are plain words here and not subcommands, since a URL can stand in the
    // same place. remoteWrite tells them apart by the first word.
    line.arguments(*remoteWriteCommand, push.words);
    line.value(*remoteWriteCommand, "--shop", push.shop, "NAME");
    line.value(*remoteWriteCommand, "--user", push.user, "NAME");
    line.value(*remoteWriteCommand, "--ca", push.ca, "FILE");
    line.values(*remoteWriteCommand, "--header", push.headers, "NAME=VALUE");
    line.values(*remoteWriteCommand, "--secret-header", push.secretHeaders, "NAME");
    line.flag(*remoteWriteCommand, "--stdin", push.fromStdin);
    // Commands that ask for a secret must be in this list to accept --stdin. remote-write isn't,
    // because its flag goes into push.
    for (CLI::App* asks :
         {init, passwdAddCommand, rekeyCommand, accessCodeCommand, unattendedOnCommand}) {
        line.flag(*asks, "--stdin", parsed.fromStdin);
    }
    // An answer is text to print in place of running a command, such as a help page, and counts as
    // success.
    if (const auto answer = line.parse(args)) {
        std::cout << answer->text;
        return kDone;
    }
    const CLI::App* chosen = &root;
    // Goes down to the innermost command given: for "passwd add" from the root to passwd and then
    // to add, where nothing further is chosen.
    while (const CLI::App* sub = fd::cli::CommandLine::chosen(*chosen)) {
        chosen = sub;
    }
    if (chosen == init) {
        // The leading colons are needed, as the local variable init hides the function of that
        // name.
        return ::init(parsed);
    }
    if (chosen == passwdAddCommand) {
        return passwdAdd(parsed);
    }
    if (chosen == passwdListCommand) {
        return passwdList();
    }
    if (chosen == passwdRemoveCommand) {
        return passwdRemove(parsed);
    }
    if (chosen == rekeyCommand) {
        return rekey(parsed);
    }
    if (chosen == accessCodeCommand) {
        return accessCode(parsed);
    }
    if (chosen == monitorUrlCommand) {
        return monitorUrl(parsed);
    }
    if (chosen == showCommand) {
        return show();
    }
    if (chosen == unattendedOnCommand) {
        return unattendedOn(parsed);
    }
    if (chosen == unattendedOffCommand) {
        return unattendedOff();
    }
    if (chosen == languageCommand) {
        return language(parsed);
    }
    // Reached when none of the branches above matched, which leaves remote-write. A new command
    // needs its own branch before this line, or it would end up here.
    return appsetup::remoteWrite(push);
}

} // namespace

int main(int argc, char* argv[]) {
    // Comes first, so that it is in force before any secret is read.
    fd::keepSecretsOutOfDumps();
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("appsetup"));
    // argv may be empty when argc is 0, hence the null. The name is set before runMain, so the
    // messages of the commands already carry it.
    program() = fd::cli::programName(argc > 0 ? argv[0] : nullptr, "appsetup");
    // A named object, so that it lasts until main returns. An unnamed one would be gone at the end
    // of its line.
    const fd::cli::Utf8Console console;
    // The arguments come from Qt and not from argv, because on Windows Qt takes them from the
    // Unicode command line. Exceptions from the commands pass through run to runMain, which makes
    // the exit status of them.
    return fd::cli::runMain(program(), kFailed, [] { return run(QCoreApplication::arguments()); });
}
