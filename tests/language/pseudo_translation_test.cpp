// Every window and box under a pseudo-translation: a catalogue made at build time from the
// code (and one from Qt's own Bulgarian catalogue) turns every translated text into
// "⟦Ｄｏｎｅ⟧", so that a text a window shows without going through a catalogue, or a piece
// pasted into a translated one, stands out as plain letters. Each test drives windows and
// boxes as an operator would and fails on any such text, naming it and where it showed.
// What may show unmarked is listed once, in kUnmarked, and the data each test gives or
// reads (paths, addresses, the device's values) in its own list.
#include "core/error.h"
#include "form1.h"
#include "forms/LOGIN.h"
#include "forms/SETUP.h"
#include "language/catalogues.h"
#include "language/language.h"
#include "platform/file_identity.h"
#include "platform/qt_wait.h"
#include "setup/secret_store.h"
#include "setup/state.h"
#include "setup/unfinished.h"
#include "startup/startup.h"
#include "store/credentials.h"
#include "store/language.h"
#include "store/passwords.h"
#include "store/settings.h"
#include "store/sqlcipher_db.h"
#include "store/user_folders.h"
#include "support/held_init.h"
#include "support/keyring_fixture.h"
#include "support/log_in.h"
#include "support/modal_watcher.h"
#include "support/shown_texts.h"
#include "support/typing.h"
#include "support/unfinished_init.h"
#include "support/window_rig.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTest>
#include <QTreeWidget>
#include <functional>
#include <optional>
#include <set>

namespace {

using fdtest::logIn;
using fdtest::ShownText;

/// What a window may show without a mark, and why. Everything else a person can read goes
/// through a catalogue.
struct Unmarked {
    const char* pattern;
    const char* why;
};
const Unmarked kUnmarked[] = {
    {R"(^(Unable to open com port|Port Not Open|Read error|Write error|Clear buffer error|Abort )"
     R"(error) \(Error: \d+\)$)",
     "the link's messages, kept as they are in every language"},
    {R"(^'[^']*' is not a valid date$)",
     "the conversion of the device's date, kept as it is in every language"},
    {R"(^Edit1$)", "the calculator's text to check at start: data, whose CRC-16 is 701D"},
    {R"(^[0-9A-F]{4}$)", "the CRC-16 the calculator shows"},
    {R"(^app$)", "the program's name, the title of its boxes"},
    {R"(http://HOST:8080/fdmon3/FDMonitorPort)", "the example address of a refused address"},
    {R"(\bfdlink-setup init\b|\bfdlink\b(?![-.]))",
     "a program's name, as the file of an unfinished setup records who ran it"},
    {R"(Cannot create an item in a locked collection)",
     "the credential store's own text, after ours"},
    {R"(Could not connect: No such file or directory)",
     "the credential store's own text, after ours"},
    {R"(\t((Ctrl|Shift|Alt|Del)\+?)+\S*$)", "Qt's names of the keys of a menu's commands"},
};

constexpr char kUrl[] = "http://127.0.0.1:8080/fdmon3/FDMonitorPort";
constexpr char kDbPassword[] = "db-пароля-5521";
constexpr char kAccessCode[] = "code-7734";
constexpr const char* kLogin = fdtest::kLoginPassword;

/// Whether text is the own name of a language of the windows.
bool isOwnName(const QString& text) {
    return std::any_of(
        std::begin(fd::kLanguages), std::end(fd::kLanguages), [&](const fd::LanguageRow& row) {
            return text == QString::fromUtf8(row.ownName.data(),
                                             static_cast<qsizetype>(row.ownName.size()));
        });
}

bool isPlainLetter(QChar c) {
    // The pseudo-translation's letters are the full-width ones.
    return c.isLetter() && !(c.unicode() >= 0xFF21 && c.unicode() <= 0xFF5A);
}

void retype(QLineEdit* edit, const QString& text) {
    edit->clear();
    fdtest::typeKeys(edit, text);
}

void click(QAbstractButton* button) {
    QTest::mouseClick(button, Qt::LeftButton);
}

/// The test's own folder, settings, keyring and the pseudo-translation; what it saw.
class PseudoTranslation : public fdtest::KeyringTest {
public:
    void SetUp() override {
        KeyringTest::SetUp();
        // As a run given --lang: a setup window's choice does not change it.
        fd::lang::startRun("bg");
        fd::lang::installCatalogues(QStringLiteral(FDTEST_PSEUDO_OURS),
                                    QStringLiteral(FDTEST_PSEUDO_QT), fd::Language::Bulgarian);
        data = {kUrl, QSysInfo::machineHostName(), QStringLiteral(APPSETUP_NAME)};
    }

