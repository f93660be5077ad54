// The windows in each language with the real catalogues: their captions and what a screen
// reader says, Qt's own texts, the forms of dates, which language a run speaks (--lang, the
// setting, the default) and the setup window's choice of it. Under Wine as well.
#include "form1.h"
#include "forms/LOGIN.h"
#include "forms/SETUP.h"
#include "forms/datam.h"
#include "language/catalogues.h"
#include "language/language.h"
#include "platform/qt_wait.h"
#include "setup/secret_store.h"
#include "setup/state.h"
#include "startup/startup.h"
#include "store/language.h"
#include "store/passwords.h"
#include "store/settings.h"
#include "store/sqlcipher_db.h"
#include "store/user_folders.h"
#include "support/fake_link.h"
#include "support/keyring_fixture.h"
#include "support/modal_watcher.h"
#include "support/shown_texts.h"
#include "support/typing.h"
#include "support/window_rig.h"

#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <ctime>
#include <functional>
#include <map>
#include <ostream>
#include <set>

namespace fd {

// googletest finds this by argument-dependent lookup, so it has to stay in namespace fd beside
// Language. A failed comparison then prints a code such as "en" rather than the object's raw
// bytes.
void PrintTo(Language language, std::ostream* os) {
    *os << language.row().code;
}

} // namespace fd

