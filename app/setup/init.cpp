#include "setup/init.h"

#include "core/error.h"
#include "platform/file_identity.h"
#include "platform/owner_only_file.h"
#include "setup/refused.h"
#include "setup/test_hooks.h"
#include "setup/undo.h"
#include "store/credentials.h"
#include "store/passwords.h"
#include "store/settings.h"
#include "store/sqlcipher_db.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <filesystem>

namespace fd::setup {

namespace {

constexpr const char* kDatabaseNext = "check that the database's folder is writable and has room";
constexpr const char* kSettingsNext = "check that the settings folder is writable and has room";

std::string text(const QString& value) {
    return value.toStdString();
}

std::string joined(const std::vector<std::string>& parts, const char* between) {
    std::string out;
    for (const std::string& part : parts) {
        out += (out.empty() ? "" : between) + part;
    }
    return out;
}

bool samePath(const QString& a, const QString& b) {
    return QFileInfo(a).absoluteFilePath() == QFileInfo(b).absoluteFilePath();
}

void makeFolders(const QStringList& deepestFirst) {
    for (auto it = deepestFirst.rbegin(); it != deepestFirst.rend(); ++it) {
        if (createOwnerOnlyFolder(std::filesystem::path(it->toStdU16String())) ==
            Creation::Failed) {
            throw Error("Cannot create the folder " + text(*it));
        }
    }
}

void removeEmptyFolders(const QStringList& deepestFirst) {
    for (const QString& folder : deepestFirst) {
        QDir().rmdir(folder);
    }
}

} // namespace

Init::Init(InitRequest request, const Context& context)
    : request_(std::move(request)), context_(context) {
    checkMonitorUrl(request_.monitorUrl);
    try {
        unfinished_ = readUnfinishedSetup();
    } catch (const std::exception& error) {
        throw Refused{std::string(error.what()) + ": remove it, then " + context_.again};
    }
    database_ = checkDatabaseFile(request_.database, request_.createFolder);
    // A database the unfinished run created is not kept: it goes with the rest of what that
    // run left.
    if (unfinished_ && unfinished_->createsDatabase &&
        samePath(unfinished_->database, database_.path) && madeByTheRun(*unfinished_)) {
        database_.exists = false;
    }
    settingsPath_ = settingsFilePath();
    checkSettingsFile(settingsPath_, context_.again);

    // Reach the store before anything is asked: an unreachable or locked one refuses here.
    try {
        context_.secrets.read(kDatabasePassword);
        context_.secrets.read(kServiceAccessCode);
        checkTakesWrites(context_.secrets);
    } catch (const std::exception& error) {
        throw Refused{std::string(error.what()) + "; nothing was changed: " + kStoreNext +
                      ", then " + context_.again};
    }
}

InitDone Init::run(InitSecrets secrets) {
    const auto requireSecret = [](const Secret& secret, const char* name, Field field) {
        if (secret.empty()) {
            throw Refused{std::string(name) + " is empty", field};
        }
    };
    requireSecret(secrets.databasePassword, "DatabasePassword", Field::DatabasePassword);
    requireSecret(secrets.accessCode, "ServiceAccessCode", Field::ServiceAccessCode);
    if (secrets.loginPassword) {
        requireSecret(*secrets.loginPassword, "the login password", Field::LoginPassword);
    }
    const Aside& aside = context_.aside;
    const std::string& again = context_.again;
    SecretStore& store = context_.secrets;

    // Deriving the key of a kept database proves the password before anything changes.
    const std::filesystem::path file(database_.path.toStdU16String());
    std::optional<sql::Database> db;
    if (keepsDatabase()) {
        try {
            aside([&] {
                db.emplace(file, secrets.databasePassword.view(), sql::OpenMode::ExistingOnly);
            });
        } catch (const Error& error) {
            throw Refused{"the existing database does not open with this DatabasePassword, "
                          "nothing changed (" +
                              std::string(error.what()) +
                              "): give the DatabasePassword it was made with, or move " +
                              text(database_.path) + " away to make a new one",
                          Field::DatabasePassword};
        }
    }
    std::optional<std::string> loginHash;
    if (secrets.loginPassword) {
        aside([&] { loginHash = hashPassword(secrets.loginPassword->view()); });
    }

    InitDone done;
    done.settingsFile = settingsPath_;
    done.database = database_.path;
    if (unfinished_) {
        const PutBack back = putBackUnfinished(*unfinished_, store);
        const std::string found = "found " + describeUnfinished(*unfinished_);
        if (!back.left.empty()) {
            throw Refused{found + " and could not put back " + joined(back.left, ", ") +
                          ": make them writable, then " + again};
        }
        done.found = found + (back.done.empty() ? ", which had changed nothing"
                                                : " and put back what it had changed: " +
                                                      joined(back.done, "; "));
    }

    // What is there now, for the plan and for putting back.
    InitPlan plan;
    plan.started = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    plan.by = request_.by;
    plan.database = database_.path;
    plan.createsDatabase = !keepsDatabase();
    plan.databaseFolders = missingFolders(QFileInfo(database_.path).absolutePath()).folders;
    plan.settingsFile = settingsPath_;
    SettingsBefore settingsBefore = checkSettingsFile(settingsPath_, again);
    plan.settingsBefore = settingsBefore.bytes;
    plan.settingsFolders = missingFolders(QFileInfo(unfinishedSetupPath()).absolutePath()).folders;
    std::optional<Secret> passwordBefore;
    std::optional<Secret> codeBefore;
    try {
        passwordBefore = store.read(kDatabasePassword);
        codeBefore = store.read(kServiceAccessCode);
    } catch (const std::exception& error) {
        throw Refused{std::string(error.what()) + "; nothing was changed: " + kStoreNext +
                      ", then " + again};
    }
    for (const auto& [name, before] : {std::pair{kDatabasePassword, &passwordBefore},
                                       std::pair{kServiceAccessCode, &codeBefore}}) {
        if (!*before) {
            plan.secretsAbsentBefore.push_back(QString::fromUtf8(name.data(), name.size()));
        }
    }

    // The changes, each recorded so that a failure of a later one puts it back.
    Undo undo;
    const auto step = [&](const char* next, const char* name, const auto& action) {
        try {
            action();
        } catch (const std::exception& error) {
            db.reset(); // rolls an open transaction back, and lets the file be removed
            std::string reason = std::string(error.what()) + "; " + Undo::describe(undo.putBack());
            if (!done.found.empty()) {
                reason += " (" + done.found + ")";
            }
            throw Refused{reason + ": " + next + ", then " + again};
        }
        afterStep(name);
    };
    step(kSettingsNext, "plan", [&] {
        makeFolders(plan.settingsFolders);
        undo.add("the folders made for the settings file",
                 [&] { removeEmptyFolders(plan.settingsFolders); });
        undo.add("the file " + text(unfinishedSetupPath()), [] { removeUnfinishedSetup(); });
        writeUnfinishedSetup(plan);
    });
    step(kDatabaseNext, "database", [&] {
        makeFolders(plan.databaseFolders);
        undo.add("the folders made for the database",
                 [&] { removeEmptyFolders(plan.databaseFolders); });
        if (keepsDatabase()) {
            // Its table of login passwords, when missing, is kept only if every step succeeds.
            db->exec("BEGIN IMMEDIATE");
        } else {
            // A file that is there after all is refused, not taken; one that fails half way
            // is removed by the database itself.
            aside([&] {
                db.emplace(file, secrets.databasePassword.view(), sql::OpenMode::CreateNew);
            });
            undo.add("the database " + text(database_.path), [&] {
                if (QFileInfo::exists(database_.path) && !QFile::remove(database_.path)) {
                    throw Error("cannot remove");
                }
            });
        }
        createPasswordsTable(*db);
        if (loginHash) {
            done.loginId = addPasswordHash(*db, *loginHash);
        }
        if (!keepsDatabase()) {
            // Its last change made: what tells it from a file put there later.
            const std::optional<std::string> made = fileIdentity(file);
            if (!made) {
                throw Error("Cannot read what the new database " + text(database_.path) + " is");
            }
            plan.databaseMade = QString::fromStdString(*made);
            writeUnfinishedSetup(plan);
        }
    });
    step(kSettingsNext, "settings", [&] {
        // Written whole or not at all: there is something to put back only once it is.
        writeFileSettings(FileSettings{database_.path, request_.monitorUrl});
        undo.add("the settings file " + text(settingsPath_), [&] {
            if (settingsBefore.bytes) {
                writeBackSettingsFile(settingsPath_, *settingsBefore.bytes);
            } else {
                if (QFileInfo::exists(settingsPath_) && !QFile::remove(settingsPath_)) {
                    throw Error("cannot remove");
                }
                removeEmptyFolders(settingsBefore.missingFolders);
            }
        });
    });
    const auto storeSecret = [&](std::string_view name, const Secret& value,
                                 std::optional<Secret>& before) {
        undo.add(std::string(name) + " in the credential store", [&store, name, &before] {
            if (before) {
                store.write(name, before->view());
            } else {
                store.remove(name);
            }
        });
        store.write(name, value.view());
    };
    step(kStoreNext, "DatabasePassword",
         [&] { storeSecret(kDatabasePassword, secrets.databasePassword, passwordBefore); });
    step(kStoreNext, "ServiceAccessCode",
         [&] { storeSecret(kServiceAccessCode, secrets.accessCode, codeBefore); });
    step(kDatabaseNext, "commit", [&] {
        if (keepsDatabase()) {
            db->exec("COMMIT");
        }
    });
    step(kSettingsNext, "done", [&] { removeUnfinishedSetup(); });
    undo.keep();
    return done;
}

} // namespace fd::setup