    void TearDown() override {
        for (const fdtest::ShownBox& box : boxes.shown) {
            seen.insert(seen.end(), box.everything.begin(), box.everything.end());
        }
        EXPECT_FALSE(seen.empty()) << "nothing was looked at";
        EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const ShownText& t) {
            return t.text.contains(u'⟦');
        })) << "nothing showed marked: the pseudo-translation is not in force";
        for (const QString& text : unmarked()) {
            ADD_FAILURE() << "unmarked: " << text.toStdString();
        }
        KeyringTest::TearDown();
    }

    /// Every text of the window, and of the menu of its first text field.
    void look(QWidget* window) {
        const std::vector<ShownText> texts = fdtest::shownTexts(window);
        seen.insert(seen.end(), texts.begin(), texts.end());
        if (auto* field = window->findChild<QLineEdit*>()) {
            const std::vector<ShownText> menu = fdtest::contextMenuTexts(field);
            EXPECT_FALSE(menu.empty());
            seen.insert(seen.end(), menu.begin(), menu.end());
        }
    }

    /// What showed unmarked: "where: text", with what is allowed and the test's data taken
    /// out of each text.
    QStringList unmarked() const {
        QStringList found;
        for (const ShownText& shown : seen) {
            if (isOwnName(shown.text)) {
                continue; // the setup window's languages, each by its own name
            }
            QString rest = shown.text;
            for (const Unmarked& allowed : kUnmarked) {
                rest.remove(QRegularExpression(QString::fromUtf8(allowed.pattern)));
            }
            // The test's folder and what is under it, as a path; then what the test gave.
            rest.remove(QRegularExpression(QRegularExpression::escape(dir.path()) +
                                           QStringLiteral(R"re([^\s:;,()"“„]*)re")));
            for (const QString& given : data) {
                rest.remove(given);
            }
            if (std::any_of(rest.begin(), rest.end(), isPlainLetter)) {
                found.push_back(shown.where + QStringLiteral(": ") + shown.text);
            }
        }
        found.removeDuplicates();
        return found;
    }

    QString database() const { return dir.filePath("data/Temp.db"); }

    /// A PC set up, as fdlink-setup leaves it, with one login password.
    void setUpPc() {
        QDir().mkpath(dir.filePath("data"));
        fd::writeFileSettings({database(), kUrl});
        store->write(fd::kDatabasePassword, kDbPassword);
        store->write(fd::kServiceAccessCode, kAccessCode);
        fd::sql::Database db(database().toStdU16String(), kDbPassword,
                             fd::sql::OpenMode::CreateNew);
        fd::createPasswordsTable(db);
        fd::addPassword(db, kLogin);
    }

    /// Runs the start-up; each window that shows is looked at, then handed to its handler
    /// (none: closed). The main window is a stand-in.
    int run(std::function<void(TSetupF&)> onSetup, std::function<void(TLoginF&)> onLogin,
            fd::StartMode mode = fd::StartMode::Operate, const QString& trace = {}) {
        // Its own watcher: the file dialog opens inside the other's handler.
        fdtest::ModalWatcher fileDialogs(false, [&](QWidget* w) {
            if (auto* dialog = qobject_cast<QFileDialog*>(w)) {
                look(dialog);
                dialog->reject();
            }
        });
        fdtest::ModalWatcher windows(false, [&](QWidget* w) {
            if (qobject_cast<QFileDialog*>(w) != nullptr) {
                return;
            }
            look(w);
            if (auto* setup = dynamic_cast<TSetupF*>(w); setup && onSetup) {
                onSetup(*setup);
            } else if (auto* login = dynamic_cast<TLoginF*>(w); login && onLogin) {
                onLogin(*login);
            }
            // A window the handler left open is closed: the start-up goes on.
            if (w->isVisible()) {
                w->close();
            }
        });
        if (!trace.isEmpty()) {
            return fd::runApp(trace, "fdlink", mode);
        }
        return fd::runApp(fdtest::standInMainWindow(), mode);
    }

    fdtest::BoxCatcher boxes;
    std::vector<ShownText> seen;
    /// What the test gave or made that a window shows as it is.
    QStringList data;
};

