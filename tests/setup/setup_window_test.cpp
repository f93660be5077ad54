// The setup window offscreen, driven with key events and clicks: the first start through the
// real start-up to the login, each kind of refusal, cancelling, fdlink --setup on a working
// setup (the address, re-keying, the access code, the login passwords), and the window
// painting while the slow steps run. On the throwaway keyring of scripts/with-keyring.sh (on
// Windows the Credential Manager of the test's Wine prefix).
#include "core/error.h"
#include "forms/LOGIN.h"
#include "forms/SETUP.h"
#include "platform/file_identity.h"
#include "platform/qt_wait.h"
#include "setup/secret_store.h"
#include "setup/state.h"
#include "setup/unfinished.h"
#include "startup/startup.h"
#include "store/passwords.h"
#include "store/settings.h"
#include "store/sqlcipher_db.h"
#include "store/user_folders.h"
#include "support/held_init.h"
#include "support/keyring_fixture.h"
#include "support/log_in.h"
#include "support/modal_watcher.h"
#include "support/typing.h"
#include "support/unfinished_init.h"
#include "support/window_rig.h"

#ifndef _WIN32
#include "support/file_mode.h"
#endif

#include <QComboBox>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDirIterator>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTreeWidget>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <thread>

namespace {

using namespace std::chrono_literals;
using fdtest::BoxCatcher;
using fdtest::logIn;
using fdtest::ModalWatcher;

// The values a first set-up is given. The database password mixes Latin and Cyrillic letters, so
// its length in bytes differs from its length in characters, and as a narrow string it has to be
// read with fromUtf8.
constexpr char kUrl[] = "http://127.0.0.1:8080/fdmon3/FDMonitorPort";
constexpr char kDbPassword[] = "db-пароля-5521";
constexpr char kAccessCode[] = "code-7734";
constexpr const char* kLogin = fdtest::kLoginPassword;

/// What is typed into a first setup's fields; nothing leaves the field as it is.
struct Entries {
    // Left alone by default, so the window's own proposal stands: the default file, or the one an
    // unfinished set-up names. A test overrides single members, as in Entries{.code = ""}, and the
    // others keep values that are accepted.
    std::optional<QString> database = std::nullopt;
    std::optional<QString> url = QString(kUrl);
    std::optional<QString> password = QString::fromUtf8(kDbPassword);
    std::optional<QString> passwordAgain = QString::fromUtf8(kDbPassword);
    std::optional<QString> code = QString(kAccessCode);
    std::optional<QString> codeAgain = QString(kAccessCode);
    std::optional<QString> login = QString::fromUtf8(kLogin);
    std::optional<QString> loginAgain = QString::fromUtf8(kLogin);
};

// An absent value and an empty one differ: nullopt leaves the field with what it holds, while ""
// clears it and types nothing. The field is cleared first because typing would otherwise add to
// the old text.
void retype(QLineEdit* edit, const std::optional<QString>& text) {
    if (text) {
        edit->clear();
        fdtest::typeKeys(edit, *text);
    }
}

// Entries has a value for each field but the database, so a second fill() retypes them too. A test
// that wants to keep what was typed earlier must pass nullopt for those fields.
void fill(TSetupF& window, const Entries& e) {
    retype(window.DatabaseEdit, e.database);
    retype(window.UrlEdit, e.url);
    retype(window.DatabasePasswordEdit, e.password);
    retype(window.DatabasePasswordAgainEdit, e.passwordAgain);
    retype(window.AccessCodeEdit, e.code);
    retype(window.AccessCodeAgainEdit, e.codeAgain);
    retype(window.LoginPasswordEdit, e.login);
    retype(window.LoginPasswordAgainEdit, e.loginAgain);
}

// The click is delivered directly and its handler runs before this returns, so a test can check
// the window, the boxes and the store on the next line.
void click(QAbstractButton* button) {
    QTest::mouseClick(button, Qt::LeftButton);
}

/// Every file under a folder with a digest of its bytes.
std::map<QString, QByteArray> filesUnder(const QString& folder) {
    // Keyed by the path the iterator gives, so comparing two of these maps shows files added,
    // removed or changed. Folders are not listed, which is why tests that care about an empty
    // folder ask for it separately.
    std::map<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        files[file.fileName()] =
            file.open(QIODevice::ReadOnly)
                ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256)
                : QByteArray("unreadable");
    }
    return files;
}

/// A store that passes everything to the system's, and refuses to write the entries named.
class FailingStore final : public fd::setup::SecretStore {
public:
    std::optional<fd::Secret> read(std::string_view name) const override {
        return system.read(name);
    }
    void write(std::string_view name, std::string_view secret) override {
        // Throws before the system's store is touched, so the refused entry keeps its old value.
        // Names are compared whole: refusing "DatabasePassword" does not refuse an entry whose
        // name merely begins that way.
        if (failing.count(std::string(name)) != 0) {
            throw fd::Error("The credential store is unavailable: refused for the test");
        }
        system.write(name, secret);
    }
    // Removing is never refused here, so a run that fails can still take back the entries it has
    // written.
    void remove(std::string_view name) override { system.remove(name); }

    // The real store underneath, the same one that the fixture's own store reads, so a test can
    // check what got through.
    fd::setup::SystemSecrets system;
    // Filled by the test after construction; while it is empty the class only passes calls on.
    std::set<std::string> failing;
};

// Drives the real start-up through run(), with a handler for each kind of window, and holds the
// helpers that look at the result from outside: in the files, the credential store and the
// database. The folder and the store come from the keyring fixture. A test that needs a store that
// fails, or a step runner of its own, builds TSetupF itself instead of calling run().
class SetupWindowTest : public fdtest::KeyringTest {
public:
    // Where the window proposes to put a new database. Neither the file nor its folder exists
    // until a set-up has run, and the tests rely on that.
    QString defaultDatabase() const { return dir.filePath("data-home/fdlink/fdlink.db"); }

    /// Runs the start-up; each window that shows goes to its handler (a missing one is a
    /// failure) and is counted. The main window is a stand-in that records the settings it
    /// is given.
    int run(std::function<void(TSetupF&)> onSetup, std::function<void(TLoginF&)> onLogin,
            fd::StartMode mode = fd::StartMode::Operate) {
        // Counted anew for each run, so a test that first sets up and then starts again sees only
        // the windows of its last start.
        setupsShown = loginsShown = mainWindowsShown = 0;
        // The start-up waits inside each window it opens, so each branch must end in the window
        // being closed or accepted, or the run would not return. That is why an unexpected window
        // is closed after the failure is recorded.
        ModalWatcher windows(false, [&](QWidget* w) {
            if (auto* setup = dynamic_cast<TSetupF*>(w)) {
                ++setupsShown;
                if (onSetup) {
                    onSetup(*setup);
                } else {
                    ADD_FAILURE() << "the setup window showed";
                    setup->reject();
                }
            } else if (auto* login = dynamic_cast<TLoginF*>(w)) {
                ++loginsShown;
                if (onLogin) {
                    onLogin(*login);
                } else {
                    ADD_FAILURE() << "the login showed";
                    login->reject();
                }
            } else if (w->objectName() == fdtest::kStandInName) {
                ++mainWindowsShown;
                w->close();
            } else {
                ADD_FAILURE() << "unexpected window " << w->objectName().toStdString();
                w->close();
            }
        });
        // Cleared before the start, so it holds a value afterwards only if this run got as far as
        // the main window.
        received.reset();
        return fd::runApp(fdtest::standInMainWindow(&received), mode);
    }

