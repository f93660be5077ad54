/*
 * Applies changes to an installation that is already set up: its settings file, login passwords,
 * access code and database password. A set of changes is first checked as a whole, then the
 * secrets it replaces are read and new logins hashed, and only after that is a list of steps built
 * and run. Bad input is thus refused before anything is altered, and steps that need the earlier
 * state are handed it when they are built. Changing the language alone takes a shorter path that
 * needs neither the database nor the credential store.
 */
#include "setup/changes.h"

#include "core/error.h"
#include "platform/qt_text.h"
#include "setup/checks.h"
#include "setup/refused.h"
#include "setup/steps.h"
#include "setup/unfinished.h"
#include "store/credentials.h"
#include "store/ini_text.h"
#include "store/settings.h"
#include "store/sqlcipher_db.h"

#include <QCoreApplication>
#include <algorithm>
#include <set>

namespace fd::setup {

namespace {

/// The changes as checked, before any is made.
struct Checked {
    // Filled only when the monitor address or the language changes, as is settingsBefore;
    // otherwise both keep their defaults and no step uses them.
    FileSettings settings;
    std::optional<QByteArray> settingsBefore;
    std::vector<std::int64_t> removing; // each id once
};

/// Checks every change; each refusal names its field.
Checked check(sql::Database& db, const Changes& changes, const std::string& again) {
    Checked checked;
    if (changes.monitorUrl) {
        checkMonitorUrl(*changes.monitorUrl);
    }
    // Both values live in the same file, so a change to either needs its present content.
    if (changes.monitorUrl || changes.language) {
        checked.settings = peekFileSettings();
        checked.settingsBefore = checkSettingsFile(settingsFilePath(), again).bytes;
    }
    const auto emptyNew = [](std::string_view name, Field field) {
        return Refused{qtToUtf8(QCoreApplication::translate("fd::setup", "the new %1 is empty")
                                    .arg(settingName(name))),
                       field};
    };
    if (changes.databasePassword && changes.databasePassword->empty()) {
        throw emptyNew(kDatabasePassword, Field::DatabasePassword);
    }
    if (changes.accessCode && changes.accessCode->empty()) {
        throw emptyNew(kServiceAccessCode, Field::ServiceAccessCode);
    }
    for (const Secret& login : changes.addLogins) {
        if (login.empty()) {
            throw Refused{
                qtToUtf8(QCoreApplication::translate("fd::setup", "the login password is empty")),
                Field::LoginPassword};
        }
    }
    const std::vector<PasswordRow> rows = listPasswords(db);
    // The set drops repeated ids, which the count further down relies on: ids 3 and 3 are one
    // removal, not two.
    const std::set<std::int64_t> removing(changes.removeLogins.begin(), changes.removeLogins.end());
    for (const std::int64_t id : removing) {
        // An unknown id refuses the whole set of changes, not just that removal.
        if (std::none_of(rows.begin(), rows.end(),
                         [&](const PasswordRow& r) { return r.id == id; })) {
            throw Refused{
                qtToUtf8(QCoreApplication::translate("fd::setup", "there is no login password %1")
                             .arg(id)),
                Field::LoginPassword};
        }
    }
    // What remains is rows minus removals plus additions: with 2 rows, removing both and adding
    // none gives 0 and is refused, while adding one gives 1 and passes. The subtraction cannot
    // wrap below zero, since each id was matched to a row above. Without removals the test is
    // skipped, so an empty table does not block other changes.
    if (!removing.empty() && rows.size() - removing.size() + changes.addLogins.size() == 0) {
        throw Refused{
            qtToUtf8(QCoreApplication::translate(
                "fd::setup", "the last login password cannot be removed: add another one first")),
            Field::LoginPassword};
    }
    checked.removing.assign(removing.begin(), removing.end());
    return checked;
}

/// The secrets the changes replace, as they are now: the database password, which the
/// database is re-keyed back with, and the access code.
struct SecretsBefore {
    std::optional<Secret> password;
    std::optional<Secret> code;
};

// Reads only the secrets that are about to be replaced, so a change of the monitor address, say,
// does not touch the credential store.
SecretsBefore readBefore(SecretStore& store, const Changes& changes, const std::string& again) {
    SecretsBefore before;
    try {
        if (changes.databasePassword) {
            before.password = store.read(kDatabasePassword);
            // The present password is required, because without it a re-keyed database could not
            // be keyed back. An access code that is absent is accepted below and simply stays
            // unset.
            if (!before.password || before.password->empty()) {
                throw Error(qtToUtf8(
                    QCoreApplication::translate("fd::setup", "%1 is not in the credential store")
                        .arg(settingName(kDatabasePassword))));
            }
        }
        if (changes.accessCode) {
            before.code = store.read(kServiceAccessCode);
        }
    } catch (const std::exception& error) {
        // This also catches the error thrown just above for a missing password, so both cases
        // reach the caller with the same advice and the hint on how to retry.
        throw stopped(error.what(), kCredentialStoreAdvice, again);
    }
    return before;
}

} // namespace

void refuseWhileUnfinished(const std::string& next) {
    std::optional<InitPlan> plan;
    try {
        plan = readUnfinishedSetup();
    } catch (const std::exception& error) {
        // A record that cannot be read refuses too: it is then unknown whether a setup is
        // unfinished. The function returns normally only when the read succeeds and finds none.
        throw Refused{error.what()};
    }
    if (plan) {
        //: %1 names the unfinished setup; %2 says what to do.
        throw Refused{qtToUtf8(QCoreApplication::translate("fd::setup", "found %1: %2")
                                   .arg(QString::fromStdString(describeUnfinished(*plan)),
                                        QString::fromStdString(next)))};
    }
}

void changeLanguage(Language language, const Context& context) {
    // Taken before any step exists, since it supplies both the list of missing folders and the
    // bytes the file step is given as the earlier content.
    const SettingsBefore before = checkSettingsFile(settingsFilePath(), context.howToRetry);
    Steps steps;
    steps.push_back(
        std::make_unique<FoldersStep>(before.missingFolders,
                                      qtToUtf8(QCoreApplication::translate(
                                          "fd::setup", "the folders made for the settings file")),
                                      kSettingsNext));
    // The lambda refers to this function's own parameter, so the steps have to be run before the
    // function returns.
    steps.push_back(std::make_unique<SettingsFileStep>(settingsFilePath(), before.bytes,
                                                       [&] { writeLanguageSetting(language); }));
    runSteps(steps, context.howToRetry);
}

// The changes are taken by value because steps are given pointers and references into them; this
// copy lives until runSteps is done.
Applied applyChanges(sql::Database& db, Changes changes, const Context& context) {
    const Checked checked = check(db, changes, context.howToRetry);
    SecretsBefore before = readBefore(context.secrets, changes, context.howToRetry);
    std::vector<std::string> hashes;
    for (const Secret& login : changes.addLogins) {
        // Hashing comes before the first step, so a failure here leaves nothing to undo. The
        // lambda fills a local vector that is moved away below, so runSlowStep must have finished
        // the work when it returns.
        context.runSlowStep([&] { hashes.push_back(hashPassword(login.view())); });
    }

    // In this order: the database password last, so that it is stored only once re-keyed.
    Steps steps;
    // Borrowed from the step that the list owns, to ask it for the new ids after the run. It stays
    // null when no login is added or removed, and the result then holds no ids.
    const LoginPasswordsStep* logins = nullptr;
    if (!hashes.empty() || !checked.removing.empty()) {
        auto step = std::make_unique<LoginPasswordsStep>(db, std::move(hashes), checked.removing);
        logins = step.get();
        steps.push_back(std::move(step));
    }
    if (changes.monitorUrl || changes.language) {
        steps.push_back(
            std::make_unique<SettingsFileStep>(settingsFilePath(), checked.settingsBefore, [&] {
                // Both settings are edited within one call, so the file is changed once even when
                // the address and the language change together.
                changeSettingsFile([&](IniText& file) {
                    if (changes.monitorUrl) {
                        // The two file settings are set as a pair, so the database path read
                        // during the check is passed back along with the new address.
                        setFileSettings(
                            file, FileSettings{checked.settings.DatabasePath, *changes.monitorUrl});
                    }
                    if (changes.language) {
                        setLanguage(file, *changes.language);
                    }
                });
            }));
    }
    if (changes.accessCode) {
        steps.push_back(std::make_unique<SecretStep>(context.secrets, kServiceAccessCode,
                                                     &*changes.accessCode, std::move(before.code)));
    }
    if (changes.databasePassword) {
        // The old password can be dereferenced without a test: readBefore has thrown if it was
        // missing.
        steps.push_back(std::make_unique<RekeyStep>(db, context.secrets, *changes.databasePassword,
                                                    *before.password, context.runSlowStep));
        // The old password is copied rather than moved, as the re-key step was given the same
        // object.
        steps.push_back(std::make_unique<SecretStep>(context.secrets, kDatabasePassword,
                                                     &*changes.databasePassword,
                                                     before.password->copy(), "stored"));
    }
    runSteps(steps, context.howToRetry);
    return Applied{logins != nullptr ? logins->added() : std::vector<std::int64_t>{}};
}

} // namespace fd::setup