// --- the setup window ---

/// One kind of refusal: what is typed (nothing: the field as it is) and what is made first.
struct Refusal {
    const char* name;
    std::function<void(PseudoTranslation&)> prepare;
    std::function<QString(PseudoTranslation&)> database;
    QString url, password, passwordAgain, code, codeAgain, login, loginAgain;
};

// One byte more than a secret may have.
const std::string kTooLong(2561, 'x');

const Refusal kRefusals[] = {
    {"every field empty",
     {},
     [](PseudoTranslation&) { return QString(); },
     "",
     "",
     "",
     "",
     "",
     "",
     ""},
    {"each pair differs, an ftp address",
     {},
     {},
     "ftp://monitor.example/",
     "a1",
     "a2",
     "b1",
     "b2",
     "c1",
     "c2"},
    {"an address without a host", {}, {}, "http://", "a", "a", "b", "b", "c", "c"},
    {"a database folder that cannot be made",
     [](PseudoTranslation& t) {
         QFile file(t.dir.filePath("a-file"));
         ASSERT_TRUE(file.open(QIODevice::WriteOnly));
     },
     [](PseudoTranslation& t) { return t.dir.filePath("a-file/sub/fdlink.db"); }, kUrl, "a", "a",
     "b", "b", "c", "c"},
    {"a database that is a folder",
     [](PseudoTranslation& t) { QDir().mkpath(t.dir.filePath("folder.db")); },
     [](PseudoTranslation& t) { return t.dir.filePath("folder.db"); }, kUrl, "a", "a", "b", "b",
     "c", "c"},
    {"an existing database and another password",
     [](PseudoTranslation& t) {
         fd::sql::Database(t.dir.filePath("Existing.db").toStdU16String(), "made with this",
                           fd::sql::OpenMode::CreateNew);
     },
     [](PseudoTranslation& t) { return t.dir.filePath("Existing.db"); }, kUrl, "a", "a", "b", "b",
     "c", "c"},
    {"three secrets longer than may be kept",
     {},
     {},
     kUrl,
     kTooLong.c_str(),
     kTooLong.c_str(),
     kTooLong.c_str(),
     kTooLong.c_str(),
     kTooLong.c_str(),
     kTooLong.c_str()},
};