namespace {

using fd::Language;

QString fromUtf8(std::string_view text) {
    // The size is passed along because a string_view need not end in a null character. The cast is
    // there since size() is unsigned and QString counts in the signed qsizetype.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

constexpr char kUrl[] = "http://127.0.0.1:8080/fdmon3/FDMonitorPort";
constexpr char kDbPassword[] = "db-5521";
// Serves as the login password of workingSetup(), and is also typed into every password and code
// field of the setup window, so that each field and its repeat agree.
constexpr char kLogin[] = "operator";

/// The text of the accessible name or caption of each named control.
using Texts = std::map<QString, QString>;

/// What each window shows in a language, by "window/control" (a trailing "#name": the
/// control's accessible name).
struct Expected {
    Language language;
    // The keys also decide which controls the test reads. The finished map is compared whole, so a
    // text that is taken but not listed fails just as a wrong one does.
    Texts texts;
};

// The parameters of WindowsLanguage: a language without an entry here gets no run of that test.
// "App/offline", "App/open", "box/OK" and "menu/copy" name no control; the test fills those four
// itself.
const Expected kExpected[] = {
    {Language::Bulgarian,
     {
         {"App/title", "App"},
         {"App/SpeedButton3", "Open"},
         {"App/SpeedButton2", "Онлайн"},
         {"App/SpeedButton1", "Рестарт"},
         {"App/Label1", "Номер"},
         {"App/Label2", "Оборот"},
         {"App/Label3", "Последно изпратен"},
         {"App/offline", "Офлайн"},
         {"App/open", "Close"},
         {"Login/title", "Login"},
         {"Login/passe#name", "Парола за вход"},
         {"Setup/title", "Настройка"},
         {"Setup/DatabaseEdit#name", "Файл на базата данни"},
         {"Setup/DatabasePasswordEdit#name", "Парола на базата данни"},
         {"Setup/DatabasePasswordAgainEdit#name", "Повторете паролата на базата данни"},
         {"Setup/BrowseButton#name", "Избор на файла на базата данни"},
         {"Setup/UrlEdit#name", "Адрес на сървъра за наблюдение"},
         {"Setup/AccessCodeEdit#name", "Код за сервизен достъп"},
         {"Setup/LoginPasswordEdit#name", "Парола за вход"},
         {"Setup/LanguageBox#name", "Език"},
         {"Setup/DoneButton", "Готово"},
         {"Setup/CancelButton", "Отказ"},
         {"Form1/title", "Form1"},
         {"Form1/Button1", "Button1"},
         {"Form1/Edit1#name", "Текст за CRC-16"},
         {"box/OK", "Добре"},
         {"menu/copy", "&Копиране"},
     }},
    {Language::English,
     {
         {"App/title", "App"},
         {"App/SpeedButton3", "Open"},
         {"App/SpeedButton2", "Online"},
         {"App/SpeedButton1", "Restart"},
         {"App/Label1", "Number"},
         {"App/Label2", "Turnover"},
         {"App/Label3", "Last sent"},
         {"App/offline", "Offline"},
         {"App/open", "Close"},
         {"Login/title", "Login"},
         {"Login/passe#name", "Login password"},
         {"Setup/title", "Setup"},
         {"Setup/DatabaseEdit#name", "Database file"},
         {"Setup/DatabasePasswordEdit#name", "Database password"},
         {"Setup/DatabasePasswordAgainEdit#name", "Repeat the database password"},
         {"Setup/BrowseButton#name", "Choose the database file"},
         {"Setup/UrlEdit#name", "Monitoring server address"},
         {"Setup/AccessCodeEdit#name", "Service access code"},
         {"Setup/LoginPasswordEdit#name", "Login password"},
         {"Setup/LanguageBox#name", "Language"},
         {"Setup/DoneButton", "Done"},
         {"Setup/CancelButton", "Cancel"},
         {"Form1/title", "Form1"},
         {"Form1/Button1", "Button1"},
         {"Form1/Edit1#name", "Text for the CRC-16"},
         {"box/OK", "OK"},
         {"menu/copy", "&Copy"},
     }},
};

/// The caption, title or accessible name the key names in the window.
QString textOf(const QWidget& window, const QString& key) {
    // Cuts the window off the front and any "#name" off the end: "Setup/UrlEdit#name" becomes
    // "UrlEdit#name" and then "UrlEdit".
    const QString control = key.section(u'/', 1).section(u'#', 0, 0);
    if (control == "title") {
        return window.windowTitle();
    }
    // The search goes by objectName through all descendants, so a control renamed in its window
    // has to be renamed in kExpected too.
    const auto* w = window.findChild<QWidget*>(control);
    if (w == nullptr) {
        // A control that is not found gives a text instead of ending the test, so the comparison
        // of the maps names it along with every other difference.
        return "(no " + control + ")";
    }
    // Asked before the casts below, because a button can be listed for its accessible name:
    // "Setup/BrowseButton#name" must not give the button's caption.
    if (key.endsWith("#name")) {
        return w->accessibleName();
    }
    if (const auto* button = qobject_cast<const QAbstractButton*>(w)) {
        return button->text();
    }
    if (const auto* label = qobject_cast<const QLabel*>(w)) {
        return label->text();
    }
    return "(no text of " + control + ")";
}

// Runs once for each entry of kExpected. The keyring fixture supplies the folder in which the test
// makes its database.
class WindowsLanguage : public fdtest::KeyringTest, public testing::WithParamInterface<Expected> {
public:
    void TearDown() override {
        // The installed language belongs to the whole process, so it is put back for the tests
        // that run after this one. In TearDown this happens even when an ASSERT has left the test
        // early.
        fd::lang::install(fd::kDefaultLanguage);
        KeyringTest::TearDown();
    }
};

TEST_P(WindowsLanguage, EveryWindowSpeaksIt) {
    // Installed before any window is made, so what is checked is how windows come up in the
    // language, not how open ones switch to it.
    fd::lang::install(GetParam().language);
    Texts shown;
    // Reads from one window just the controls that the expected texts list under its prefix. The
    // slash added to the prefix keeps it from matching a longer window name that begins the same
    // way.
    const auto take = [&](const QWidget& window, const QString& prefix) {
        for (const auto& [key, expected] : GetParam().texts) {
            // These two keys stand for later states of SpeedButton2 and SpeedButton3, not for
            // controls of their own, so textOf() cannot look them up.
            if (key.startsWith(prefix + "/") && !key.endsWith("/offline") &&
                !key.endsWith("/open")) {
                shown[key] = textOf(window, key);
            }
        }
    };

    fdtest::WindowRig rig;
    rig.device.options().url = "http://elsewhere/";
    ASSERT_TRUE(rig.show());
    // Must come before clickOpen(): the same buttons then change their captions, in English from
    // "Open" to "Close" and from "Online" to "Offline".
    take(*rig.window, "App");
    rig.clickOpen();
    shown["App/offline"] = rig.window->SpeedButton2->text();
    shown["App/open"] = rig.window->SpeedButton3->text();

    // Created with the path and the password that the data module on the next lines is given.
    fd::sql::Database db(dir.filePath("Temp.db").toStdU16String(), kDbPassword,
                         fd::sql::OpenMode::CreateNew);
    TDataModule2 module(dir.filePath("Temp.db"), fd::Secret(kDbPassword));
    fdtest::VirtualClock clock;
    TLoginF login(module, clock, [] { return std::chrono::milliseconds(0); });
    take(login, "Login");

    fd::setup::SystemSecrets secrets;
    TSetupF setup(fd::setup::inspectSetup(secrets), secrets, fd::runOnWorkerThread);
    take(setup, "Setup");

    TForm1 calculator;
    take(calculator, "Form1");

    // Qt's own: a box's standard button and a text field's menu.
    QMessageBox box(QMessageBox::Critical, "app", "x", QMessageBox::Ok);
    // The box is never shown; its standard button has its caption as soon as the box is built, so
    // no modal loop has to be handled.
    shown["box/OK"] = box.button(QMessageBox::Ok)->text();
    for (const fdtest::ShownText& item : fdtest::contextMenuTexts(setup.UrlEdit)) {
        // Both spellings are looked for in either language, so an entry left untranslated is still
        // found and then fails the comparison by its text, instead of merely being absent.
        if (item.text.contains("Cop") || item.text.contains("Коп")) {
            // An entry may carry its shortcut after a tab. The first section drops it, so "&Copy"
            // followed by a tab and Ctrl+C is kept as "&Copy".
            shown["menu/copy"] = item.text.section(u'\t', 0, 0);
        }
    }
    EXPECT_EQ(shown, GetParam().texts);
}

// The English name becomes the end of the test's name, as in
// InEach/WindowsLanguage.EveryWindowSpeaksIt/English. googletest wants these names unique and made
// of letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(InEach, WindowsLanguage, testing::ValuesIn(kExpected),
                         [](const testing::TestParamInfo<Expected>& info) {
                             return std::string(info.param.language.row().englishName);
                         });

/// Local time is Sofia's, two hours past UTC in December; under Wine, the prefix's.
void inSofia() {
#ifndef _WIN32
    qputenv("TZ", "Europe/Sofia");
    // The C library takes up a changed TZ for certain only after tzset(). Nothing sets the zone
    // back, so later tests of the same process stay in Sofia's time.
    tzset();
#endif
}

// --- which language a run speaks ---

class RunLanguage : public fdtest::KeyringTest {
public:
    void TearDown() override {
        fd::lang::install(fd::kDefaultLanguage);
        KeyringTest::TearDown();
    }