    /// A working setup as a first start leaves it, made through the window.
    void setUpThroughTheWindow() {
        // The login is turned away, so the program ends with status 0 after the set-up and before
        // the main window. What is left is a finished set-up and no open window.
        const int status = run(
            [](TSetupF& window) {
                fill(window, {});
                click(window.DoneButton);
            },
            [](TLoginF& login) { login.reject(); });
        ASSERT_EQ(status, 0);
        // The text after << is evaluated only when the check fails, that is, when a box was shown,
        // so shown[0] is not read from an empty list.
        ASSERT_TRUE(boxes.shown.empty()) << boxes.shown[0].text.toStdString();
        fd::setup::SystemSecrets secrets;
        // Looked at anew from the files and the store, not asked of the window, so the tests that
        // build on this start from what was really saved.
        const fd::setup::SetupState found = fd::setup::inspectSetup(secrets);
        ASSERT_TRUE(found.complete()) << found.notice().toStdString();
    }

    /// Nothing of a setup exists: no settings file, no database, no secret, no file of an
    /// unfinished setup.
    void expectNothingWritten() const {
        EXPECT_FALSE(QFile::exists(fd::settingsFilePath()));
        EXPECT_FALSE(QFile::exists(fd::setup::unfinishedSetupPath()));
        EXPECT_FALSE(QFile::exists(defaultDatabase()));
        // The folder is asked for too, since one left behind empty would escape the checks for
        // files.
        EXPECT_FALSE(QFile::exists(dir.filePath("data-home/fdlink")));
        EXPECT_EQ(store->read(fd::kDatabasePassword), std::nullopt);
        EXPECT_EQ(store->read(fd::kServiceAccessCode), std::nullopt);
    }

    /// Whether any file under the test's folder holds one of the secrets.
    bool aSecretInAFile() const {
        QDirIterator it(dir.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            // A file that cannot be opened counts as empty. The search is for the secrets' UTF-8
            // bytes, so it finds them in plain text, in the settings file for example, but not
            // inside an encrypted database.
            const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : "";
            for (const char* secret : {kDbPassword, kAccessCode, kLogin}) {
                if (bytes.contains(secret)) {
                    return true;
                }
            }
        }
        return false;
    }

    // Opened with ExistingOnly, so asking does not create the file. The connection is a temporary
    // and closes at once. A wrong password and any other fd::Error both give false, so tests pair
    // a false answer with a check that another password does open the file.
    static bool opens(const QString& path, const std::string& password) {
        try {
            fd::sql::Database(path.toStdU16String(), password, fd::sql::OpenMode::ExistingOnly);
            return true;
        } catch (const fd::Error&) {
            return false;
        }
    }

    // In order of id, so the earliest login password comes first and stored[0] is the one that was
    // there before. Uses a connection of its own, so it sees only what has been written to the
    // file.
    static std::vector<std::string> hashes(const QString& path, const std::string& password) {
        fd::sql::Database db(path.toStdU16String(), password, fd::sql::OpenMode::ExistingOnly);
        std::vector<std::string> result;
        auto query = db.prepare("SELECT hash FROM passwords ORDER BY id");
        while (query.step()) {
            result.push_back(query.text(0));
        }
        return result;
    }

    // Collects message boxes for the whole test; run() does not clear it. A test with several
    // starts therefore sees the boxes of all of them together.
    BoxCatcher boxes;
    int setupsShown = 0;
    int loginsShown = 0;
    int mainWindowsShown = 0;
    // The settings handed to the main window by the latest run, or nothing if that run ended
    // earlier.
    std::optional<fd::DeviceSettings> received;
};

// --- the first start ---

TEST_F(SetupWindowTest, FirstStartSetsUpAndGoesOnToTheLogin) {
    const int status = run(
        [&](TSetupF& window) {
            EXPECT_EQ(window.windowTitle(), "Настройка");
            // Each field is named by its label, as a screen reader says it.
            std::map<QString, QWidget*> byLabel;
            // Collects each label with the field it belongs to. The whole map is compared below,
            // so a field without a label, a label tied to the wrong field and a labelled field too
            // many all fail.
            for (QLabel* label : window.findChildren<QLabel*>()) {
                if (label->buddy() != nullptr) {
                    EXPECT_EQ(label->buddy()->accessibleName(), label->text());
                    byLabel[label->text()] = label->buddy();
                }
            }
            EXPECT_EQ(byLabel,
                      (std::map<QString, QWidget*>{
                          {"Файл на базата данни", window.DatabaseEdit},
                          {"Адрес на сървъра за наблюдение", window.UrlEdit},
                          {"Парола на базата данни", window.DatabasePasswordEdit},
                          {"Повторете паролата на базата данни", window.DatabasePasswordAgainEdit},
                          {"Код за сервизен достъп", window.AccessCodeEdit},
                          {"Повторете кода за сервизен достъп", window.AccessCodeAgainEdit},
                          {"Парола за вход", window.LoginPasswordEdit},
                          {"Повторете паролата за вход", window.LoginPasswordAgainEdit},
                          {"Език", window.LanguageBox}}));
            EXPECT_EQ(window.BrowseButton->accessibleName(), "Избор на файла на базата данни");
            for (QLineEdit* secret : {window.DatabasePasswordEdit, window.DatabasePasswordAgainEdit,
                                      window.AccessCodeEdit, window.AccessCodeAgainEdit,
                                      window.LoginPasswordEdit, window.LoginPasswordAgainEdit}) {
                EXPECT_EQ(secret->echoMode(), QLineEdit::Password);
            }
            EXPECT_EQ(window.DoneButton->text(), "Готово");
            EXPECT_EQ(window.CancelButton->text(), "Отказ");
            // The list of login passwords belongs to changing a finished set-up; a first set-up
            // has none to list.
            EXPECT_EQ(window.LoginList, nullptr);
            // The default file, in a folder that does not exist yet.
            EXPECT_EQ(QDir::fromNativeSeparators(window.DatabaseEdit->text()), defaultDatabase());
            // Showing the window must not create the folder, or cancelling would leave it behind.
            EXPECT_FALSE(QFileInfo::exists(QFileInfo(defaultDatabase()).absolutePath()));

            fill(window, {});
            click(window.DoneButton);
            // The window closes itself on success, which lets the start-up go on to the login
            // handled below.
            EXPECT_FALSE(window.isVisible());
        },
        [&](TLoginF& login) { logIn(login); });

    EXPECT_EQ(status, 0);
    EXPECT_EQ(setupsShown, 1);
    EXPECT_EQ(loginsShown, 1);
    EXPECT_EQ(mainWindowsShown, 1);
    EXPECT_TRUE(boxes.shown.empty()) << boxes.shown[0].text.toStdString();
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(received->MonitorServerUrl, QString(kUrl).toStdU16String());
    EXPECT_EQ(received->ServiceAccessCode.view(), QString::fromUtf8(kAccessCode).toStdU16String());

    // From here on the result is read from where it is kept, not from the window: the address and
    // path in the settings file, the two secrets in the store, the login password only as a hash
    // in the database.
    const fd::FileSettings file = fd::peekFileSettings();
    EXPECT_EQ(file.DatabasePath, defaultDatabase());
    EXPECT_EQ(file.MonitorServerUrl, kUrl);
    EXPECT_EQ(store->read(fd::kDatabasePassword), std::optional<std::string>(kDbPassword));
    EXPECT_EQ(store->read(fd::kServiceAccessCode), std::optional<std::string>(kAccessCode));
    // Shows that the file really is encrypted with the password, since without a key another
    // password would open it just as well.
    EXPECT_FALSE(opens(defaultDatabase(), "another password"));
    const auto stored = hashes(defaultDatabase(), kDbPassword);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_TRUE(fd::verifyPassword(stored[0], kLogin));
    EXPECT_FALSE(QFile::exists(fd::setup::unfinishedSetupPath()));
    EXPECT_FALSE(aSecretInAFile());
#ifndef _WIN32
    EXPECT_EQ(fdtest::modeOf(defaultDatabase()), 0600u) << "the database is the owner's alone";
#endif
}

