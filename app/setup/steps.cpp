/*
 * Carries out a change of the setup as a list of steps that can be put back. runSteps applies them
 * in order and then calls keep from last to first; on an error it puts back the steps made so far
 * and throws one refusal, built from the error and the failed step's advice. putBackSteps undoes
 * what an earlier run made, from steps that madeBefore and absentBefore rebuild without applying
 * them. A step whose apply throws is not put back by runSteps, so apply has to clean up after
 * itself. Some steps hold only pointers to the caller's secrets, which must outlive the list.
 */
#include "setup/steps.h"

#include "core/error.h"
#include "platform/file_identity.h"
#include "platform/owner_only_file.h"
#include "platform/qt_text.h"
#include "setup/init_plan.h"
#include "setup/refused.h"
#include "setup/test_hooks.h"
#include "store/credentials.h"
#include "store/push_settings.h"
#include "store/settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace fd::setup {

namespace {

// Goes through UTF-16, so that a name in any script survives whatever the locale's encoding is.
std::filesystem::path native(const QString& path) {
    return std::filesystem::path(path.toStdU16String());
}

std::string databaseName(const QString& path) {
    return qtToUtf8(QCoreApplication::translate("fd::setup", "the database %1").arg(path));
}

} // namespace

void runSteps(const Steps& steps, const std::string& again, const std::string& note) {
    // Counts the steps whose apply has succeeded; the undoing below starts from it. When the third
    // of four steps throws in apply, it is 2, and steps 1 and 0 are put back.
    std::size_t made = 0;
    Step* failed = nullptr;
    try {
        for (; made < steps.size(); ++made) {
            failed = steps[made].get();
            failed->apply();
            if (failed->hook() != nullptr) {
                afterStep(failed->hook());
            }
        }
        // Reached only when every step is applied. made then equals the number of steps, so a keep
        // that throws has all of them put back. The step listed first is kept last.
        for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
            // Set again here so that the advice in the refusal is that of the step whose keep
            // failed.
            failed = it->get();
            (*it)->keep();
        }
    } catch (const std::exception& error) {
        // Those made, last first: the one that failed to be made left nothing of itself.
        std::vector<std::string> left;
        // The test comes before the decrement because i is unsigned: the body sees made - 1 down
        // to 0, and nothing runs when made is 0.
        for (std::size_t i = made; i-- > 0;) {
            try {
                // The sentence it returns is dropped here; only putBackSteps collects those.
                steps[i]->putBack();
            } catch (...) {
                // One step that cannot be put back does not stop the others: it is named in the
                // message and the loop goes on.
                left.push_back(steps[i]->what());
            }
        }
        // A step may throw a Refused that names a field; the new refusal carries that field on,
        // and any other error gives Field::None.
        const auto* refused = dynamic_cast<const Refused*>(&error);
        throw stopped(error.what(), advice(failed->next()), again, left, note,
                      refused != nullptr ? refused->field() : Field::None);
    }
}

// Takes every step as made, unlike runSteps, and asks each to put itself back, last first. done
// gets the sentences of those that had something to tell, left the names of those that threw.
PutBack putBackSteps(const Steps& steps) noexcept {
    PutBack result;
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
        try {
            if (std::optional<std::string> done = (*it)->putBack()) {
                result.done.push_back(std::move(*done));
            }
        } catch (...) {
            try {
                result.left.push_back((*it)->what());
            } catch (...) {
                // Out of memory: nothing more can be told.
            }
        }
    }
    return result;
}

// --- FoldersStep ---

FoldersStep::FoldersStep(QStringList deepestFirst, std::string what, const char* next)
    : Step(std::move(what), next), folders_(std::move(deepestFirst)) {}

// Filling made_ is what lets putBack remove these folders without an apply. The list is copied
// into the step first and moved only afterwards.
std::unique_ptr<FoldersStep> FoldersStep::madeBefore(QStringList deepestFirst) {
    auto step = std::make_unique<FoldersStep>(
        deepestFirst, qtToUtf8(QCoreApplication::translate("fd::setup", "the folders it made")),
        "");
    step->made_ = std::move(deepestFirst);
    return step;
}