    /// The settings file holding these lines; empty: none.
    void settingsFile(const QByteArray& lines, QFile::Permissions extra = {}) {
        // Opening a file does not create its folder, so the folder has to exist first.
        QDir().mkpath(fd::userSettingsFolder());
        QFile file(fd::settingsFilePath());
        // An ASSERT in a helper leaves only the helper; the calling test goes on and fails at its
        // own checks.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(lines);
        file.close();
        // Sets the mode outright, whatever the process's umask gave the new file. A test passes
        // WriteOther as the extra to get a file that others may write to.
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | extra);
    }

    /// A PC set up, with one login password; its database.
    fd::sql::Database workingSetup() {
        QDir().mkpath(dir.filePath("data"));
        fd::writeFileSettings({dir.filePath("data/Temp.db"), kUrl});
        fd::sql::Database db(dir.filePath("data/Temp.db").toStdU16String(), kDbPassword,
                             fd::sql::OpenMode::CreateNew);
        fd::createPasswordsTable(db);
        fd::addPassword(db, kLogin);
        // The secret kept for the app is the password the database was just created with, so the
        // two fit together as they do on a PC in use.
        store->write(fd::kDatabasePassword, kDbPassword);
        store->write(fd::kServiceAccessCode, "code");
        return db;
    }

    /// What the windows would say for "Done".
    static QString done() { return QCoreApplication::translate("TSetupF", "Done"); }
};