TEST_F(SetupWindowTest, AnExistingDatabaseIsUsedWithItsPasswordAndKeepsItsLogins) {
    const QString path = dir.filePath("Temp.db");
    {
        // Made with the password that fill() types by default, so the window can open it. The
        // block closes this connection before the start-up opens the file.
        fd::sql::Database db(path.toStdU16String(), kDbPassword, fd::sql::OpenMode::CreateNew);
        fd::createPasswordsTable(db);
        fd::addPassword(db, "earlier login");
    }
    const int status = run(
        [&](TSetupF& window) {
            fill(window, {.database = path});
            click(window.DoneButton);
        },
        [&](TLoginF& login) { logIn(login, "earlier login"); });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(mainWindowsShown, 1) << "the earlier login password still opens";
    const auto stored = hashes(path, kDbPassword);
    // The login password typed in the window is added after the earlier one and does not replace
    // it, so the order by id is earlier first, new second.
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_TRUE(fd::verifyPassword(stored[0], "earlier login"));
    EXPECT_TRUE(fd::verifyPassword(stored[1], kLogin));
}

// --- refusals ---

struct Refusal {
    const char* name;
    // What must exist before the window opens; empty when nothing is needed. Its files are made
    // before the snapshot, so they do not count as written by the window.
    std::function<void(SetupWindowTest&)> prepare;
    // A function rather than a value, because the table is built before a test's folder exists and
    // some entries are paths inside it.
    std::function<Entries(SetupWindowTest&)> entries;
    // A pointer to a member, since there is no window yet when the table is built; the test
    // applies it to the window it is handed.
    QLineEdit* TSetupF::*field; // where the error shows
    const char* reason;         // part of it
    friend void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }
};

constexpr char kTooLong[] = "стойността е по-дълга от 2560 байта (в UTF-8), повече, отколкото може "
                            "да се запази: въведете по-кратка";

class SetupWindowRefuses : public SetupWindowTest, public testing::WithParamInterface<Refusal> {
public:
    // These only name two paths in the test's folder. A row's prepare creates the one it needs: a
    // database with another password, or a plain file standing where a folder should be.
    QString existing() const { return dir.filePath("Existing.db"); }
    QString blocker() const { return dir.filePath("a-file"); }
};

