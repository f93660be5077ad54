#pragma once

#include "core/secret.h"
#include "setup/secret_store.h"
#include "setup/slow_step_runner.h"
#include "store/passwords.h"
#include "store/sqlcipher_db.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fd::setup {

struct InitPlan;

/// One change of a set-up run that knows how to put itself back: the settings file, a
/// stored secret, the database with its login passwords, a made folder. First setup, changes
/// to a working setup and putting back an unfinished setup are each a list of them (Steps),
/// made by runSteps or put back by putBackSteps.
class Step {
public:
    /// what names it in messages ("the settings file /x/app.ini"), next says what to do when
    /// it cannot be made, hook names it for the tests' hooks (afterStep; none: no hook).
    Step(std::string what, const char* next, const char* hook = nullptr)
        : what_(std::move(what)), next_(next), hook_(hook) {}
    virtual ~Step() = default;
    Step(const Step&) = delete;
    Step& operator=(const Step&) = delete;

    /// Makes the change. Throws when it cannot, having left nothing of it to put back.
    virtual void apply() = 0;
    /// Once every step of the run is made: keeps what is held back until then (a
    /// transaction, a pending entry). Throws when it cannot.
    virtual void keep() {}
    /// Puts the change back. Says what it did when that is worth telling ("removed the
    /// settings file it had written"); throws when it cannot.
    virtual std::optional<std::string> putBack() = 0;

    const std::string& what() const { return what_; }
    const char* next() const { return next_; }
    const char* hook() const { return hook_; }

private:
    std::string what_;
    const char* next_;
    const char* hook_;
};

using Steps = std::vector<std::unique_ptr<Step>>;

/// Makes the steps in order, each followed by the tests' hook of its name, then keeps them,
/// last first. When one fails to be made or kept, those made are put back, last first, and
/// Refused (fd::setup::stopped) says why, what could not be put back or that nothing was
/// changed, the step's next and again; note goes in brackets after that. A Refused a step
/// throws keeps its field.
void runSteps(const Steps& steps, const std::string& again, const std::string& note = {});

/// What putting back did.
struct PutBack {
    std::vector<std::string> done; ///< "removed the database /x/fdlink.db", ...
    std::vector<std::string> left; ///< what could not be put back
};

/// Puts back every step, last first, also after one that cannot be. Never throws.
PutBack putBackSteps(const Steps& steps) noexcept;

/// Folders made for a file, deepest first: each made for the user alone when missing, and
/// removed again, while empty, when put back.
class FoldersStep final : public Step {
public:
    FoldersStep(QStringList deepestFirst, std::string what, const char* next);
    /// Folders an earlier run made, to be put back.
    static std::unique_ptr<FoldersStep> madeBefore(QStringList deepestFirst);

    void apply() override;
    std::optional<std::string> putBack() override;

private:
    QStringList folders_;
    QStringList made_;
};

/// The settings file: changed by write, put back to its bytes before, or removed when
/// there was none.
class SettingsFileStep final : public Step {
public:
    SettingsFileStep(QString path, std::optional<QByteArray> before, std::function<void()> write,
                     const char* hook = nullptr);

    void apply() override;
    std::optional<std::string> putBack() override;

private:
    QString path_;
    std::optional<QByteArray> before_;
    std::function<void()> write_;
};

/// The push credential's file beside the settings (fd::pushCredentialPath): written whole
/// with the bytes value (fd::pushCredentialFile), or removed when value is null; put back
/// to its bytes before, or removed when there was none.
class PushCredentialStep final : public Step {
public:
    PushCredentialStep(const Secret* value, std::optional<Secret> before,
                       const char* hook = nullptr);

    void apply() override;
    std::optional<std::string> putBack() override;

private:
    const Secret* value_;
    std::optional<Secret> before_;
};

/// A secret in the credential store: stored, put back to its value before, or removed when
/// it had no entry.
class SecretStep final : public Step {
public:
    SecretStep(SecretStore& store, std::string_view name, const Secret* value,
               std::optional<Secret> before, const char* hook = nullptr);
    /// A secret that had no entry before an earlier run, to be put back.
    static std::unique_ptr<SecretStep> absentBefore(SecretStore& store, std::string_view name);

    void apply() override;
    std::optional<std::string> putBack() override;

private:
    SecretStore& store_;
    std::string name_;
    const Secret* value_;
    std::optional<Secret> before_;
};

/// The database with its login passwords for a first setup: a new file keyed with the
/// password, or the existing one (open in db already, its password proved), with the table
/// of login passwords and the first login password when there is one. A new file is told
/// by its identity once made (made is told it, to record); only while it is still that
/// file is it removed when put back. The changes to an existing one stay in a transaction
/// until kept.
class DatabaseStep final : public Step {
public:
    DatabaseStep(std::optional<sql::Database>& db, QString path, const Secret& password,
                 std::optional<std::string> loginHash, const SlowStepRunner& runSlowStep,
                 std::function<void(const std::string& identity)> made);
    /// The new database of an earlier run, to be put back: its identity as that run
    /// recorded it, none when it was stopped before.
    static std::unique_ptr<DatabaseStep> madeBefore(const InitPlan& plan);

    void apply() override;
    void keep() override;
    std::optional<std::string> putBack() override;

    std::optional<std::int64_t> loginId() const { return loginId_; }

private:
    DatabaseStep(QString path, std::optional<std::string> identity);

    std::optional<sql::Database> none_;
    std::optional<sql::Database>& db_;
    QString path_;
    const Secret* password_ = nullptr;
    std::optional<std::string> loginHash_;
    const SlowStepRunner* runSlowStep_ = nullptr;
    std::function<void(const std::string&)> made_;
    bool creates_ = false;
    std::optional<std::string> identity_;
    std::optional<sql::Transaction> transaction_;
    std::optional<std::int64_t> loginId_;
};

/// Login passwords of a working setup added and removed, in one transaction each way.
class LoginPasswordsStep final : public Step {
public:
    LoginPasswordsStep(sql::Database& db, std::vector<std::string> hashes,
                       std::vector<std::int64_t> remove);

    void apply() override;
    std::optional<std::string> putBack() override;

    const std::vector<std::int64_t>& added() const { return change_.added; }

private:
    sql::Database& db_;
    std::vector<std::string> hashes_;
    std::vector<std::int64_t> remove_;
    PasswordChange change_;
};

/// The open database re-keyed with a new password, journalled: the new password is kept as
/// DatabasePasswordPending before the re-key and removed once the run is kept (after a later
/// step stored it as DatabasePassword), so that a run stopped on the way is finished or
/// undone by the next program (finishInterruptedRekey). Put back, it re-keys back; when that
/// fails, the pending entry stays for the next program to store.
class RekeyStep final : public Step {
public:
    RekeyStep(sql::Database& db, SecretStore& store, const Secret& next, const Secret& before,
              const SlowStepRunner& runSlowStep);

    void apply() override;
    void keep() override;
    std::optional<std::string> putBack() override;

private:
    sql::Database& db_;
    SecretStore& store_;
    const Secret& next_;
    const Secret& before_;
    const SlowStepRunner& runSlowStep_;
};

/// The file of the unfinished run (InitPlan): written before the run's other changes,
/// written again as the run records more, removed once the run is kept or put back.
class PlanStep final : public Step {
public:
    explicit PlanStep(const InitPlan& plan, const char* hook = nullptr);
    /// An earlier run's file, to be removed.
    static std::unique_ptr<PlanStep> madeBefore(const InitPlan& plan);

    void apply() override;
    void keep() override;
    std::optional<std::string> putBack() override;

private:
    const InitPlan& plan_;
};

} // namespace fd::setup