void FoldersStep::apply() {
    // Walks the list backwards, since a parent must exist before its child: for {"/a/b/c", "/a/b"}
    // it makes "/a/b" first. Prepending then leaves made_ deepest first again, the order in which
    // putBack can remove them.
    for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) {
        switch (createOwnerOnlyFolder(native(*it))) {
        case Creation::Created:
            made_.prepend(*it);
            break;
        // Not noted in made_, so putBack leaves a folder that was there before.
        case Creation::Exists:
            break;
        case Creation::Failed:
            // Removes the folders made so far in this call, as runSteps will not do it for a step
            // that failed.
            putBack();
            throw Error(qtToUtf8(
                QCoreApplication::translate("fd::setup", "Cannot create the folder %1").arg(*it)));
        }
    }
}

std::optional<std::string> FoldersStep::putBack() {
    // Only while empty: a folder that holds something is not only the run's.
    for (const QString& folder : made_) {
        QDir().rmdir(folder);
    }
    made_.clear();
    return std::nullopt;
}

// --- SettingsFileStep ---

SettingsFileStep::SettingsFileStep(QString path, std::optional<QByteArray> before,
                                   std::function<void()> write, const char* hook)
    : Step(qtToUtf8(QCoreApplication::translate("fd::setup", "the settings file %1").arg(path)),
           kSettingsNext, hook),
      path_(std::move(path)), before_(std::move(before)), write_(std::move(write)) {}

void SettingsFileStep::apply() {
    // Written whole or not at all: a failed write leaves nothing to put back.
    write_();
}

std::optional<std::string> SettingsFileStep::putBack() {
    // No earlier contents means there was no settings file, so putting back means removing the one
    // there now.
    if (!before_) {
        if (!QFileInfo::exists(path_)) {
            return std::nullopt;
        }
        if (!QFile::remove(path_)) {
            throw Error("cannot remove");
        }
        return qtToUtf8(
            QCoreApplication::translate("fd::setup", "removed the settings file it had written"));
    }
    QFile current(path_);
    // A file that still holds the old bytes is not written again and gives no sentence. One that
    // is missing or cannot be opened counts as different and is written back.
    const bool same = current.open(QIODevice::ReadOnly) && current.readAll() == *before_;
    current.close();
    if (same) {
        return std::nullopt;
    }
    writeBackSettingsFile(path_, *before_);
    return qtToUtf8(QCoreApplication::translate("fd::setup", "wrote back the settings file"));
}

// --- PushCredentialStep ---

PushCredentialStep::PushCredentialStep(const Secret* value, std::optional<Secret> before,
                                       const char* hook)
    : Step("the push credential file " + qtToUtf8(pushCredentialPath()), kSettingsNext, hook),
      value_(value), before_(std::move(before)) {}

// A null value_ removes the file instead of writing it, so the same step serves for setting a
// credential and for dropping one.
void PushCredentialStep::apply() {
    writePushCredentialFile(value_);
}

std::optional<std::string> PushCredentialStep::putBack() {
    if (before_) {
        writePushCredentialFile(&*before_);
        return std::nullopt;
    }
    if (!QFileInfo::exists(pushCredentialPath())) {
        return std::nullopt;
    }
    writePushCredentialFile(nullptr);
    return "removed the push credential file it had written";
}

// --- SecretStep ---

SecretStep::SecretStep(SecretStore& store, std::string_view name, const Secret* value,
                       std::optional<Secret> before, const char* hook)
    : Step(qtToUtf8(QCoreApplication::translate("fd::setup", "%1 in the credential store")
                        .arg(settingName(name))),
           kCredentialStoreAdvice, hook),
      store_(store), name_(name), value_(value), before_(std::move(before)) {}

// For putBack alone, which removes the entry if there is one. There is no value, and apply would
// dereference the null pointer.
std::unique_ptr<SecretStep> SecretStep::absentBefore(SecretStore& store, std::string_view name) {
    return std::make_unique<SecretStep>(store, name, nullptr, std::nullopt);
}

void SecretStep::apply() {
    store_.write(name_, value_->view());
}