TEST_P(SetupWindowRefuses, BesideTheFieldKeepingTheWindowAndWritingNothing) {
    if (GetParam().prepare) {
        GetParam().prepare(*this);
    }
    // Taken after prepare and before the start, so any difference at the end comes from the
    // window.
    const auto before = filesUnder(dir.path());
    const int status = run(
        [&](TSetupF& window) {
            fill(window, GetParam().entries(*this));
            click(window.DoneButton);
            EXPECT_TRUE(window.isVisible()) << "the window stays";
            // The member access and the call bind tighter than .*, so this reads as
            // window.*(GetParam().field).
            QLineEdit* field = window.*GetParam().field;
            EXPECT_TRUE(window.errorOf(field).contains(QString::fromUtf8(GetParam().reason)))
                << window.errorOf(field).toStdString();
            // The error must also reach a screen reader, and the cursor must stand in the field to
            // be corrected.
            EXPECT_EQ(field->accessibleDescription(), window.errorOf(field));
            EXPECT_TRUE(field->hasFocus());
            // Only the field at fault may carry an error. For a repeat that differs, that is the
            // first field of the pair, and the repeat field stays without one.
            for (QLineEdit* other : window.findChildren<QLineEdit*>()) {
                if (other != field) {
                    EXPECT_EQ(window.errorOf(other), "") << other->objectName().toStdString();
                }
            }
            EXPECT_TRUE(boxes.shown.empty());
            // The refused window would keep the start-up waiting, so the test ends it with Cancel,
            // which gives status 0.
            click(window.CancelButton);
        },
        {});
    EXPECT_EQ(status, 0);
    EXPECT_EQ(loginsShown, 0);
    EXPECT_EQ(filesUnder(dir.path()), before) << "a file was written or changed";
    EXPECT_EQ(store->read(fd::kDatabasePassword), std::nullopt);
    EXPECT_EQ(store->read(fd::kServiceAccessCode), std::nullopt);
    EXPECT_FALSE(QFile::exists(dir.filePath("data-home/fdlink")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SetupWindowRefuses,
    testing::Values(
        Refusal{"DatabasePasswordRepeatDiffers",
                {},
                [](SetupWindowTest&) { return Entries{.passwordAgain = "db-пароля-5522"}; },
                &TSetupF::DatabasePasswordEdit,
                "паролите не съвпадат: въведете паролата на базата данни отново"},
        Refusal{"AccessCodeRepeatDiffers",
                {},
                [](SetupWindowTest&) { return Entries{.codeAgain = "code-7735"}; },
                &TSetupF::AccessCodeEdit,
                "въведените стойности не съвпадат: въведете кода за сервизен достъп отново"},
        Refusal{"LoginRepeatDiffers",
                {},
                [](SetupWindowTest&) { return Entries{.loginAgain = "вход"}; },
                &TSetupF::LoginPasswordEdit,
                "паролите не съвпадат: въведете паролата за вход отново"},
        // Longer than a secret may have, 2560 bytes: counted in bytes of UTF-8, not in
        // characters (1281 Cyrillic letters are 2562 bytes).
        Refusal{"DatabasePasswordTooLong",
                {},
                [](SetupWindowTest&) {
                    // One byte past the limit, as each of these letters takes one byte. Both
                    // fields get the same text, so the length is the only fault.
                    return Entries{.password = QString(2561, u'p'),
                                   .passwordAgain = QString(2561, u'p')};
                },
                &TSetupF::DatabasePasswordEdit,
                kTooLong},
        Refusal{"AccessCodeTooLongInBytes",
                {},
                [](SetupWindowTest&) {
                    return Entries{.code = QString(1281, u'ж'), .codeAgain = QString(1281, u'ж')};
                },
                &TSetupF::AccessCodeEdit,
                kTooLong},
        Refusal{"LoginTooLong",
                {},
                [](SetupWindowTest&) {
                    // 2561 letters of two bytes each make 5122 bytes, so this is too long whether
                    // counted in letters or in bytes.
                    return Entries{.login = QString(2561, u'л'), .loginAgain = QString(2561, u'л')};
                },
                &TSetupF::LoginPasswordEdit,
                kTooLong},
        Refusal{"EmptyAccessCode",
                {},
                [](SetupWindowTest&) { return Entries{.code = "", .codeAgain = ""}; },
                &TSetupF::AccessCodeEdit,
                "въведете кода за сервизен достъп"},
        Refusal{"FtpUrl",
                {},
                [](SetupWindowTest&) { return Entries{.url = "ftp://monitor.example/"}; },
                &TSetupF::UrlEdit,
                "трябва да е адрес http или https със сървър"},
        Refusal{"UrlWithoutHost",
                {},
                [](SetupWindowTest&) { return Entries{.url = "http://"}; },
                &TSetupF::UrlEdit,
                "трябва да е адрес http или https със сървър"},
        Refusal{"EmptyUrl",
                {},
                [](SetupWindowTest&) { return Entries{.url = ""}; },
                &TSetupF::UrlEdit,
                "трябва да е адрес http или https със сървър"},
        // A folder that cannot be made: its parent is a file.
        Refusal{"FolderCannotBeMade",
                [](SetupWindowTest& t) {
                    // The path asked for below is "a-file/sub/fdlink.db", and no folder can be
                    // made under a plain file. The cast holds because the table is used only with
                    // SetupWindowRefuses, so the object handed over is always one.
                    QFile file(static_cast<SetupWindowRefuses&>(t).blocker());
                    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                },
                [](SetupWindowTest& t) {
                    return Entries{.database = static_cast<SetupWindowRefuses&>(t).blocker() +
                                               "/sub/fdlink.db"};
                },
                &TSetupF::DatabaseEdit, "не може да се създаде"},
        Refusal{"ExistingDatabaseWrongPassword",
                [](SetupWindowTest& t) {
                    // Creates the file and closes it at once. The default entries then type
                    // another password, and the error is expected at the password field, not at
                    // the file's.
                    fd::sql::Database(
                        static_cast<SetupWindowRefuses&>(t).existing().toStdU16String(),
                        "the password it was made with", fd::sql::OpenMode::CreateNew);
                },
                [](SetupWindowTest& t) {
                    return Entries{.database = static_cast<SetupWindowRefuses&>(t).existing()};
                },
                &TSetupF::DatabasePasswordEdit,
                "не се отваря с тази стойност на „Парола на базата данни“"}),
    [](const testing::TestParamInfo<Refusal>& info) { return info.param.name; });

TEST_F(SetupWindowTest, AfterARefusalTheCorrectedEntriesSetUp) {
    const int status = run(
        [&](TSetupF& window) {
            // Two faults in one attempt, an address with no scheme and a repeat that differs: both
            // must be reported together, not one per click.
            fill(window, {.url = "monitor", .codeAgain = "other"});
            click(window.DoneButton);
            ASSERT_TRUE(window.isVisible());
            EXPECT_NE(window.errorOf(window.UrlEdit), "");
            EXPECT_NE(window.errorOf(window.AccessCodeEdit), "");
            EXPECT_EQ(window.AccessCodeEdit->text(), "") << "a pair that differs is cleared";
            EXPECT_EQ(window.AccessCodeAgainEdit->text(), "");
            // The login and database passwords are kept from the first attempt, so they must have
            // survived the refusal. The address and the access code are typed again from the
            // defaults, the code because its fields were emptied.
            fill(window, {.password = std::nullopt,
                          .passwordAgain = std::nullopt,
                          .login = std::nullopt,
                          .loginAgain = std::nullopt});
            click(window.DoneButton);
            EXPECT_FALSE(window.isVisible());
        },
        [&](TLoginF& login) { logIn(login); });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(mainWindowsShown, 1);
    EXPECT_EQ(fd::peekFileSettings().MonitorServerUrl, kUrl);
}

TEST_F(SetupWindowTest, APastedSecretPastTheFieldsRoomIsRefusedAndTheLongestIsKeptWhole) {
    // Past what a field takes by default (32767 characters): refused, not cut to fit. Then
    // the longest that may be kept, 2560 bytes of Cyrillic (1280 letters), is kept whole.
    const QString longest(1280, u'ж');
    const int status = run(
        [&](TSetupF& window) {
            fill(window, {.password = std::nullopt, .passwordAgain = std::nullopt});
            for (QLineEdit* edit :
                 {window.DatabasePasswordEdit, window.DatabasePasswordAgainEdit}) {
                // Inserted in one piece, not typed. With the default maximum length, 40000 letters
                // would be cut to 32767, the same in both fields, and the refusal could no longer
                // be told from one of a shorter text.
                edit->insert(QString(40000, u'p')); // as a paste puts it in
            }
            click(window.DoneButton);
            ASSERT_TRUE(window.isVisible());
            // Compared as a whole here, unlike in the table of refusals, where it is enough that
            // the error contains the reason.
            EXPECT_EQ(window.errorOf(window.DatabasePasswordEdit), kTooLong);
            EXPECT_EQ(window.DatabasePasswordEdit->text(), "") << "a refused pair is cleared";
            // Only the refused pair is typed again; the code and the login password are still in
            // their fields.
            fill(window, {.password = longest,
                          .passwordAgain = longest,
                          .code = std::nullopt,
                          .codeAgain = std::nullopt,
                          .login = std::nullopt,
                          .loginAgain = std::nullopt});
            click(window.DoneButton);
            EXPECT_FALSE(window.isVisible());
        },
        [&](TLoginF& login) { login.reject(); });
    EXPECT_EQ(status, 0);
    const std::optional<fd::Secret> stored = store->read(fd::kDatabasePassword);
    ASSERT_TRUE(stored.has_value());
    // 1280 letters of two bytes each are 2560 bytes, exactly the limit, so the longest permitted
    // value is accepted and not refused.
    EXPECT_EQ(stored->size(), 2560u);
    // Compared inside EXPECT_TRUE, so a mismatch does not print the two long values.
    EXPECT_TRUE(*stored == longest.toStdString());
}

TEST_F(SetupWindowTest, AStepThatFailsPutsBackWhatTheRunChangedAndSaysWhatToDo) {
    // The last write of the run is refused: the database, the settings file and the first
    // secret were made by then.
    FailingStore failing;
    // Only the access code is refused. The database password goes through to the real store, so
    // there is something to take back.
    failing.failing = {"ServiceAccessCode"};
    const fd::setup::SetupState found = fd::setup::inspectSetup(failing);
    // Built directly, without the start-up, because that is how the failing store can be put in
    // place of the system's.
    TSetupF window(found, failing, fd::runOnWorkerThread);
    window.show();
    fill(window, {});
    click(window.DoneButton);

    EXPECT_TRUE(window.isVisible()) << "the window stays";
    ASSERT_EQ(boxes.texts.size(), 1u);
    const QString text = boxes.texts[0];
    // The message has three parts, checked in turn: what failed, that nothing was changed and what
    // to do about it, and that Done can be pressed again.
    EXPECT_TRUE(text.startsWith("The credential store is unavailable")) << text.toStdString();
    EXPECT_TRUE(text.contains("нищо не е променено: отключете хранилището за пароли"))
        << text.toStdString();
    EXPECT_TRUE(text.endsWith("след това натиснете „Готово“ отново")) << text.toStdString();
    for (QLineEdit* field : window.findChildren<QLineEdit*>()) {
        EXPECT_EQ(window.errorOf(field), "") << "not a field's fault";
    }
    // Asks the real store, not the failing one, so the database password that had already been
    // written must be gone again.
    expectNothingWritten();
    // The folder made for the settings file goes too, not just the file in it.
    EXPECT_FALSE(QFile::exists(fd::userSettingsFolder()));
}

TEST_F(SetupWindowTest, CancelOrTheCloseBoxEndsTheProgramLeavingNothing) {
    // The second round starts from what the first one left, so it is a first start again only
    // because the first round wrote nothing.
    for (const bool closeBox : {false, true}) {
        SCOPED_TRACE(closeBox ? "close box" : "Отказ");
        const int status = run(
            [&](TSetupF& window) {
                // Filled in completely, so that only the way of leaving the window, and not a
                // missing entry, keeps the set-up from being written.
                fill(window, {});
                if (closeBox) {
                    window.close();
                } else {
                    click(window.CancelButton);
                }
            },
            {});
        EXPECT_EQ(status, 0);
        EXPECT_EQ(loginsShown, 0);
        EXPECT_TRUE(boxes.shown.empty());
        expectNothingWritten();
    }
}

TEST_F(SetupWindowTest, AnUnfinishedInitIsNamedAndPutBackByDone) {
    // What an init killed after creating its database leaves: its plan and the database,
    // keyed with a password nobody knows any more.
    const QString path = dir.filePath("Left.db");
    // The temporary closes at once and leaves the file behind, keyed with a password that is in no
    // store.
    fd::sql::Database(path.toStdU16String(), "lost password", fd::sql::OpenMode::CreateNew);
    fdtest::leaveUnfinishedInit(path, {"DatabasePassword", "ServiceAccessCode"});

    const int status = run(
        [&](TSetupF& window) {
            // When it started, in local time.
            const QString started = QDateTime(QDate(2024, 3, 15), QTime(10, 0), Qt::UTC)
                                        .toLocalTime()
                                        .toString("dd.MM.yyyy HH:mm");
            // The time is converted to local time before the comparison, so the test does not
            // depend on the machine's time zone: 10:00 in UTC reads as 12:00 where the clock is
            // two hours ahead.
            EXPECT_TRUE(window.Notice->text().contains("незавършена настройка (започната на " +
                                                       started + " от fdlink-setup init)"))
                << window.Notice->text().toStdString();
            // The window proposes the file named in the unfinished plan, not the default one. The
            // entries below leave the field alone, so Done works on that same file.
            EXPECT_EQ(QDir::fromNativeSeparators(window.DatabaseEdit->text()), path);
            fill(window, {});
            click(window.DoneButton);
            EXPECT_FALSE(window.isVisible());
        },
        [&](TLoginF& login) { logIn(login); });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(mainWindowsShown, 1);
    EXPECT_FALSE(QFile::exists(fd::setup::unfinishedSetupPath()));
    EXPECT_TRUE(opens(path, kDbPassword));
    // The lost password no longer opens the file while the new one does: the leftover database was
    // replaced by a new one, not taken over.
    EXPECT_FALSE(opens(path, "lost password"));
}

TEST_F(SetupWindowTest, DoneWhileAnotherSetUpRunsSaysWhoAndWritesNothing) {
    // fdlink-setup init, held after its plan.
    fdtest::HeldInit other(
        APPSETUP_PATH,
        {"init", "--database", dir.filePath("Other.db"), "--monitor-url", kUrl, "--stdin"},
        QProcessEnvironment::systemEnvironment(), dir.filePath("hold"), "plan",
        "other password\nother code\n");
    // The other process must have reached its hold before the window is tried, or there would be
    // nothing to collide with. Its error output explains a failure to get there.
    ASSERT_TRUE(other.held()) << other.process.readAllStandardError().toStdString();
    // Taken while the other process is held, so the plan it has already written belongs to the
    // state that must not change.
    const auto before = filesUnder(dir.path());

    fd::setup::SystemSecrets secrets;
    TSetupF window(fd::setup::inspectSetup(secrets), secrets, fd::runOnWorkerThread);
    window.show();
    // The file is typed in, because the window may propose the one from the other process's plan
    // instead of the default.
    fill(window, {.database = defaultDatabase()});
    click(window.DoneButton);
    EXPECT_TRUE(window.isVisible()) << "the window stays";
    ASSERT_EQ(boxes.texts.size(), 1u);
    const QString text = boxes.texts[0];
    // The message must name the program and its process id, so the user can find out what to wait
    // for. The macro is a string literal and joins the text around it when compiled.
    EXPECT_TRUE(text.startsWith("настройката в момента се променя от " APPSETUP_NAME " (процес " +
                                QString::number(other.process.processId()) + " на "))
        << text.toStdString();
    EXPECT_TRUE(text.endsWith("нищо не е променено: изчакайте да приключи, след това натиснете "
                              "„Готово“ отново"))
        << text.toStdString();
    EXPECT_EQ(filesUnder(dir.path()), before) << "a file was written or changed";
    EXPECT_FALSE(QFile::exists(defaultDatabase()));

    // Once let go, the other set-up must finish with status 0, which shows that the refused
    // attempt did not disturb it.
    ASSERT_TRUE(other.letGo());
    EXPECT_EQ(other.process.exitCode(), 0) << other.process.readAllStandardError().toStdString();
}

TEST_F(SetupWindowTest, AStartAfterARekeyStoppedHalfWayFinishesItAndSaysSo) {
    setUpThroughTheWindow();
    // What a change of the database password killed after its re-key leaves: the database
    // keyed with the new one, which is only in the pending entry.
    {
        fd::sql::Database db(defaultDatabase().toStdU16String(), kDbPassword,
                             fd::sql::OpenMode::ExistingOnly);
        // The pending entry is written before the re-key. In the other order, stopping between the
        // two steps would leave a database whose new password is recorded nowhere.
        store->write(fd::kDatabasePasswordPending, "нова парола");
        db.rekey("нова парола");
    }
    // No handler for the set-up window: if the start took the interrupted change for a missing
    // set-up and showed it, run() would record a failure.
    const int status = run({}, [](TLoginF& login) { logIn(login); });
    EXPECT_EQ(status, 0);
    ASSERT_EQ(boxes.shown.size(), 1u);
    // A notice, not an error: the start goes on to the login and the main window.
    EXPECT_EQ(boxes.shown[0].icon, QMessageBox::Information);
    EXPECT_EQ(boxes.shown[0].text,
              "Смяна на „Парола на базата данни“ е спряна по средата: ключът на базата данни "
              "вече е бил сменен с новата стойност на „Парола на базата данни“, която сега е "
              "записана.");
    EXPECT_EQ(mainWindowsShown, 1) << "the login opens the database";
    EXPECT_EQ(store->read(fd::kDatabasePassword), std::optional<std::string>("нова парола"));
    // The pending entry must be gone once its value is the stored password, or the next start
    // would find an unfinished change again.
    EXPECT_EQ(store->read(fd::kDatabasePasswordPending), std::nullopt);
}

// --- the window keeps painting ---

TEST_F(SetupWindowTest, KeepsPaintingWhileTheKeyIsDerivedAndTheHashComputed) {
    fd::setup::SystemSecrets secrets; // of the test's settings file, set by SetUp
    const fd::setup::SetupState found = fd::setup::inspectSetup(secrets);
    // Atomic because the window's thread counts the paints while the worker thread reads the
    // count.
    std::atomic<int> paints{0};
    // Each slow step waits, on its own thread, until the window has painted after it
    // asked for it: a window thread held up by the step cannot paint, and the step would
    // wait out its bound (a guard against hanging, not a measure of speed).
    std::vector<bool> paintedDuring;
    // The runner needs the window and the window's constructor needs the runner, so the runner
    // reaches the window through this pointer, set before the first click.
    TSetupF* shown = nullptr;
    const fd::setup::SlowStepRunner watched = [&](const std::function<void()>& step) {
        fd::runOnWorkerThread([&] {
            // Read before the repaint is asked for, so a paint that follows the request cannot be
            // missed.
            const int before = paints.load();
            // Widgets may be touched only on their own thread, so the update is queued to the
            // window's event loop. It runs only if that loop keeps turning while the step is in
            // progress.
            QMetaObject::invokeMethod(
                shown, [&] { shown->update(); }, Qt::QueuedConnection);
            const auto deadline = std::chrono::steady_clock::now() + 20s;
            while (paints.load() == before && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(1ms);
            }
            // False when the wait ran out without a paint. The step itself is run in either case,
            // so the set-up completes and the test ends with a failed comparison instead of
            // hanging.
            paintedDuring.push_back(paints.load() != before);
            step();
        });
    };
    TSetupF window(found, secrets, watched);
    shown = &window;
    struct PaintCounter : QObject {
        std::atomic<int>& count;
        explicit PaintCounter(std::atomic<int>& c) : count(c) {}
        // Sees the events sent to the window itself, not those of its child widgets. Returning
        // false lets each event go on to the window, which still paints as usual.
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint) {
                ++count;
            }
            return false;
        }
    } counter{paints};
    window.installEventFilter(&counter);
    window.show();
    // Painting starts only once the window is exposed; before that, a step could wait for a paint
    // that does not come.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    fill(window, {});
    click(window.DoneButton);

    EXPECT_TRUE(boxes.shown.empty()) << boxes.shown[0].text.toStdString();
    // The window was not opened through run(), so its result takes the place of the login that
    // would follow.
    EXPECT_EQ(window.result(), QDialog::Accepted);
    // The login password's hash and the new database's key.
    EXPECT_EQ(paintedDuring, (std::vector<bool>{true, true}));
}