TEST_F(RunLanguage, TheCommandLineThenTheSettingThenBulgarian) {
    struct Case {
        const char* name;
        QByteArray settings; // empty: no settings file
        bool othersMayWrite;
        std::optional<std::string> lang;
        Language expected;
    };
    const Case cases[] = {
        {"nothing set", {}, false, std::nullopt, Language::Bulgarian},
        {"the setting", "Language=en\n", false, std::nullopt, Language::English},
        {"--lang over the setting", "Language=en\n", false, "bg", Language::Bulgarian},
        {"--lang alone", {}, false, "en", Language::English},
        {"a value the windows do not know", "Language=xx\n", false, std::nullopt,
         Language::Bulgarian},
#ifndef _WIN32 // Wine keeps no access list of the others that a mode would give
        {"a settings file others may write to", "Language=en\n", true, std::nullopt,
         Language::Bulgarian},
#endif
    };
    // Each case sets up its own file and start. With "Language=en" in the file and "bg" on the
    // command line, for example, startRun() must end in Bulgarian, while the same file without
    // --lang gives English.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one settings path, so the file of the case before, with its contents and
        // its mode, must be gone before the next one starts.
        QFile::remove(fd::settingsFilePath());
        if (!c.settings.isEmpty()) {
            settingsFile(c.settings, c.othersMayWrite ? QFile::WriteOther : QFile::Permissions());
        }
        fd::lang::startRun(c.lang);
        EXPECT_EQ(fd::lang::current(), c.expected);
        // Looks up a real translation as well: current() alone would not show that the catalogue
        // of the language is in use.
        EXPECT_EQ(done(), c.expected == Language::English ? "Done" : "Готово");
    }
}

TEST_F(RunLanguage, ASettingRewrittenAtTheSameSizeInTheSameMomentIsReadAsItIsNow) {
    // What was read of the file, by this setting's reader and by another one (the start-up's
    // reading of the settings), must not stand for the file as it is now.
    settingsFile("Language=en\n");
    // Kept so that the second version of the file can be given the same time. Both versions are 12
    // bytes long, so neither size nor time then tells them apart.
    const QDateTime written = QFileInfo(fd::settingsFilePath()).lastModified();
    // Reads the file through QSettings on purpose before it changes, so that anything QSettings
    // keeps of a parsed file within the process is already there and could be mistaken for the new
    // contents.
    EXPECT_EQ(QSettings(fd::settingsFilePath(), QSettings::IniFormat).value("Language"), "en");
    EXPECT_EQ(fd::languageSetting().language, Language::English);
    settingsFile("Language=bg\n");
    {
        QFile file(fd::settingsFilePath());
        // setFileTime() needs an open file, and opening it for reading leaves the contents and the
        // size untouched.
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        ASSERT_TRUE(file.setFileTime(written, QFileDevice::FileModificationTime));
    }
    // If the file system did not take the time exactly, the two versions could be told apart and
    // the checks below would prove nothing, so the test stops here.
    ASSERT_EQ(QFileInfo(fd::settingsFilePath()).lastModified(), written);
    EXPECT_EQ(fd::languageSetting().language, Language::Bulgarian);
    fd::lang::startRun(std::nullopt);
    EXPECT_EQ(done(), "Готово");
}

TEST_F(RunLanguage, ASetupWindowsChoiceIsFollowedUnlessTheCommandLineChose) {
    for (const auto& lang : {std::optional<std::string>(), std::optional<std::string>("bg")}) {
        SCOPED_TRACE(lang ? "--lang bg" : "no --lang");
        QFile::remove(fd::settingsFilePath());
        fd::lang::startRun(lang);
        // Written after startRun(), so the run is still speaking Bulgarian in both rounds. Only
        // followSetting() can bring in English, and with "bg" from the command line it must not.
        fd::writeLanguageSetting(Language::English);
        fd::lang::followSetting();
        EXPECT_EQ(done(), lang ? "Готово" : "Done");
    }
}

