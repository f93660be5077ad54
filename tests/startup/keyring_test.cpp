// The credential store round trip, and the start-up of app from settings and credentials to
// the main window, offscreen, on the throwaway keyring.
#include "core/error.h"
#include "forms/LOGIN.h"
#include "forms/SETUP.h"
#include "forms/datam.h"
#include "forms/main.h"
#include "startup/startup.h"
#include "store/language.h"
#include "store/passwords.h"
#include "store/sqlcipher_db.h"
#include "support/keyring_fixture.h"
#include "support/modal_watcher.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <functional>
#include <map>
#include <optional>
#include <set>

namespace {

using fdtest::BoxCatcher;
using fdtest::KeyringTest;
using fdtest::ModalWatcher;

// --- credential store ---

TEST_F(KeyringTest, SecretsRoundTripUnderTheSettingsFilesKey) {
    // The entry's key is the settings file's path, a colon and the secret's name, so two settings
    // files cannot share an entry even for the same secret.
    EXPECT_EQ(store->key(fd::kDatabasePassword),
              fd::settingsFilePath() + QStringLiteral(":DatabasePassword"));
    EXPECT_EQ(store->read(fd::kDatabasePassword), std::nullopt);

    // Cyrillic letters and a space check that the bytes come back unaltered, beyond plain ASCII.
    // The second secret is written alongside to show below that entries do not disturb one
    // another.
    store->write(fd::kDatabasePassword, "пароля 1");
    store->write(fd::kServiceAccessCode, "code");
    EXPECT_EQ(store->read(fd::kDatabasePassword), std::optional<std::string>("пароля 1"));
    EXPECT_EQ(store->read(fd::kServiceAccessCode), std::optional<std::string>("code"));

    // Writing over an existing entry replaces it; the old value must not remain or make the write
    // fail.
    store->write(fd::kDatabasePassword, "second");
    EXPECT_EQ(store->read(fd::kDatabasePassword), std::optional<std::string>("second"));

    // Another settings file has entries of its own.
    const fd::CredentialStore other(dir.filePath("elsewhere/app.ini"));
    EXPECT_EQ(other.read(fd::kDatabasePassword), std::nullopt);

    // Removal touches the named entry alone: the access code written earlier must still be there
    // afterwards, and a second removal of the same name is no error.
    store->remove(fd::kDatabasePassword);
    EXPECT_EQ(store->read(fd::kDatabasePassword), std::nullopt);
    EXPECT_NO_THROW(store->remove(fd::kDatabasePassword)) << "removing an absent entry";
    EXPECT_EQ(store->read(fd::kServiceAccessCode), std::optional<std::string>("code"));
}

// --- start-up ---

constexpr char kDbPassword[] = "db-secret-41";
// Like kDbPassword, a distinctive string that would not turn up in a message by chance, so
// StartupFailsTest can search the error box's text for it.
constexpr char kAccessCode[] = "code-secret-42";
constexpr char kUrl[] = "https://monitor.example/api";

/// A deployment in the test's folder, the start-up run on it, and what it showed.
class StartupTest : public KeyringTest {
public:
    // Gives the path only. The data folder comes from deploy() and the file from createDatabase()
    // or from the program itself.
    QString database() const { return dir.filePath("data/Temp.db"); }

    /// Settings file and secrets as appsetup leaves them; a null value leaves one out.
    void deploy(const char* databasePath, const char* url, const char* password, const char* code) {
        // The data folder is made whatever databasePath says, so a path into another folder, such
        // as gone/Temp.db, still points to a folder that does not exist.
        QDir().mkpath(dir.filePath("data"));
        QSettings file(fd::settingsFilePath(), QSettings::IniFormat);
        if (databasePath != nullptr) {
            file.setValue("DatabasePath", QString::fromUtf8(databasePath));
        }
        if (url != nullptr) {
            file.setValue("MonitorServerUrl", QString::fromUtf8(url));
        }
        file.sync();
        if (password != nullptr) {
            store->write(fd::kDatabasePassword, password);
        }
        if (code != nullptr) {
            store->write(fd::kServiceAccessCode, code);
        }
    }
    // The temporary byte array behind constData() lives until the end of the full expression, so
    // the pointer stays valid throughout the call to deploy().
    void deployAll() { deploy(database().toUtf8().constData(), kUrl, kDbPassword, kAccessCode); }