// --- fdlink --setup on a working setup ---

TEST_F(SetupWindowTest, SetupModeOpensOnlyAfterAGoodLogin) {
    setUpThroughTheWindow();
    int tries = 0;
    const int status = run(
        {},
        [&](TLoginF& login) {
            // Counts the calls of this handler: a single login window is shown, and after a wrong
            // password that same window stays open for another try.
            ++tries;
            fdtest::typeKeys(login.passe, "not the password");
            QTest::keyClick(login.passe, Qt::Key_Return);
            EXPECT_TRUE(login.isVisible());
            // Giving up at the login ends the program with status 0 and must not lead on to the
            // set-up window.
            login.close();
        },
        fd::StartMode::Setup);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(tries, 1);
    EXPECT_EQ(setupsShown, 0) << "no setup window without a good login";
    EXPECT_EQ(mainWindowsShown, 0);
}

TEST_F(SetupWindowTest, SetupModeShowsTheSetupAndItsAddressReachesTheNextStatusQuery) {
    setUpThroughTheWindow();
    constexpr char kOtherUrl[] = "http://192.0.2.7:8080/fdmon3/FDMonitorPort";
    // Opens a main window configured with the given address, facing a device that always reports
    // kOtherUrl. The button reads "Онлайн" and is enabled only if the two agree, so the same
    // question gives false before the change and true after it.
    const auto onlineWith = [&](const std::u16string& configured) {
        fdtest::WindowRig rig({QStringLiteral("ttyS0")}, configured);
        rig.device.options().url = kOtherUrl;
        EXPECT_TRUE(rig.show());
        // The port has to be selected before it is opened, since the device answers only on an
        // open port.
        rig.selectInCombo("ttyS0", 0, 5);
        rig.clickOpen();
        return rig.window->SpeedButton2->text() == "Онлайн" &&
               rig.window->SpeedButton2->isEnabled();
    };
    // Before: the device reports another server than the one configured.
    ASSERT_EQ(run({}, [](TLoginF& login) { logIn(login); }), 0);
    ASSERT_TRUE(received.has_value());
    // With kUrl configured the device's address differs. Without this check, the true answer at
    // the end would not show that the change made the difference.
    EXPECT_FALSE(onlineWith(received->MonitorServerUrl));

    const int status = run(
        [&](TSetupF& window) {
            EXPECT_TRUE(window.changing());
            EXPECT_EQ(window.parentWidget(), LoginF) << "no taskbar button of its own";
            // A working set-up keeps its database where it is; the path is shown but cannot be
            // edited.
            EXPECT_TRUE(window.DatabaseEdit->isReadOnly());
            EXPECT_EQ(QDir::fromNativeSeparators(window.DatabaseEdit->text()), defaultDatabase());
            EXPECT_EQ(window.UrlEdit->text(), kUrl);
            for (QLineEdit* secret : {window.DatabasePasswordEdit, window.AccessCodeEdit}) {
                EXPECT_EQ(secret->text(), "");
                // Stored secrets are not put into the fields. An empty field with this hint means
                // that the value is kept, so pressing Done without typing there changes no secret.
                EXPECT_EQ(secret->placeholderText(), TSetupF::keepHint());
            }
            ASSERT_EQ(window.LoginList->topLevelItemCount(), 1);
            EXPECT_EQ(window.LoginList->topLevelItem(0)->text(0), "1");
            EXPECT_FALSE(window.RemoveButton->isEnabled()) << "the last login password stays";
            // Only the address is changed. The next ordinary start must still log in with the old
            // password and open the same database.
            retype(window.UrlEdit, kOtherUrl);
            click(window.DoneButton);
            EXPECT_FALSE(window.isVisible());
        },
        [](TLoginF& login) { logIn(login); }, fd::StartMode::Setup);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(setupsShown, 1);
    EXPECT_EQ(mainWindowsShown, 0) << "--setup ends with the setup window";
    EXPECT_TRUE(boxes.shown.empty()) << boxes.shown[0].text.toStdString();

    ASSERT_EQ(run({}, [](TLoginF& login) { logIn(login); }), 0);
    ASSERT_TRUE(received.has_value());
    // Read from the settings handed over by a new start, so the address has been through the file
    // and was not merely remembered by the window.
    EXPECT_EQ(received->MonitorServerUrl, QString(kOtherUrl).toStdU16String());
    EXPECT_TRUE(onlineWith(received->MonitorServerUrl));
}