std::optional<std::string> SecretStep::putBack() {
    if (before_) {
        store_.write(name_, before_->view());
        return std::nullopt;
    }
    if (!store_.read(name_)) {
        return std::nullopt;
    }
    store_.remove(name_);
    return qtToUtf8(QCoreApplication::translate("fd::setup", "removed %1 from the credential store")
                        .arg(settingName(name_)));
}

// --- DatabaseStep ---

DatabaseStep::DatabaseStep(std::optional<sql::Database>& db, QString path, const Secret& password,
                           std::optional<std::string> loginHash, const SlowStepRunner& runSlowStep,
                           std::function<void(const std::string&)> made)
    : Step(databaseName(path), kDatabaseFolderNext, "database"), db_(db), path_(std::move(path)),
      password_(&password), loginHash_(std::move(loginHash)), runSlowStep_(&runSlowStep),
      made_(std::move(made)), creates_(!db) {}

// For putBack alone: creates_ is true so that the file is considered for removal, and identity
// decides whether it is still the one the run made.
DatabaseStep::DatabaseStep(QString path, std::optional<std::string> identity)
    : Step(databaseName(path), ""), db_(none_), path_(std::move(path)), creates_(true),
      identity_(std::move(identity)) {}

// A plan without databaseMade gives no identity, and putBack then leaves the file where it is.
std::unique_ptr<DatabaseStep> DatabaseStep::madeBefore(const InitPlan& plan) {
    return std::unique_ptr<DatabaseStep>(new DatabaseStep(
        plan.database,
        plan.databaseMade ? std::optional(qtToUtf8(*plan.databaseMade)) : std::nullopt));
}

void DatabaseStep::apply() {
    // Settled when the step was built, by whether db_ was open then; opening it further down does
    // not change it.
    if (!creates_) {
        // Kept only once every step is made: a run stopped on the way leaves it as it was.
        transaction_.emplace(*db_);
        try {
            createPasswordsTable(*db_);
            if (loginHash_) {
                loginId_ = addPasswordHash(*db_, *loginHash_);
            }
        } catch (...) {
            // Rolled back here, because putBack is not called for a step whose apply failed.
            transaction_.reset();
            throw;
        }
        return;
    }
    // A file that is there after all is refused, not taken; one that fails half way is
    // removed by the database itself.
    (*runSlowStep_)(
        [&] { db_.emplace(native(path_), password_->view(), sql::OpenMode::CreateNew); });
    try {
        createPasswordsTable(*db_);
        if (loginHash_) {
            loginId_ = addPasswordHash(*db_, *loginHash_);
        }
        // Its last change made: what tells it from a file put there later.
        identity_ = fileIdentity(native(path_));
        if (!identity_) {
            throw Error(qtToUtf8(
                QCoreApplication::translate("fd::setup", "Cannot read what the new database %1 is")
                    .arg(path_)));
        }
        // Tells the caller the identity, the value madeBefore later takes from a plan's
        // databaseMade. It is inside the try, so when it throws the new file is removed as well.
        made_(*identity_);
    } catch (...) {
        // Made by this very call: the file was not there before.
        db_.reset();
        QFile::remove(path_);
        throw;
    }
}

void DatabaseStep::keep() {
    if (transaction_) {
        // Let go of only after the commit has succeeded: if it throws, transaction_ is still there
        // for putBack to roll back. A newly created database has no transaction and nothing to do
        // here.
        transaction_->commit();
        transaction_.reset();
    }
}