    /// A database keyed with kDbPassword holding one login password.
    void createDatabase(const std::string& login) {
        // Needs deploy() first, because opening creates the file but not its folder. The
        // connection goes out of scope on return, before a test takes a digest of the file or
        // starts the program.
        fd::sql::Database db(database().toStdString(), kDbPassword,
                             fd::sql::OpenMode::CreateOrOpen);
        fd::createPasswordsTable(db);
        fd::addPassword(db, login);
    }

protected:
    /// Runs the start-up with the main window of makeMainWindow (by default a stand-in
    /// that records the settings it is given); onLogin drives the login dialog, onSetup the
    /// setup window when one shows.
    int run(std::function<void(TLoginF&)> onLogin, fd::MainWindowFactory makeMainWindow = {},
            std::function<void(TSetupF&)> onSetup = {}) {
        if (!makeMainWindow) {
            makeMainWindow = [&](fd::DeviceSettings settings, QWidget* parent) {
                received = std::move(settings);
                auto window = std::make_unique<QDialog>(parent);
                window->setObjectName("APP");
                return window;
            };
        }
        // The watcher has to exist before runApp() is called, because the windows are driven from
        // this callback while runApp() is still running.
        ModalWatcher windows(false, [&](QWidget* w) {
            if (auto* login = dynamic_cast<TLoginF*>(w)) {
                ++loginsShown;
                // The globals are checked before onLogin, which may close the dialog and so move
                // the start-up on.
                EXPECT_EQ(LoginF, w);
                EXPECT_NE(DataModule2, nullptr);
                EXPECT_EQ(w->parentWidget(), nullptr) << "the login is a top-level window";
                onLogin(*login);
            } else if (auto* setup = dynamic_cast<TSetupF*>(w); setup && onSetup) {
                // Reached only when the test passed onSetup. Without it a setup window falls
                // through to the last branch and counts as a failure, so tests that expect a
                // complete setup need no check of their own.
                ++setupsShown;
                onSetup(*setup);
            } else if (w->objectName() == "APP") {
                ++mainWindowsShown;
                // The login stays alive, hidden, as the parent of the main window, so LoginF must
                // still be set here.
                EXPECT_EQ(w->parentWidget(), LoginF) << "the main window has no taskbar button";
                EXPECT_FALSE(LoginF->isVisible());
                // Closing the window lets runApp() return; nothing else in the test would end it.
                w->close();
            } else {
                // An unexpected window is closed as well as reported, so that the run ends with a
                // failure instead of waiting for input.
                ADD_FAILURE() << "unexpected window " << w->objectName().toStdString();
                w->close();
            }
        });
        // With secrets set, the start-up reads them from the given store; otherwise the shorter
        // call leaves both the mode and the store to their defaults.
        const int status = secrets != nullptr
                               ? fd::runApp(makeMainWindow, fd::StartMode::Operate, *secrets)
                               : fd::runApp(makeMainWindow);
        // Both globals must be cleared by the time runApp() returns, whichever way the run ended:
        // login accepted, login closed, setup cancelled or start-up failed.
        EXPECT_EQ(LoginF, nullptr);
        EXPECT_EQ(DataModule2, nullptr);
        return status;
    }