TEST_F(PseudoTranslation, TheSetupWindowWithEveryKindOfRefusalAndItsFileDialog) {
    // The file dialog shows the folder it opens in and the file's name.
    data << "ftp://monitor.example/"
         << "http://" << QDir::currentPath() << "fdlink.db";
    for (const Refusal& refusal : kRefusals) {
        if (refusal.prepare) {
            refusal.prepare(*this);
        }
    }
    int refused = 0;
    const int status = run(
        [&](TSetupF& window) {
            click(window.BrowseButton); // the file dialog is looked at and closed
            for (const Refusal& refusal : kRefusals) {
                SCOPED_TRACE(refusal.name);
                if (refusal.database) {
                    retype(window.DatabaseEdit, refusal.database(*this));
                }
                retype(window.UrlEdit, refusal.url);
                retype(window.DatabasePasswordEdit, refusal.password);
                retype(window.DatabasePasswordAgainEdit, refusal.passwordAgain);
                retype(window.AccessCodeEdit, refusal.code);
                retype(window.AccessCodeAgainEdit, refusal.codeAgain);
                retype(window.LoginPasswordEdit, refusal.login);
                retype(window.LoginPasswordAgainEdit, refusal.loginAgain);
                click(window.DoneButton);
                ASSERT_TRUE(window.isVisible());
                for (QLineEdit* field : window.findChildren<QLineEdit*>()) {
                    refused += window.errorOf(field).isEmpty() ? 0 : 1;
                }
                look(&window);
            }
            click(window.CancelButton);
        },
        {});
    EXPECT_EQ(status, 0);
    // The fields refused: five on the first; the database field, left empty by it, and four
    // on the second; it and the address on the third; then one each, and three on the last.
    EXPECT_EQ(refused, 5 + 5 + 2 + 1 + 1 + 1 + 3);
    EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(PseudoTranslation, TheSetupWindowWhenAStepFailsAndWhenAnotherSetUpHoldsTheLock) {
    /// A store that refuses to write one entry, with a message of its own.
    class FailingStore final : public fd::setup::SecretStore {
    public:
        std::optional<fd::Secret> read(std::string_view name) const override {
            return system.read(name);
        }
        void write(std::string_view name, std::string_view secret) override {
            if (name == fd::kServiceAccessCode) {
                throw fd::Error(
                    QCoreApplication::translate("fd::store",
                                                "The credential store is unavailable: %1")
                        .arg(QCoreApplication::translate("fd::store", "access was denied"))
                        .toStdString());
            }
            system.write(name, secret);
        }
        void remove(std::string_view name) override { system.remove(name); }
        fd::setup::SystemSecrets system;
    } failing;
    const auto fill = [](TSetupF& window) {
        retype(window.UrlEdit, kUrl);
        for (QLineEdit* secret : {window.DatabasePasswordEdit, window.DatabasePasswordAgainEdit,
                                  window.AccessCodeEdit, window.AccessCodeAgainEdit,
                                  window.LoginPasswordEdit, window.LoginPasswordAgainEdit}) {
            retype(secret, "x1");
        }
    };
    {
        TSetupF window(fd::setup::inspectSetup(failing), failing, fd::runOnWorkerThread);
        window.show();
        fill(window);
        click(window.DoneButton);
        look(&window);
    }

    // fdlink-setup init, held after its plan.
    fdtest::HeldInit other(
        APPSETUP_PATH,
        {"init", "--database", dir.filePath("Other.db"), "--monitor-url", kUrl, "--stdin"},
        QProcessEnvironment::systemEnvironment(), dir.filePath("hold"), "plan",
        "other password\nother code\n");
    ASSERT_TRUE(other.held()) << other.process.readAllStandardError().toStdString();
    data << QString::number(other.process.processId());
    {
        fd::setup::SystemSecrets secrets;
        TSetupF window(fd::setup::inspectSetup(secrets), secrets, fd::runOnWorkerThread);
        window.show();
        fill(window);
        click(window.DoneButton);
    }
    ASSERT_TRUE(other.letGo());
    ASSERT_EQ(boxes.shown.size(), 2u) << "the failed step and the lock";
}

TEST_F(PseudoTranslation, TheSetupWindowOnAnUnfinishedSetupAndItsPutBack) {
    const QString left = dir.filePath("Left.db");
    fd::sql::Database(left.toStdU16String(), "lost", fd::sql::OpenMode::CreateNew);
    fdtest::leaveUnfinishedInit(left, {"DatabasePassword", "ServiceAccessCode"});
    const int status = run(
        [&](TSetupF& window) {
            retype(window.UrlEdit, kUrl);
            for (QLineEdit* secret : {window.DatabasePasswordEdit, window.DatabasePasswordAgainEdit,
                                      window.AccessCodeEdit, window.AccessCodeAgainEdit,
                                      window.LoginPasswordEdit, window.LoginPasswordAgainEdit}) {
                retype(secret, "x1");
            }
            click(window.DoneButton);
            EXPECT_FALSE(window.isVisible()) << "set up anew";
        },
        [&](TLoginF& login) {
            // The login after it, in the same language.
            look(&login);
            login.reject();
        });
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(QFile::exists(fd::setup::unfinishedSetupPath()));
}

// --- fdlink --setup ---

TEST_F(PseudoTranslation, TheLoginWithAWrongPasswordThenTheSetupWindowOnAWorkingSetup) {
    setUpPc();
    int logins = 0;
    const int status = run(
        [&](TSetupF& window) {
            ASSERT_TRUE(window.changing());
            retype(window.LoginPasswordEdit, "second");
            retype(window.LoginPasswordAgainEdit, "second");
            click(window.AddButton);
            retype(window.UrlEdit, "monitor");
            retype(window.AccessCodeEdit, "one");
            retype(window.AccessCodeAgainEdit, "two");
            click(window.DoneButton);
            look(&window);
            window.LoginList->setCurrentItem(window.LoginList->topLevelItem(1));
            click(window.RemoveButton);
            retype(window.UrlEdit, kUrl);
            click(window.DoneButton);
        },
        [&](TLoginF& login) {
            ++logins;
            fdtest::typeKeys(login.passe, "not the password");
            QTest::keyClick(login.passe, Qt::Key_Return);
            look(&login);
            login.passe->clear();
            logIn(login);
        },
        fd::StartMode::Setup);
    data << "monitor";
    EXPECT_EQ(status, 0);
    EXPECT_EQ(logins, 1);
}

// --- the start-up's boxes ---

/// What the start-up finds wrong, and the box it shows.
struct StartupBox {
    const char* name;
    std::function<void(PseudoTranslation&)> prepare;
    /// The trace file to open, in the test's folder; empty: none.
    const char* trace = "";
    friend void PrintTo(const StartupBox& c, std::ostream* os) { *os << c.name; }
};

class StartupBoxes : public PseudoTranslation, public testing::WithParamInterface<StartupBox> {};

TEST_P(StartupBoxes, AreMarked) {
    GetParam().prepare(*this);
    const QString trace = *GetParam().trace ? dir.filePath(GetParam().trace) : QString();
    run(
        {}, [](TLoginF& login) { logIn(login); }, fd::StartMode::Operate, trace);
    EXPECT_EQ(boxes.shown.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartupBoxes,
    testing::Values(StartupBox{"SettingsFileNotOwn",
                               [](PseudoTranslation& t) {
                                   t.setUpPc();
                                   QFile::setPermissions(
                                       fd::settingsFilePath(),
                                       QFile::permissions(fd::settingsFilePath()) |
                                           QFile::WriteOther);
                               }},
                    StartupBox{"UnfinishedSetupFileNotOwn",
                               [](PseudoTranslation& t) {
                                   t.setUpPc();
                                   QFile file(fd::setup::unfinishedSetupPath());
                                   ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                                   file.setPermissions(file.permissions() | QFile::WriteGroup);
                               }},
                    StartupBox{"DatabaseWithAnotherPassword",
                               [](PseudoTranslation& t) {
                                   t.setUpPc();
                                   t.store->write(fd::kDatabasePassword, "another");
                               }},
                    StartupBox{"DatabaseFolderGone",
                               [](PseudoTranslation& t) {
                                   t.setUpPc();
                                   fd::writeFileSettings({t.dir.filePath("gone/Temp.db"), kUrl});
                               }},
                    StartupBox{"TraceFileIsAFolder",
                               [](PseudoTranslation& t) {
                                   t.setUpPc();
                                   QDir().mkpath(t.dir.filePath("trace"));
                               },
                               "trace"},
                    StartupBox{"NoLoginPasswords",
                               [](PseudoTranslation& t) {
                                   t.setUpPc();
                                   fd::sql::Database db(t.database().toStdU16String(), kDbPassword,
                                                        fd::sql::OpenMode::ExistingOnly);
                                   db.exec("DELETE FROM passwords");
                               }},
                    StartupBox{"ARekeyStoppedHalfWayFinished",
                               [](PseudoTranslation& t) {
                                   t.setUpPc();
                                   fd::sql::Database db(t.database().toStdU16String(), kDbPassword,
                                                        fd::sql::OpenMode::ExistingOnly);
                                   t.store->write(fd::kDatabasePasswordPending, "new one");
                                   db.rekey("new one");
                               }},
                    StartupBox{"ARekeyStoppedHalfWayThatOpensWithNeither",
                               [](PseudoTranslation& t) {
                                   t.setUpPc();
                                   fd::sql::Database db(t.database().toStdU16String(), kDbPassword,
                                                        fd::sql::OpenMode::ExistingOnly);
                                   t.store->write(fd::kDatabasePasswordPending, "new one");
                                   db.rekey("a third one");
                               }}),
    [](const testing::TestParamInfo<StartupBox>& info) { return info.param.name; });

// A store that cannot be reached: the session bus leads nowhere (before this process first
// looks it up). A locked one is language.pseudo.locked_store, which locks the keyring first.
TEST_F(PseudoTranslation, TheBoxOfAStoreThatCannotBeReachedOrIsLocked) {
    if (qEnvironmentVariableIsEmpty("FDTEST_LOCKED_STORE")) {
        qputenv("DBUS_SESSION_BUS_ADDRESS",
                "unix:path=" + QFile::encodeName(dir.filePath("no-bus")));
    }
    run({}, {});
    EXPECT_EQ(boxes.shown.size(), 1u);
    store.reset(); // nothing was written to a store that takes nothing
}

// --- the operator window ---

TEST_F(PseudoTranslation, TheOperatorWindowItsPortErrorsAndARestartThatFails) {
    fdtest::WindowRig rig({QStringLiteral("ttyS0"), QStringLiteral("ttyS1")});
    const auto& device = rig.device.options();
    data << "ttyS0"
         << "ttyS1" << QString::fromStdString(device.number)
         << QString::fromStdString(device.lastDoc);
    ASSERT_TRUE(rig.show());
    look(rig.window.get());

    // A port that does not open, one whose device sends a date that is none, then a good
    // one, and a restart whose reply is not read.
    rig.fake->openError = 2;
    rig.selectInCombo("ttyS0", 0, 5);
    rig.clickOpen();
    rig.fake->openError.reset();
    rig.device.options().date = "31-02-24";
    rig.clickOpen();
    rig.clickOpen(); // closes
    rig.device.options().date = "15-03-24";
    rig.clickOpen();
    look(rig.window.get());
    rig.device.options().url = "http://elsewhere/";
    rig.clickOpen();
    rig.clickOpen();
    look(rig.window.get());
    rig.fake->duringWait = [] { throw fd::linkError("Read error", 5); };
    rig.clickRestart();
    rig.fake->duringWait = nullptr;
    for (const fdtest::ShownBox& box : rig.boxes.shown) {
        seen.insert(seen.end(), box.everything.begin(), box.everything.end());
    }
    EXPECT_EQ(rig.boxes.shown.size() + boxes.shown.size(), 3u)
        << "the open, the date and the restart";
}

// --- the calculator ---

TEST_F(PseudoTranslation, TheCalculator) {
    TForm1 window;
    window.show();
    look(&window);
    auto* button = window.findChild<QPushButton*>("Button1");
    ASSERT_NE(button, nullptr);
    click(button);
    look(&window);
}

} // namespace