TEST_F(RunLanguage, TheSetupWindowWritesItsChoiceAndTheLoginAfterItSpeaksIt) {
    fd::lang::startRun(std::nullopt);
    QString loginTitle;
    QString passwordName;
    fdtest::BoxCatcher boxes;
    // Called for the modal windows that runApp() opens. The setup window is filled in and finished
    // first, then the login window is noted and rejected, which lets runApp() return.
    fdtest::ModalWatcher windows(false, [&](QWidget* w) {
        if (auto* setup = dynamic_cast<TSetupF*>(w)) {
            EXPECT_EQ(setup->LanguageBox->currentText(), "Български") << "Bulgarian at first";
            setup->LanguageBox->setCurrentIndex(setup->LanguageBox->findText("English"));
            fdtest::typeKeys(setup->UrlEdit, kUrl);
            // The same text goes into each field and into its repeat, so all three pairs match.
            for (QLineEdit* secret : {setup->DatabasePasswordEdit, setup->DatabasePasswordAgainEdit,
                                      setup->AccessCodeEdit, setup->AccessCodeAgainEdit,
                                      setup->LoginPasswordEdit, setup->LoginPasswordAgainEdit}) {
                fdtest::typeKeys(secret, kLogin);
            }
            QTest::mouseClick(setup->DoneButton, Qt::LeftButton);
            EXPECT_FALSE(setup->isVisible()) << "set up";
        } else if (auto* login = dynamic_cast<TLoginF*>(w)) {
            // The title is "Login" in both languages and only shows that the login window was
            // reached. The accessible name tells the languages apart: "Login password" against
            // "Парола за вход".
            loginTitle = login->windowTitle();
            passwordName = login->passe->accessibleName();
            login->reject();
        } else {
            // A window not foreseen here is closed, since a modal one left open would keep
            // runApp() from returning.
            w->close();
        }
    });
    EXPECT_EQ(fd::runApp([](fd::DeviceSettings, QWidget*) { return nullptr; }), 0);
    // The message after << is evaluated only when the check fails, and then there is at least one
    // box, so shown[0] exists.
    EXPECT_TRUE(boxes.shown.empty()) << boxes.shown[0].text.toStdString();
    EXPECT_EQ(fd::languageSetting().language, Language::English);
    EXPECT_EQ(loginTitle, "Login");
    EXPECT_EQ(passwordName, "Login password") << "the login speaks the language chosen";
}