std::optional<std::string> DatabaseStep::putBack() {
    // Must come before db_ is reset, as the transaction works on that open database.
    transaction_.reset(); // rolled back
    if (!creates_) {
        return std::nullopt;
    }
    db_.reset(); // closed, so that the file can be removed
    if (!QFileInfo::exists(path_)) {
        return std::nullopt;
    }
    const std::optional<std::string> now = fileIdentity(native(path_));
    // Removes only a file proven to be the run's own. With no identity noted, or one that differs
    // or cannot be read now, the file stays and a sentence says so; that is no failure, so nothing
    // is thrown.
    if (!identity_ || now != identity_) {
        return qtToUtf8(
            identity_
                ? QCoreApplication::translate(
                      "fd::setup", "left the database %1, which was changed or put there since "
                                   "it was made: it is used as an existing database")
                      .arg(path_)
                : QCoreApplication::translate(
                      "fd::setup", "left the database %1, which it was stopped before telling "
                                   "from another file: it is used as an existing database")
                      .arg(path_));
    }
    if (!QFile::remove(path_)) {
        throw Error("cannot remove");
    }
    return qtToUtf8(
        QCoreApplication::translate("fd::setup", "removed the database %1 it had created")
            .arg(path_));
}

// --- LoginPasswordsStep ---

LoginPasswordsStep::LoginPasswordsStep(sql::Database& db, std::vector<std::string> hashes,
                                       std::vector<std::int64_t> remove)
    : Step(qtToUtf8(QCoreApplication::translate("fd::setup", "the login passwords")),
           kDatabaseNext),
      db_(db), hashes_(std::move(hashes)), remove_(std::move(remove)) {}

void LoginPasswordsStep::apply() {
    // What this returns is all that putBack has to undo the change with.
    change_ = changePasswords(db_, hashes_, remove_);
}

std::optional<std::string> LoginPasswordsStep::putBack() {
    undoPasswordChange(db_, change_);
    return std::nullopt;
}

// --- RekeyStep ---

RekeyStep::RekeyStep(sql::Database& db, SecretStore& store, const Secret& next,
                     const Secret& before, const SlowStepRunner& runSlowStep)
    : Step(
          qtToUtf8(QCoreApplication::translate(
                       "fd::setup", "the database's key (it opens with the new %1 alone, which the "
                                    "next start stores from %2 in the credential store)")
                       .arg(settingName(kDatabasePassword), settingName(kDatabasePasswordPending))),
          kDatabaseNext, "rekey"),
      db_(db), store_(store), next_(next), before_(before), runSlowStep_(runSlowStep) {}

void RekeyStep::apply() {
    // Kept first where the next program finds it: a kill from here on leaves the change
    // for it to finish or undo.
    store_.write(kDatabasePasswordPending, next_.view());
    // At this point the pending entry is stored while the database still opens with the old
    // password.
    afterStep("pending");
    try {
        runSlowStep_([&] { db_.rekey(next_.view()); });
    } catch (...) {
        // Has its own try so that a failing store does not hide the error of the rekey, which is
        // what the throw below passes on.
        try {
            store_.remove(kDatabasePasswordPending);
        } catch (...) {
            // The next program finds the database as it was and removes it.
        }
        throw;
    }
}

void RekeyStep::keep() {
    // An error must not leave keep: runSteps would answer it by putting back every step, the
    // finished change of key included.
    try {
        store_.remove(kDatabasePasswordPending);
    } catch (...) {
        // The next program finds the change done and removes it.
    }
}

std::optional<std::string> RekeyStep::putBack() {
    // Re-keyed back first: when that fails, the pending entry is what opens the database.
    runSlowStep_([&] { db_.rekey(before_.view()); });
    store_.remove(kDatabasePasswordPending);
    return std::nullopt;
}

// --- PlanStep ---

PlanStep::PlanStep(const InitPlan& plan, const char* hook)
    : Step(qtToUtf8(
               QCoreApplication::translate("fd::setup", "the file %1").arg(unfinishedSetupPath())),
           kSettingsNext, hook),
      plan_(plan) {}

std::unique_ptr<PlanStep> PlanStep::madeBefore(const InitPlan& plan) {
    return std::make_unique<PlanStep>(plan);
}

void PlanStep::apply() {
    writeUnfinishedSetup(plan_);
}

// The file is wanted only while the run is under way, so keep and putBack both remove it. Both go
// from last to first: with this step at the head of the list, the file outlasts the work of the
// other steps.
void PlanStep::keep() {
    removeUnfinishedSetup();
}

std::optional<std::string> PlanStep::putBack() {
    removeUnfinishedSetup();
    return std::nullopt;
}

} // namespace fd::setup
