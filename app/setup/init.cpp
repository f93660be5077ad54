/*
 * Sets up a PC in two phases. The constructor checks the request and the credential store and
 * reads the plan an interrupted run may have left. run() then proves the password of a kept
 * database and hashes the login password, puts back what the earlier run left, records the present
 * state, and gives runSteps an ordered list of steps. One InitPlan ties this together: it is
 * filled from the present state, handed to the plan step, and written again once the database is
 * made. The slow work that can be refused comes before the first change.
 */
#include "setup/init.h"

#include "core/error.h"
#include "platform/qt_text.h"
#include "setup/refused.h"
#include "setup/steps.h"
#include "store/credentials.h"
#include "store/ini_text.h"
#include "store/language.h"
#include "store/passwords.h"
#include "store/settings.h"
#include "store/sqlcipher_db.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <filesystem>

namespace fd::setup {

namespace {

std::string joined(const std::vector<std::string>& parts, const char* between) {
    std::string out;
    for (const std::string& part : parts) {
        out += (out.empty() ? "" : between) + part;
    }
    return out;
}

// Compares absolute paths as text, so a relative path matches its absolute form, but symbolic
// links are not resolved.
bool samePath(const QString& a, const QString& b) {
    return QFileInfo(a).absoluteFilePath() == QFileInfo(b).absoluteFilePath();
}

void requireSecrets(const InitSecrets& secrets) {
    const auto require = [](const Secret& secret, const QString& what, Field field) {
        if (secret.empty()) {
            throw Refused{qtToUtf8(what), field};
        }
    };
    require(
        secrets.databasePassword,
        QCoreApplication::translate("fd::setup", "%1 is empty").arg(settingName(kDatabasePassword)),
        Field::DatabasePassword);
    require(secrets.accessCode,
            QCoreApplication::translate("fd::setup", "%1 is empty")
                .arg(settingName(kServiceAccessCode)),
            Field::ServiceAccessCode);
    // No login password is allowed and means that none is added; one that is given but empty is
    // refused.
    if (secrets.loginPassword) {
        require(*secrets.loginPassword,
                QCoreApplication::translate("fd::setup", "the login password is empty"),
                Field::LoginPassword);
    }
}

/// The database kept, opened with the password: deriving its key proves the password
/// before anything changes.
sql::Database openKept(const QString& path, const Secret& password,
                       const SlowStepRunner& runSlowStep, const std::string& again) {
    // Optional because the database is built inside the callback and has to outlive it; it is
    // moved out to the caller at the end.
    std::optional<sql::Database> db;
    try {
        runSlowStep([&] {
            // ExistingOnly keeps a file that has vanished since the check from being replaced by a
            // new, empty database.
            db.emplace(std::filesystem::path(path.toStdU16String()), password.view(),
                       sql::OpenMode::ExistingOnly);
        });
    } catch (const Error& error) {
        // This local hides the Secret parameter of the same name, so the messages below carry the
        // setting's name and not the password.
        const QString password = settingName(kDatabasePassword);
        //: %1 is the setting's name, %2 why the database did not open.
        throw stopped(
            qtToUtf8(QCoreApplication::translate(
                         "fd::setup", "the existing database does not open with this %1 (%2)")
                         .arg(password, QString::fromUtf8(error.what()))),
            qtToUtf8(QCoreApplication::translate("fd::setup",
                                                 "give the %1 it was made with, or move %2 away to "
                                                 "make a new one")
                         .arg(password, path)),
            again, {}, {}, Field::DatabasePassword);
    }
    return std::move(*db);
}

/// Puts back what an earlier run left unfinished; what was found and done, for the user.
std::string putBackEarlierRun(const InitPlan& unfinished, SecretStore& store,
                              const std::string& again) {
    const PutBack back = putBackUnfinished(unfinished, store);
    const QString found = QString::fromStdString(describeUnfinished(unfinished));
    // Anything left over stops the run: going on would record a half-restored state as the one to
    // return to.
    if (!back.left.empty()) {
        //: %2 lists what could not be put back, between commas.
        throw Refused{qtToUtf8(QCoreApplication::translate(
                                   "fd::setup", "found %1 and could not put back %2: make them "
                                                "writable, then %3")
                                   .arg(found, QString::fromStdString(joined(back.left, ", ")),
                                        QString::fromStdString(again)))};
    }
    if (back.done.empty()) {
        return qtToUtf8(
            QCoreApplication::translate("fd::setup", "found %1, which had changed nothing")
                .arg(found));
    }
    //: %2 lists what was put back, between semicolons.
    return qtToUtf8(
        QCoreApplication::translate("fd::setup", "found %1 and put back what it had changed: %2")
            .arg(found, QString::fromStdString(joined(back.done, "; "))));
}

/// The secret as it is before the run, for putting back; the plan notes one that has none.
std::optional<Secret> before(SecretStore& store, std::string_view name, InitPlan& plan,
                             const std::string& again) {
    std::optional<Secret> value;
    try {
        value = store.read(name);
    } catch (const std::exception& error) {
        throw stopped(error.what(), kCredentialStoreAdvice, again);
    }
    // Having no entry is a normal answer, not an error. Only the name goes into the plan, which
    // holds no secret values; the value itself is returned for the step to keep in memory.
    if (!value) {
        // The length is passed explicitly because a string_view need not end in a null character.
        plan.secretsAbsentBefore.push_back(QString::fromUtf8(name.data(), name.size()));
    }
    return value;
}

} // namespace

Init::Init(InitRequest request, const Context& context)
    : request_(std::move(request)), context_(context) {
    checkMonitorUrl(request_.monitorUrl);
    try {
        // Read before the database is checked, because the plan can change whether the file found
        // there counts as one to keep.
        unfinished_ = readUnfinishedSetup();
    } catch (const std::exception& error) {
        //: %1 is why the file of an unfinished setup cannot be used; %2 how to try again.
        throw Refused{qtToUtf8(QCoreApplication::translate("fd::setup", "%1: remove it, then %2")
                                   .arg(QString::fromUtf8(error.what()),
                                        QString::fromStdString(context_.howToRetry)))};
    }
    database_ = checkDatabaseFile(request_.database, request_.createFolder);
    // A database the unfinished run created is not kept: it goes with the rest of what that
    // run left.
    if (unfinished_ && unfinished_->createsDatabase &&
        samePath(unfinished_->database, database_.path) && madeByTheRun(*unfinished_)) {
        database_.exists = false;
    }
    settingsPath_ = settingsFilePath();
    // Only the refusal matters here and the bytes are dropped: planNow() reads them again, since
    // putting back an earlier run can change the file in between.
    checkSettingsFile(settingsPath_, context_.howToRetry);

    // Reach the store before anything is asked: an unreachable or locked one refuses here.
    try {
        // The values read are thrown away; the calls only show whether the store answers.
        context_.secrets.read(kDatabasePassword);
        context_.secrets.read(kServiceAccessCode);
        checkTakesWrites(context_.secrets);
    } catch (const std::exception& error) {
        throw stopped(error.what(), kCredentialStoreAdvice, context_.howToRetry);
    }
}

// Call this after an earlier run has been put back, since whatever is on disk now becomes the
// state that a failed run returns to.
InitPlan Init::planNow() const {
    InitPlan plan;
    plan.started = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    plan.by = request_.by;
    plan.database = database_.path;
    plan.createsDatabase = !keepsDatabase();
    // Worked out afresh instead of taken from database_.missingFolders, because the folders may
    // have changed since the constructor ran.
    plan.databaseFolders = missingFolders(QFileInfo(database_.path).absolutePath()).folders;
    plan.settingsFile = settingsPath_;
    plan.settingsBefore = checkSettingsFile(settingsPath_, context_.howToRetry).bytes;
    // Measured from the plan file's folder, which has to exist before the plan can be written.
    plan.settingsFolders = missingFolders(QFileInfo(unfinishedSetupPath()).absolutePath()).folders;
    return plan;
}

InitDone Init::run(InitSecrets secrets) {
    requireSecrets(secrets);
    SecretStore& store = context_.secrets;
    std::optional<sql::Database> db;
    // For a new database db stays empty, and the database step receives it that way.
    if (keepsDatabase()) {
        db = openKept(database_.path, secrets.databasePassword, context_.runSlowStep,
                      context_.howToRetry);
    }
    std::optional<std::string> loginHash;
    if (secrets.loginPassword) {
        // The result is used right after this call, so the runner must not return before the work
        // has finished.
        context_.runSlowStep([&] { loginHash = hashPassword(secrets.loginPassword->view()); });
    }
    // Building this value is what puts the earlier run back, and that can already change files and
    // secrets. It therefore follows the password check and the hashing, either of which may still
    // fail.
    InitDone done{settingsPath_, database_.path, std::nullopt,
                  unfinished_ ? putBackEarlierRun(*unfinished_, store, context_.howToRetry) : ""};

    // What is there now: the plan, written before the first change, names what to put back.
    InitPlan plan = planNow();
    // Both before() calls can add names to plan, so they have to come ahead of the plan step.
    std::optional<Secret> passwordBefore =
        before(store, kDatabasePassword, plan, context_.howToRetry);
    std::optional<Secret> codeBefore = before(store, kServiceAccessCode, plan, context_.howToRetry);
    Steps steps;
    // The order matters from here on: the settings folders come first because the plan file lives
    // in them, and the plan precedes the database and the secrets it is meant to cover.
    steps.push_back(
        std::make_unique<FoldersStep>(plan.settingsFolders,
                                      qtToUtf8(QCoreApplication::translate(
                                          "fd::setup", "the folders made for the settings file")),
                                      kSettingsNext));
    steps.push_back(std::make_unique<PlanStep>(plan, "plan"));
    steps.push_back(std::make_unique<FoldersStep>(
        plan.databaseFolders,
        qtToUtf8(QCoreApplication::translate("fd::setup", "the folders made for the database")),
        kDatabaseFolderNext));
    // The callback records the identity of the file just made and rewrites the plan file. If the
    // run is killed later, the next one can then tell this database from another file put at the
    // same path.
    auto database =
        std::make_unique<DatabaseStep>(db, database_.path, secrets.databasePassword, loginHash,
                                       context_.runSlowStep, [&](const std::string& identity) {
                                           plan.databaseMade = QString::fromStdString(identity);
                                           writeUnfinishedSetup(plan);
                                       });
    // Taken before the move, which empties the pointer. The step object stays where it is, owned
    // by steps, so its login id can still be read after the run.
    const DatabaseStep& made = *database;
    steps.push_back(std::move(database));
    steps.push_back(std::make_unique<SettingsFileStep>(
        settingsPath_, plan.settingsBefore,
        [&] {
            changeSettingsFile([&](IniText& file) {
                setFileSettings(file, FileSettings{database_.path, request_.monitorUrl});
                // Without a language in the request, the setting already in the file is left
                // alone.
                if (request_.language) {
                    setLanguage(file, *request_.language);
                }
            });
        },
        "settings"));
    // The secret steps get pointers into the secrets parameter, which lives until run() returns
    // and so outlasts runSteps.
    steps.push_back(std::make_unique<SecretStep>(store, kDatabasePassword,
                                                 &secrets.databasePassword,
                                                 std::move(passwordBefore), "DatabasePassword"));
    steps.push_back(std::make_unique<SecretStep>(store, kServiceAccessCode, &secrets.accessCode,
                                                 std::move(codeBefore), "ServiceAccessCode"));
    runSteps(steps, context_.howToRetry, done.found);
    // Reached only when runSteps did not throw, so the id belongs to a completed setup.
    done.loginId = made.loginId();
    return done;
}

} // namespace fd::setup