TEST_F(SetupWindowTest, SetupModeRekeysTheDatabaseAndStoresTheNewCode) {
    setUpThroughTheWindow();
    // The file's exact bytes, read by a function called on the spot. Changing only secrets must
    // leave them as they are, since the secrets live in the store and the address field was not
    // touched.
    const QByteArray settingsBefore = [&] {
        QFile f(fd::settingsFilePath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    const int status = run(
        [&](TSetupF& window) {
            retype(window.DatabasePasswordEdit, "нова парола");
            retype(window.DatabasePasswordAgainEdit, "нова парола");
            retype(window.AccessCodeEdit, "new-code");
            retype(window.AccessCodeAgainEdit, "new-code");
            click(window.DoneButton);
            EXPECT_FALSE(window.isVisible());
        },
        [](TLoginF& login) { logIn(login); }, fd::StartMode::Setup);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(boxes.shown.empty()) << boxes.shown[0].text.toStdString();
    // Both directions are asked: the new password opens the file and the old one no longer does,
    // so the database was really keyed anew.
    EXPECT_TRUE(opens(defaultDatabase(), "нова парола"));
    EXPECT_FALSE(opens(defaultDatabase(), kDbPassword));
    EXPECT_EQ(store->read(fd::kDatabasePassword), std::optional<std::string>("нова парола"));
    EXPECT_EQ(store->read(fd::kServiceAccessCode), std::optional<std::string>("new-code"));
    QFile settings(fd::settingsFilePath());
    ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
    EXPECT_EQ(settings.readAll(), settingsBefore) << "the address was left as it was";

    // The next start opens the database with what is stored.
    ASSERT_EQ(run({}, [](TLoginF& login) { logIn(login); }), 0);
    EXPECT_EQ(mainWindowsShown, 1);
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(received->ServiceAccessCode.view(), u"new-code");
}

TEST_F(SetupWindowTest, AFailedStoreDuringTheRekeyPutsEverythingBack) {
    setUpThroughTheWindow();
    FailingStore failing;
    // Refuses the final entry only. An entry with another name, such as the pending one, still
    // goes to the system's store, so the run can get past its first steps before it fails.
    failing.failing = {"DatabasePassword"};
    // The window works on this connection, which stays open after the failure. The test can then
    // ask whether the connection itself, and not only the file, is back on the old password.
    fd::sql::Database db(defaultDatabase().toStdU16String(), kDbPassword,
                         fd::sql::OpenMode::ExistingOnly);
    TSetupF window(db, failing, fd::runOnWorkerThread);
    window.show();
    // The address and the access code are changed along with the password, so that a partial undo
    // would show in one of the checks below.
    retype(window.UrlEdit, "https://other.example/");
    retype(window.DatabasePasswordEdit, "нова парола");
    retype(window.DatabasePasswordAgainEdit, "нова парола");
    retype(window.AccessCodeEdit, "new-code");
    retype(window.AccessCodeAgainEdit, "new-code");
    click(window.DoneButton);

    EXPECT_TRUE(window.isVisible()) << "the window stays";
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_TRUE(boxes.texts[0].contains("credential store is unavailable"))
        << boxes.texts[0].toStdString();
    EXPECT_TRUE(boxes.texts[0].contains("нищо не е променено")) << boxes.texts[0].toStdString();
    EXPECT_TRUE(boxes.texts[0].contains("натиснете „Готово“ отново"))
        << boxes.texts[0].toStdString();
    // The message goes to the screen, so it must not contain the password that was typed.
    EXPECT_FALSE(boxes.texts[0].contains("нова парола"));
    // The old password still opens the database, in the open connection and anew.
    EXPECT_TRUE(db.hasTable(fd::kPasswordsTable));
    // A new connection must derive its key from the password again, which the open one does not
    // need to do, so this is what shows the key in the file.
    EXPECT_TRUE(opens(defaultDatabase(), kDbPassword));
    EXPECT_FALSE(opens(defaultDatabase(), "нова парола"));
    EXPECT_EQ(store->read(fd::kDatabasePassword), std::optional<std::string>(kDbPassword));
    EXPECT_EQ(store->read(fd::kServiceAccessCode), std::optional<std::string>(kAccessCode));
    EXPECT_EQ(fd::peekFileSettings().MonitorServerUrl, kUrl);
}

TEST_F(SetupWindowTest, AFailedStoreAfterTheLoginPasswordsChangedPutsThemBackAsTheyWere) {
    setUpThroughTheWindow();
    // Reads whole rows, id and date included, through a connection opened anew for each call.
    // Comparing hashes alone would not notice a row put back under a new id or with a new date.
    const auto rows = [&] {
        fd::sql::Database db(defaultDatabase().toStdU16String(), kDbPassword,
                             fd::sql::OpenMode::ExistingOnly);
        std::vector<std::string> all;
        auto query = db.prepare("SELECT id, hash, created FROM passwords ORDER BY id");
        while (query.step()) {
            all.push_back(query.text(0) + " " + query.text(1) + " " + query.text(2));
        }
        return all;
    };
    const std::vector<std::string> before = rows();
    ASSERT_EQ(before.size(), 1u);

    // The login passwords change first, the access code after them, and its store fails.
    FailingStore failing;
    // The access code is the value refused here, so the change of login passwords has already
    // reached the database when the run fails and has to be undone there.
    failing.failing = {"ServiceAccessCode"};
    fd::sql::Database db(defaultDatabase().toStdU16String(), kDbPassword,
                         fd::sql::OpenMode::ExistingOnly);
    TSetupF window(db, failing, fd::runOnWorkerThread);
    window.show();
    retype(window.LoginPasswordEdit, "second");
    retype(window.LoginPasswordAgainEdit, "second");
    click(window.AddButton);
    // The second password is added before the first is removed, because the last one left in the
    // list cannot be removed.
    window.LoginList->setCurrentItem(window.LoginList->topLevelItem(0));
    click(window.RemoveButton);
    retype(window.AccessCodeEdit, "new-code");
    retype(window.AccessCodeAgainEdit, "new-code");
    click(window.DoneButton);

    EXPECT_TRUE(window.isVisible()) << "the window stays";
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_TRUE(boxes.texts[0].contains("нищо не е променено")) << boxes.texts[0].toStdString();
    // Compares the rows as text, for example "1 <hash> <created>", so the order, the number of
    // rows and each column must match.
    EXPECT_EQ(rows(), before) << "the removed one back with its id, hash and date, the added gone";
    EXPECT_EQ(store->read(fd::kServiceAccessCode), std::optional<std::string>(kAccessCode));
}

TEST_F(SetupWindowTest, SetupModeAddsAndRemovesLoginPasswordsWithDone) {
    setUpThroughTheWindow();
    const int status = run(
        [&](TSetupF& window) {
            QTreeWidget* list = window.LoginList;
            ASSERT_EQ(list->topLevelItemCount(), 1);
            // Added to the list, not yet to the database.
            retype(window.LoginPasswordEdit, "second");
            retype(window.LoginPasswordAgainEdit, "second");
            click(window.AddButton);
            // The fields are emptied once the password is in the list, ready for the next one, and
            // so Done does not find a half-entered password in them.
            EXPECT_EQ(window.LoginPasswordEdit->text(), "");
            ASSERT_EQ(list->topLevelItemCount(), 2);
            // The list is ahead of the database: until Done is pressed, the file still holds the
            // one row of the first set-up.
            EXPECT_EQ(hashes(defaultDatabase(), kDbPassword).size(), 1u);
            // A repeat that differs is not added.
            retype(window.LoginPasswordEdit, "third");
            retype(window.LoginPasswordAgainEdit, "thirdx");
            click(window.AddButton);
            EXPECT_NE(window.errorOf(window.LoginPasswordEdit), "");
            // A refused pair must not reach the list, or Done would store a password that the user
            // mistyped once.
            EXPECT_EQ(list->topLevelItemCount(), 2);
            // The first one goes; the new one is then the last and stays.
            list->setCurrentItem(list->topLevelItem(0));
            // With two passwords in the list the first may go. After that a single one is left and
            // the button is disabled again, even though that one has not been stored yet.
            ASSERT_TRUE(window.RemoveButton->isEnabled());
            click(window.RemoveButton);
            ASSERT_EQ(list->topLevelItemCount(), 1);
            list->setCurrentItem(list->topLevelItem(0));
            EXPECT_FALSE(window.RemoveButton->isEnabled());
            click(window.DoneButton);
            EXPECT_FALSE(window.isVisible());
        },
        [](TLoginF& login) { logIn(login); }, fd::StartMode::Setup);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(boxes.shown.empty()) << boxes.shown[0].text.toStdString();
    const auto stored = hashes(defaultDatabase(), kDbPassword);
    ASSERT_EQ(stored.size(), 1u);
    // The only row left is the new password, so one Done carried out both the addition and the
    // removal.
    EXPECT_TRUE(fd::verifyPassword(stored[0], "second"));

    // A full start with the new password shows that the stored hash works at the login, not just
    // in the direct check above.
    ASSERT_EQ(run({}, [](TLoginF& login) { logIn(login, "second"); }), 0);
    EXPECT_EQ(mainWindowsShown, 1);
}

TEST_F(SetupWindowTest, SetupModeCancelChangesNothing) {
    setUpThroughTheWindow();
    const auto before = filesUnder(dir.path());
    const int status = run(
        [&](TSetupF& window) {
            // One change of each kind is left waiting: the address, the database password and a
            // login password already in the list. Cancel must drop all three.
            retype(window.UrlEdit, "https://other.example/");
            retype(window.DatabasePasswordEdit, "нова парола");
            retype(window.DatabasePasswordAgainEdit, "нова парола");
            retype(window.LoginPasswordEdit, "second");
            retype(window.LoginPasswordAgainEdit, "second");
            click(window.AddButton);
            click(window.CancelButton);
        },
        [](TLoginF& login) { logIn(login); }, fd::StartMode::Setup);
    EXPECT_EQ(status, 0);
    // The digests cover the settings file and the database, so equal maps mean no re-key, no new
    // row and no new address. The password in the store lies outside the folder and is checked
    // separately.
    EXPECT_EQ(filesUnder(dir.path()), before);
    EXPECT_EQ(store->read(fd::kDatabasePassword), std::optional<std::string>(kDbPassword));
}

} // namespace
