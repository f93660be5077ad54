#include "setup/changes.h"

#include "core/error.h"
#include "setup/checks.h"
#include "setup/init.h"
#include "setup/refused.h"
#include "setup/test_hooks.h"
#include "setup/undo.h"
#include "setup/unfinished.h"
#include "store/credentials.h"
#include "store/settings.h"
#include "store/sqlcipher_db.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <set>

namespace fd::setup {

namespace {

constexpr const char* kDatabaseNext = "check that the database file is writable and has room";
constexpr const char* kSettingsNext = "check that the settings folder is writable and has room";

/// A login password row as it is stored, to put a removed one back.
struct StoredRow {
    std::int64_t id = 0;
    std::string hash;
    std::string created;
};

} // namespace

std::vector<PasswordRow> listLogins(sql::Database& db) {
    if (!db.hasTable(kPasswordsTable)) {
        return {};
    }
    return listPasswords(db);
}

void refuseWhileUnfinished(const std::string& next) {
    std::optional<InitPlan> plan;
    try {
        plan = readUnfinishedSetup();
    } catch (const std::exception& error) {
        throw Refused{error.what()};
    }
    if (plan) {
        throw Refused{"found " + describeUnfinished(*plan) + ": " + next};
    }
}

Applied applyChanges(sql::Database& db, Changes changes, const Context& context) {
    SecretStore& store = context.secrets;
    const std::string& again = context.again;

    // Every change is checked before any is made.
    const QString settingsPath = settingsFilePath();
    FileSettings settings;
    if (changes.monitorUrl) {
        checkMonitorUrl(*changes.monitorUrl);
        settings = peekFileSettings();
        checkSettingsFile(settingsPath, again);
    }
    if (changes.databasePassword && changes.databasePassword->empty()) {
        throw Refused{"the new DatabasePassword is empty", Field::DatabasePassword};
    }
    if (changes.accessCode && changes.accessCode->empty()) {
        throw Refused{"the new ServiceAccessCode is empty", Field::ServiceAccessCode};
    }
    for (const Secret& login : changes.addLogins) {
        if (login.empty()) {
            throw Refused{"the login password is empty", Field::LoginPassword};
        }
    }
    const std::vector<PasswordRow> rows = listLogins(db);
    const std::set<std::int64_t> removing(changes.removeLogins.begin(), changes.removeLogins.end());
    for (const std::int64_t id : removing) {
        if (std::none_of(rows.begin(), rows.end(),
                         [&](const PasswordRow& r) { return r.id == id; })) {
            throw Refused{"there is no login password " + std::to_string(id), Field::LoginPassword};
        }
    }
    if (!removing.empty() && rows.size() - removing.size() + changes.addLogins.size() == 0) {
        throw Refused{"the last login password cannot be removed: add another one first",
                      Field::LoginPassword};
    }
    std::optional<Secret> passwordBefore;
    std::optional<Secret> codeBefore;
    try {
        if (changes.databasePassword) {
            passwordBefore = store.read(kDatabasePassword);
            if (!passwordBefore || passwordBefore->empty()) {
                throw Error("DatabasePassword is not in the credential store");
            }
        }
        if (changes.accessCode) {
            codeBefore = store.read(kServiceAccessCode);
        }
    } catch (const std::exception& error) {
        throw Refused{std::string(error.what()) + "; nothing was changed: " + kStoreNext +
                      ", then " + again};
    }

    std::vector<std::string> hashes;
    for (const Secret& login : changes.addLogins) {
        context.aside([&] { hashes.push_back(hashPassword(login.view())); });
    }

    Applied applied;
    Undo undo;
    const auto step = [&](const char* next, const auto& action) {
        try {
            action();
        } catch (const Refused&) {
            undo.putBack();
            throw;
        } catch (const std::exception& error) {
            const std::string left = Undo::describe(undo.putBack());
            throw Refused{std::string(error.what()) + "; " + left + ": " + next + ", then " +
                          again};
        }
    };

    if (!hashes.empty() || !removing.empty()) {
        step(kDatabaseNext, [&] {
            std::vector<StoredRow> removed;
            db.exec("BEGIN IMMEDIATE");
            try {
                createPasswordsTable(db);
                for (const std::string& hash : hashes) {
                    applied.addedLogins.push_back(addPasswordHash(db, hash));
                }
                for (const std::int64_t id : removing) {
                    auto row = db.prepare("SELECT hash, created FROM passwords WHERE id = ?1");
                    row.bind(1, id);
                    if (row.step()) {
                        removed.push_back(StoredRow{id, row.text(0), row.text(1)});
                    }
                    removePassword(db, id);
                }
                db.exec("COMMIT");
            } catch (...) {
                try {
                    db.exec("ROLLBACK");
                } catch (...) {
                    // Closing the connection rolls it back as well.
                }
                applied.addedLogins.clear();
                throw;
            }
            undo.add("the login passwords", [&db, added = applied.addedLogins, removed] {
                db.exec("BEGIN IMMEDIATE");
                try {
                    for (const std::int64_t id : added) {
                        removePassword(db, id);
                    }
                    for (const StoredRow& row : removed) {
                        auto insert = db.prepare(
                            "INSERT INTO passwords (id, hash, created) VALUES (?1, ?2, ?3)");
                        insert.bind(1, row.id).bind(2, row.hash).bind(3, row.created);
                        insert.step();
                    }
                    db.exec("COMMIT");
                } catch (...) {
                    db.exec("ROLLBACK");
                    throw;
                }
            });
        });
    }

    if (changes.monitorUrl) {
        step(kSettingsNext, [&] {
            QFile current(settingsPath);
            std::optional<QByteArray> before;
            if (current.open(QIODevice::ReadOnly)) {
                before = current.readAll();
                current.close();
            }
            // Written whole or not at all: there is something to put back only once it is.
            writeFileSettings(FileSettings{settings.DatabasePath, *changes.monitorUrl});
            undo.add("the settings file " + settingsPath.toStdString(), [settingsPath, before] {
                if (before) {
                    writeBackSettingsFile(settingsPath, *before);
                } else if (!QFile::remove(settingsPath)) {
                    throw Error("cannot remove");
                }
            });
        });
    }

    if (changes.accessCode) {
        step(kStoreNext, [&] {
            undo.add("ServiceAccessCode in the credential store", [&store, &codeBefore] {
                if (codeBefore) {
                    store.write(kServiceAccessCode, codeBefore->view());
                } else {
                    store.remove(kServiceAccessCode);
                }
            });
            store.write(kServiceAccessCode, changes.accessCode->view());
        });
    }

    if (changes.databasePassword) {
        const Secret& next = *changes.databasePassword;
        // Kept first where the next program finds it: a kill from here on leaves the change
        // for it to finish or undo (finishInterruptedRekey).
        bool keepPending = false;
        step(kStoreNext, [&] {
            undo.add("DatabasePasswordPending in the credential store", [&store, &keepPending] {
                if (!keepPending) {
                    store.remove(kDatabasePasswordPending);
                }
            });
            store.write(kDatabasePasswordPending, next.view());
        });
        afterStep("pending");
        step(kDatabaseNext, [&] { context.aside([&] { db.rekey(next.view()); }); });
        afterStep("rekey");
        // Stored only now: until then the store holds the password the file opens with.
        step(kStoreNext, [&] {
            try {
                store.write(kDatabasePassword, next.view());
            } catch (const std::exception& error) {
                try {
                    context.aside([&] { db.rekey(passwordBefore->view()); });
                } catch (const std::exception&) {
                    // The file opens with the pending one alone, which the next start stores.
                    keepPending = true;
                    undo.putBack();
                    throw Refused{std::string(error.what()) +
                                  "; the database could not be re-keyed back and now opens only "
                                  "with the new DatabasePassword, which is kept in the "
                                  "credential store as DatabasePasswordPending: " +
                                  kStoreNext + ", then " + again +
                                  "; it stores the new DatabasePassword first"};
                }
                throw;
            }
        });
        afterStep("stored");
        try {
            store.remove(kDatabasePasswordPending);
        } catch (const std::exception&) {
            // The next program that opens the database finds the change done and removes it.
        }
    }
    undo.keep();
    return applied;
}

} // namespace fd::setup