TEST_F(RunLanguage, TheSetupWindowOnAWorkingSetupWritesTheLanguageOnlyWhenItIsChanged) {
    fd::lang::startRun(std::nullopt);
    fd::sql::Database db = workingSetup();
    const auto bytes = [] {
        QFile file(fd::settingsFilePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    fd::setup::SystemSecrets secrets;
    fdtest::BoxCatcher boxes;
    {
        // Taken before the window is built, so a write by its constructor would be noticed as well
        // as one by the Done button.
        const QByteArray before = bytes();
        TSetupF window(db, secrets, fd::runOnWorkerThread);
        window.show();
        EXPECT_EQ(window.LanguageBox->currentText(), "Български");
        QTest::mouseClick(window.DoneButton, Qt::LeftButton);
        EXPECT_EQ(bytes(), before) << "nothing changed, nothing written";
    }
    {
        TSetupF window(db, secrets, fd::runOnWorkerThread);
        window.show();
        window.LanguageBox->setCurrentIndex(window.LanguageBox->findText("English"));
        QTest::mouseClick(window.DoneButton, Qt::LeftButton);
        EXPECT_FALSE(window.isVisible());
    }
    EXPECT_TRUE(boxes.shown.empty()) << boxes.shown[0].text.toStdString();
    EXPECT_EQ(fd::languageSetting().language, Language::English);
    // The language shares its file with the other settings, so writing it must keep the server
    // address that workingSetup() put there.
    EXPECT_EQ(fd::peekFileSettings().MonitorServerUrl, kUrl) << "the rest stays";
}

TEST_F(RunLanguage, TheSetupWindowOffersEachLanguageByItsOwnNameAndWritesItsCode) {
    fd::lang::startRun(std::nullopt);
    fd::sql::Database db = workingSetup();
    fd::setup::SystemSecrets secrets;
    fdtest::BoxCatcher boxes;
    QStringList offered;
    for (const fd::LanguageRow& row : fd::kLanguages) {
        // Gathered in the order of the table; the comparison with the box's items below is by
        // order too, not just by content.
        offered.push_back(fromUtf8(row.ownName));
    }
    // Each in turn, from a language other than it.
    fd::forEachLanguage([&](Language language) {
        SCOPED_TRACE(std::string(language.row().code));
        // Done writes the language only when it differs from the setting, so each round starts
        // from another one: English before Bulgarian, and Bulgarian before all the rest.
        fd::writeLanguageSetting(language == fd::kDefaultLanguage ? Language::English
                                                                  : fd::kDefaultLanguage);
        TSetupF window(db, secrets, fd::runOnWorkerThread);
        window.show();
        QStringList items;
        for (int i = 0; i < window.LanguageBox->count(); ++i) {
            items.push_back(window.LanguageBox->itemText(i));
        }
        EXPECT_EQ(items, offered);
        window.LanguageBox->setCurrentIndex(
            window.LanguageBox->findText(fromUtf8(language.row().ownName)));
        QTest::mouseClick(window.DoneButton, Qt::LeftButton);
        EXPECT_FALSE(window.isVisible());
        EXPECT_EQ(fd::languageSetting().language, language);
    });
    EXPECT_TRUE(boxes.shown.empty()) << boxes.shown[0].text.toStdString();
}

// --- the table of the languages ---

std::set<std::string> listed(std::string_view commaSeparated) {
    std::set<std::string> items;
    for (std::size_t at = 0; at < commaSeparated.size();) {
        // After the last comma find() gives npos, which min() brings down to the size. For "bg,en"
        // the items are cut at 0 and 3, then at becomes 6 and the loop ends. An empty text gives
        // an empty set.
        const std::size_t comma = std::min(commaSeparated.find(',', at), commaSeparated.size());
        items.emplace(commaSeparated.substr(at, comma - at));
        at = comma + 1;
    }
    return items;
}

TEST(Languages, EachRowIsBuiltAndInstallsItsCataloguesLocaleAndFormOfDates) {
    std::set<std::string> codes;
    std::set<std::string> ownNames;
    std::set<std::string> withQtsOwn;
    const QDateTime when(QDate(2026, 12, 21), QTime(13, 23, 21), Qt::UTC);
    fd::forEachLanguage([&](Language language) {
        const fd::LanguageRow& row = language.row();
        SCOPED_TRACE(std::string(row.code));
        // emplace() reports false in second when the value is already in the set, which is how a
        // duplicate shows.
        EXPECT_TRUE(codes.emplace(row.code).second) << "a code given twice";
        EXPECT_TRUE(ownNames.emplace(row.ownName).second) << "an own name given twice";
        EXPECT_FALSE(row.englishName.empty());
        EXPECT_EQ(fd::languageOfCode(row.code), language);

        const QLocale locale(fromUtf8(row.locale));
        // QLocale falls back to the C locale for a name it does not know.
        EXPECT_NE(locale.language(), QLocale::C) << "a locale Qt does not know: " << row.locale;
        // The name must come back unchanged, so the table has to hold it in the full form Qt uses.
        // This also catches a name for which Qt chose some other territory.
        EXPECT_EQ(locale.name(), fromUtf8(row.locale));

        EXPECT_TRUE(QFile::exists(fromUtf8(row.catalogue))) << row.catalogue << " not embedded";
        // A row may leave this empty. Those that fill it are collected and compared at the end
        // with the list from the build, so a catalogue cannot be left out unnoticed.
        if (!row.qtCatalogue.empty()) {
            EXPECT_TRUE(QFile::exists(fromUtf8(row.qtCatalogue)))
                << row.qtCatalogue << " not embedded";
            withQtsOwn.emplace(row.code);
        }
        // The ASSERT leaves only this call of the lambda: a language that cannot be installed
        // skips its remaining checks, and the next one is still tried.
        ASSERT_NO_THROW(fd::lang::install(language));
        EXPECT_EQ(fd::lang::current(), language);
        EXPECT_EQ(QLocale().name(), fromUtf8(row.locale));
        // Its form of dates: the day, the year and the time of day, whatever its order.
        const QString shown = fd::lang::dateTimeText(when);
        EXPECT_TRUE(shown.contains("21") && shown.contains("2026") && shown.contains(":23"))
            << shown.toStdString();
    });
    // This test has no fixture whose TearDown would put the default language back, so it does so
    // itself.
    fd::lang::install(fd::kDefaultLanguage);
    // Comparing the sets whole works in both directions: a row without a built language fails, and
    // so does a built language without a row.
    EXPECT_EQ(codes, listed(FDTEST_BUILT_LANGUAGES))
        << "each row has its translations/fdlink_CODE.ts, and each such file its row";
    EXPECT_EQ(withQtsOwn, listed(FDTEST_QT_CATALOGUE_LANGUAGES))
        << "a row names Qt's own catalogue where the build found and embedded one";
}

// --- dates and times ---

TEST_F(RunLanguage, TheLoginListShowsWhenEachPasswordWasMadeWholeInLocalTime) {
    inSofia();
    fd::sql::Database db(dir.filePath("Temp.db").toStdU16String(), kDbPassword,
                         fd::sql::OpenMode::CreateNew);
    fd::createPasswordsTable(db);
    // Written by SQL so that the moment is fixed. The Z marks it as UTC, so 13:23 there has to
    // show as 15:23 in Sofia in December.
    db.exec("INSERT INTO passwords (hash, created) VALUES ('x', '2026-12-21T13:23:21Z')");
    fd::setup::SystemSecrets secrets;
    for (const Language language : {Language::Bulgarian, Language::English}) {
        fd::lang::install(language);
        TSetupF window(db, secrets, fd::runOnWorkerThread);
        window.show();
        // The column widths are measured below, so the window must be on screen and laid out
        // first.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        const QTreeWidgetItem* row = window.LoginList->topLevelItem(0);
        ASSERT_NE(row, nullptr);
#ifdef _WIN32
        // In the prefix's time zone.
        const QString hour = QStringLiteral(R"(\d\d)");
#else
        const QString hour = QStringLiteral("15"); // in Sofia's time zone
#endif
        // %1 takes the hour, giving "^21 Dec 2026 15:23$". The anchors allow nothing around it, so
        // seconds or a text cut short would fail.
        const QString form =
            language == Language::English ? "^21 Dec 2026 %1:23$" : R"(^21\.12\.2026 %1:23$)";
        EXPECT_TRUE(QRegularExpression(form.arg(hour)).match(row->text(1)).hasMatch())
            << row->text(1).toStdString();
        // Read whole: each column as wide as its heading and its text, and the list as wide
        // as its columns.
        const QHeaderView* header = window.LoginList->header();
        const QFontMetrics metrics = window.LoginList->fontMetrics();
        for (int column = 0; column < 2; ++column) {
            const QString heading = window.LoginList->headerItem()->text(column);
            // The row's text is measured in the list's font and the heading in the header's own,
            // as the two may differ. The column must fit the wider one.
            EXPECT_GE(header->sectionSize(column),
                      std::max(metrics.horizontalAdvance(row->text(column)),
                               header->fontMetrics().horizontalAdvance(heading)))
                << heading.toStdString();
        }
        // The header's length is the sum of its columns. As long as it fits the viewport, nothing
        // has to be scrolled sideways to be read.
        EXPECT_LE(header->length(), window.LoginList->viewport()->width());
    }
}

#ifndef _WIN32
TEST(DateTime, InTheLanguagesFormInLocalTime) {
    inSofia();
    const QDateTime when(QDate(2026, 12, 21), QTime(13, 23, 21), Qt::UTC);
    fd::lang::install(Language::Bulgarian);
    EXPECT_EQ(fd::lang::dateTimeText(when), "21.12.2026 15:23");
    fd::lang::install(Language::English);
    EXPECT_EQ(fd::lang::dateTimeText(when), "21 Dec 2026 15:23");
    fd::lang::install(fd::kDefaultLanguage);
}
#endif

} // namespace