    // A member rather than a local of run(), so a test can still examine the caught boxes after
    // the run has returned.
    BoxCatcher boxes;
    // Not owned: a test points it at an object of its own, which must outlive the call to run().
    fd::SecretStore* secrets = nullptr; // none: the system's
    // The counters add up over the life of the fixture, as run() does not reset them. The tests
    // here call run() once each, so a count of 1 means shown exactly once.
    int setupsShown = 0;
    int loginsShown = 0;
    int mainWindowsShown = 0;
    // Filled by the default factory of run() alone; a test that passes its own factory finds it
    // empty.
    std::optional<fd::DeviceSettings> received;
};

// A file that cannot be opened gives an empty array, which no real digest equals, since SHA-256
// yields 32 bytes even for an empty file.
QByteArray digest(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

TEST_F(StartupTest, GoodLoginOpensTheMainWindowWithTheSettingsAndEndsWhenItCloses) {
    deployAll();
    createDatabase("operator");
    // Taken after the database is complete and before the program runs, so any difference at the
    // end comes from the run itself.
    const QByteArray before = digest(database());

    const int status = run([](TLoginF& login) {
        // Typed as a user would, key by key, with Return to submit, so the dialog's own key
        // handling is part of the test.
        QTest::keyClicks(login.passe, "operator");
        QTest::keyClick(login.passe, Qt::Key_Return);
    });

    EXPECT_EQ(status, 0);
    EXPECT_EQ(loginsShown, 1) << "the login is not shown again";
    EXPECT_EQ(mainWindowsShown, 1);
    ASSERT_TRUE(received.has_value()) << "no main window";
    EXPECT_EQ(received->MonitorServerUrl, u"https://monitor.example/api");
    EXPECT_EQ(received->ServiceAccessCode.view(), u"code-secret-42");
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_EQ(digest(database()), before) << "the program writes nothing";
}

TEST_F(StartupTest, TheMainWindowIsTAPPAsAPPlWhileItIsOpen) {
    deployAll();
    createDatabase("operator");
    const int status = run(
        [](TLoginF& login) {
            QTest::keyClicks(login.passe, "operator");
            QTest::keyClick(login.passe, Qt::Key_Return);
            // The key click is handled before it returns, so the password has been accepted by
            // now, yet control is still inside the login's callback and the factory below has not
            // been called.
            EXPECT_EQ(APPl, nullptr) << "no main window before the login ends";
        },
        [&](fd::DeviceSettings settings, QWidget* parent) {
            auto window = fd::makeTAPP(std::move(settings), parent);
            EXPECT_EQ(APPl, window.get());
            return window;
        });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(mainWindowsShown, 1);
    EXPECT_EQ(APPl, nullptr) << "destroyed when closed";
    EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(StartupTest, CloseBoxOnTheLoginEndsWithoutTheMainWindow) {
    deployAll();
    createDatabase("operator");
    const int status = run([](TLoginF& login) {
        // The wrong password is typed but not submitted. Closing the dialog must not check it, so
        // no error box appears, and the status is 0 because leaving at the login is an ordinary
        // end.
        QTest::keyClicks(login.passe, "not it");
        login.close();
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(loginsShown, 1);
    EXPECT_EQ(mainWindowsShown, 0);
    EXPECT_FALSE(received.has_value());
    EXPECT_TRUE(boxes.shown.empty());
}

// A complete setup whose database file is missing, its folder there: the connection creates
// it, empty and keyed, and the login finds no passwords; the program creates no table.
TEST_F(StartupTest, MissingDatabaseIsCreatedEncryptedAndTheLoginFindsNoPasswords) {
    deployAll();
    // Makes sure of the starting point: deployAll() stored the path and made the folder, but no
    // file.
    ASSERT_FALSE(QFile::exists(database()));
    const int status = run([](TLoginF& login) {
        // Return on an empty field is enough to bring up the box about missing passwords. The
        // login must survive it and stay open, so the test closes it itself.
        QTest::keyClick(login.passe, Qt::Key_Return);
        EXPECT_TRUE(login.isVisible());
        login.close();
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(setupsShown, 0);
    EXPECT_FALSE(received.has_value());
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, TLoginF::noPasswordsText());

    // ExistingOnly makes this opening prove that the run left a file behind, and kDbPassword that
    // it was keyed with the stored password. The wrong password below must then be refused.
    fd::sql::Database db(database().toStdString(), kDbPassword, fd::sql::OpenMode::ExistingOnly);
    EXPECT_FALSE(db.hasTable("passwords")) << "the program creates no table";
    EXPECT_THROW(
        fd::sql::Database(database().toStdString(), "other", fd::sql::OpenMode::ExistingOnly),
        fd::Error);
}

struct StartupFailure {
    // Becomes the end of the test's name, so it must be unique in the list and hold only letters,
    // digits and underscores, as googletest demands.
    const char* name;
    // Runs inside the test body on the live fixture, since the folder and the store do not exist
    // yet when the list of cases is built.
    std::function<void(StartupTest&)> prepare;
    const char* named; // what the error box names
    friend void PrintTo(const StartupFailure& c, std::ostream* os) { *os << c.name; }
};

/// The system's secrets, of which each is read once; a second read of it fails, as from a
/// store that was locked or went away meanwhile.
class ReadOnceSecrets final : public fd::SecretStore {
public:
    std::optional<fd::Secret> read(std::string_view name) const override {
        // insert() reports false in second when the name was already there. The first read of
        // DatabasePassword is thus passed on and the next one throws, while other names still have
        // their first read left.
        if (!read_.insert(std::string(name)).second) {
            throw fd::Error("The credential store went away");
        }
        return system_.read(name);
    }
    // Writing or removing leaves read_ alone, so it does not earn a name another read.
    void write(std::string_view name, std::string_view secret) override {
        system_.write(name, secret);
    }
    void remove(std::string_view name) override { system_.remove(name); }

private:
    fd::SystemSecrets system_;
    // Mutable because read() is const in the interface but has to remember the names asked for.
    mutable std::set<std::string> read_;
};

TEST_F(StartupTest, ASecretThatCannotBeReadAfterTheCheckIsShownAndEndsBeforeTheLogin) {
    deployAll();
    createDatabase("login 1");
    ReadOnceSecrets once;
    // Makes run() hand this store to runApp(). The check for a complete setup uses up the one read
    // of a secret, and the start-up's next read of it meets the exception.
    secrets = &once;
    const int status = run([](TLoginF& login) { login.close(); });
    EXPECT_EQ(status, 1);
    EXPECT_EQ(loginsShown, 0);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, "The credential store went away");
}

class StartupFailsTest : public StartupTest, public testing::WithParamInterface<StartupFailure> {};

TEST_P(StartupFailsTest, ErrorBoxThenExitBeforeTheLogin) {
    GetParam().prepare(*this);
    // The login should not appear at all. Should it do so, closing it lets the run finish, and
    // loginsShown reveals it below.
    const int status = run([](TLoginF& login) { login.close(); });

    EXPECT_NE(status, 0);
    EXPECT_EQ(loginsShown, 0);
    EXPECT_FALSE(received.has_value());
    ASSERT_EQ(boxes.shown.size(), 1u);
    const QString text = boxes.shown[0].text;
    EXPECT_EQ(boxes.shown[0].icon, QMessageBox::Critical);
    EXPECT_TRUE(text.contains(QString::fromUtf8(GetParam().named))) << text.toStdString();
    // The message has to name the cause without giving away either secret, whatever the failure
    // was.
    EXPECT_FALSE(text.contains(kDbPassword)) << text.toStdString();
    EXPECT_FALSE(text.contains(kAccessCode)) << text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartupFailsTest,
    testing::Values(StartupFailure{"WrongDatabasePassword",
                                   [](StartupTest& t) {
                                       t.deployAll();
                                       // The unnamed connection creates the file under another
                                       // password and is gone at the end of the statement. The
                                       // stored kDbPassword then no longer fits the file.
                                       fd::sql::Database(t.database().toStdString(), "another one",
                                                         fd::sql::OpenMode::CreateOrOpen);
                                   },
                                   "не е база данни"},
                    StartupFailure{"FileNotADatabase",
                                   [](StartupTest& t) {
                                       t.deployAll();
                                       QFile file(t.database());
                                       // ASSERT_TRUE leaves only this lambda when it fails; the
                                       // failure is recorded, and the test body goes on.
                                       ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                                       file.write(QByteArray(4096, 'x'));
                                   },
                                   "не е база данни"},
                    StartupFailure{"DatabaseFolderMissing",
                                   [](StartupTest& t) {
                                       // The deploy() call makes data but not gone, so the
                                       // database cannot be created at this path, unlike in the
                                       // test where only the file is missing.
                                       t.deploy(t.dir.filePath("gone/Temp.db").toUtf8().constData(),
                                                kUrl, kDbPassword, kAccessCode);
                                   },
                                   "файлът не може да се отвори"}),
    [](const testing::TestParamInfo<StartupFailure>& info) { return info.param.name; });

/// Every file under a folder with its bytes.
std::map<QString, QByteArray> filesUnder(const QString& folder) {
    // Keys are full paths, as the iterator's next() returns them. A file that cannot be read still
    // gets an entry, so its appearing or vanishing shows when two maps are compared.
    std::map<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        files[file.fileName()] = file.open(QIODevice::ReadOnly) ? file.readAll() : "unreadable";
    }
    return files;
}

struct Incomplete {
    const char* name;
    std::function<void(StartupTest&)> prepare;
    const char* notice;  // what the window's notice names
    const char* offered; // the database file offered, in the test's folder; "" the default
    bool urlKept;        // the address field holds MonitorServerUrl
    friend void PrintTo(const Incomplete& c, std::ostream* os) { *os << c.name; }
};

class IncompleteSetupTest : public StartupTest, public testing::WithParamInterface<Incomplete> {};

TEST_P(IncompleteSetupTest, OpensTheSetupWindowAndItsCancelEndsWritingNothing) {
    GetParam().prepare(*this);
    // Taken after prepare, so that the settings and database of the case count as the starting
    // state and only the program's own writes show up.
    const auto before = filesUnder(dir.path());
    const int status =
        run([](TLoginF& login) { login.close(); }, {},
            [&](TSetupF& window) {
                EXPECT_EQ(window.windowTitle(), "Настройка");
                EXPECT_FALSE(window.changing());
                EXPECT_TRUE(window.Notice->text().contains(QString::fromUtf8(GetParam().notice)))
                    << window.Notice->text().toStdString();
                // An empty offered, whose first character is the terminator, selects the default
                // path under data-home; data/Temp.db selects the deployed one.
                const QString offered = *GetParam().offered
                                            ? dir.filePath(GetParam().offered)
                                            : dir.filePath("data-home/fdlink/fdlink.db");
                // The field shows the path with the platform's separators, so it is turned back to
                // forward slashes before comparing.
                EXPECT_EQ(QDir::fromNativeSeparators(window.DatabaseEdit->text()), offered);
                EXPECT_EQ(window.UrlEdit->text(), GetParam().urlKept ? kUrl : "");
                QTest::mouseClick(window.CancelButton, Qt::LeftButton);
            });

    EXPECT_EQ(status, 0);
    EXPECT_EQ(setupsShown, 1);
    EXPECT_EQ(loginsShown, 0);
    // The message after the stream operator is evaluated only when the expectation fails, that is
    // when there is a first box to index.
    EXPECT_TRUE(boxes.shown.empty()) << boxes.shown[0].text.toStdString();
    EXPECT_EQ(filesUnder(dir.path()), before) << "a file was written or changed";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IncompleteSetupTest,
    testing::Values(
        Incomplete{"NoSettingsFile", [](StartupTest&) {}, "още не е настроен", "", false},
        // fdlink-setup language before the first start: a settings file, and no setup.
        Incomplete{"OnlyTheLanguageSet",
                   [](StartupTest&) { fd::writeLanguageSetting(fd::Language::English); },
                   "още не е настроен", "", false},
        Incomplete{"NoDatabasePath",
                   [](StartupTest& t) { t.deploy(nullptr, kUrl, kDbPassword, kAccessCode); },
                   "липсва още: Файл на базата данни.", "", true},
        Incomplete{"NoMonitorServerUrl",
                   [](StartupTest& t) {
                       t.deploy(t.database().toUtf8().constData(), nullptr, kDbPassword,
                                kAccessCode);
                       t.createDatabase("operator");
                   },
                   "липсва още: Адрес на сървъра за наблюдение.", "data/Temp.db", false},
        Incomplete{"NoDatabasePassword",
                   [](StartupTest& t) {
                       // The database exists and is keyed, but its password is not stored. The
                       // window must still offer the configured file and address and ask only for
                       // what is missing.
                       t.deploy(t.database().toUtf8().constData(), kUrl, nullptr, kAccessCode);
                       t.createDatabase("operator");
                   },
                   "липсва още: Парола на базата данни.", "data/Temp.db", true},
        Incomplete{"NoServiceAccessCode",
                   [](StartupTest& t) {
                       t.deploy(t.database().toUtf8().constData(), kUrl, kDbPassword, nullptr);
                       t.createDatabase("operator");
                   },
                   "липсва още: Код за сервизен достъп.", "data/Temp.db", true},
        Incomplete{"NoServiceAccessCodeNorDatabaseFile",
                   [](StartupTest& t) {
                       // Without createDatabase() the file is absent too. The notice names the
                       // access code alone, and the comparison of files shows that the window did
                       // not create the database.
                       t.deploy(t.database().toUtf8().constData(), kUrl, kDbPassword, nullptr);
                   },
                   "липсва още: Код за сервизен достъп.", "data/Temp.db", true}),
    [](const testing::TestParamInfo<Incomplete>& info) { return info.param.name; });

} // namespace
