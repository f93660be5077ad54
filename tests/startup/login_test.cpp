// The login dialog, offscreen, driven with key events on a real encrypted database and
// virtual time for the pause after a mismatch.
#include "forms/LOGIN.h"
#include "forms/datam.h"
#include "store/passwords.h"
#include "support/fake_link.h"
#include "support/modal_watcher.h"
#include "support/typing.h"

#include <QAccessible>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <optional>
#include <vector>

namespace {

using fd::milliseconds;
using fdtest::BoxCatcher;

// keyClick delivers the key synchronously, so the whole check, with any pause in it, is over when
// this returns.
void enter(QLineEdit* edit) {
    QTest::keyClick(edit, Qt::Key_Return);
}

class LoginTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // Built here and not in the constructor because it needs the folder to be valid. Tests add
        // tables and passwords through this same connection, which the dialog then uses.
        module.emplace(dir.filePath("Temp.db"), fd::Secret("db key"));
    }

    void createTable() { fd::createPasswordsTable(module->FDC1.Database()); }
    // Creates the table on every call, so createPasswordsTable has to accept one that already
    // exists; the MatchOfALaterRow case calls this twice.
    void addLogin(const std::string& password) {
        createTable();
        fd::addPassword(module->FDC1.Database(), password);
    }

    /// The dialog, shown, on virtual time.
    TLoginF& login() {
        // Built on first use, so a test can fill the database beforehand; later calls return the
        // same dialog. It is shown without exec, which leaves the test in control between keys.
        if (!dialog) {
            dialog.emplace(*module, clock, [this] { return clock.now(); });
            dialog->show();
        }
        return *dialog;
    }

    // Picks the lengths of the sleeps, in order, out of everything the virtual clock recorded. An
    // empty result means that no sleep was asked for at all.
    std::vector<milliseconds> pauses() const {
        std::vector<milliseconds> result;
        for (const auto& event : clock.events) {
            if (event.kind == fdtest::Event::Kind::Sleep) {
                result.push_back(event.length);
            }
        }
        return result;
    }

    // The order of the members matters: they are destroyed in reverse, so the dialog goes before
    // the clock and the module it refers to, and the folder goes last, after the database in it.
    QTemporaryDir dir;
    std::optional<TDataModule2> module;
    fdtest::VirtualClock clock;
    std::optional<TLoginF> dialog;
};

struct CheckCase {
    const char* name;
    std::vector<std::string> stored;
    QString typed;
    bool accepted;
    friend void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }
};

class LoginCheck : public LoginTest, public testing::WithParamInterface<CheckCase> {};

TEST_P(LoginCheck, EnterChecksTheTextAgainstEveryStoredHash) {
    // Rows are added in the order listed. With "first" and "second" stored, typing "second"
    // succeeds only if the check goes on past the first row.
    for (const auto& password : GetParam().stored) {
        addLogin(password);
    }
    BoxCatcher boxes;
    TLoginF& dialog = login();
    fdtest::typeKeys(dialog.passe, GetParam().typed);
    enter(dialog.passe);

    EXPECT_TRUE(boxes.shown.empty());
    if (GetParam().accepted) {
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_FALSE(dialog.isVisible());
    } else {
        // The dialog has not finished, so the result is merely compared with Accepted; visibility
        // shows that it is still open.
        EXPECT_NE(dialog.result(), QDialog::Accepted);
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(dialog.passe->text(), GetParam().typed) << "the text stays";
        // With the whole text selected, the next typing replaces it, which the pause tests use to
        // retype the password without clearing the field.
        EXPECT_EQ(dialog.passe->selectedText(), GetParam().typed) << "and is selected";
    }
    EXPECT_TRUE(pauses().empty()) << "the first check never waits";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoginCheck,
    testing::Values(CheckCase{"Match", {"secret"}, "secret", true},
                    CheckCase{"MatchOfALaterRow", {"first", "second"}, "second", true},
                    CheckCase{"CyrillicMatch", {"тайна"}, "тайна", true},
                    CheckCase{"CaseDiffers", {"secret"}, "Secret", false},
                    CheckCase{"Prefix", {"secret"}, "secre", false},
                    CheckCase{"EmptyEditNoMatch", {"secret"}, "", false},
                    CheckCase{"EmptyEditCheckedLikeAnyText", {"x", ""}, "", true}),
    [](const testing::TestParamInfo<CheckCase>& info) { return info.param.name; });

struct PauseCase {
    const char* name;
    milliseconds after;                 // from the mismatch to the next Enter
    // Empty when the second has already passed: no sleep at all is expected then, not one of
    // length zero.
    std::vector<milliseconds> expected; // pauses of the next check
    friend void PrintTo(const PauseCase& c, std::ostream* os) { *os << c.name; }
};

class LoginPause : public LoginTest, public testing::WithParamInterface<PauseCase> {};

TEST_P(LoginPause, NextCheckWaitsUntilASecondAfterAMismatch) {
    addLogin("secret");
    TLoginF& dialog = login();
    fdtest::typeKeys(dialog.passe, "wrong");
    enter(dialog.passe);
    ASSERT_TRUE(pauses().empty());

    // Only virtual time moves. With 300 ms gone since the mismatch, the next Enter must sleep the
    // remaining 700 ms; with 1000 ms gone, nothing remains.
    clock.advanceTo(clock.now() + GetParam().after);
    const milliseconds pressed = clock.now();
    // The retyped text replaces the selection; the check after the pause finds it right.
    fdtest::typeKeys(dialog.passe, "secret");
    enter(dialog.passe);
    EXPECT_EQ(pauses(), GetParam().expected);
    // Time slept plus time already gone must reach a full second: for After300 that is 700 + 300 =
    // 1000, for MuchLater 0 + 60000.
    EXPECT_GE(clock.now() - pressed + GetParam().after, milliseconds(1000));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST_F(LoginTest, ClosingDuringThePauseAfterAMismatchCancelsTheLogin) {
    addLogin("secret");
    TLoginF& dialog = login();
    fdtest::typeKeys(dialog.passe, "wrong");
    enter(dialog.passe);
    // The close box, clicked while the next check waits out its pause: the right password
    // typed before it must not open the program.
    clock.duringSleep = [&] { dialog.close(); };
    fdtest::typeKeys(dialog.passe, "secret");
    enter(dialog.passe);
    // The check that resumes after the sleep has to notice that the dialog was closed; accepting
    // the correct password now would overwrite Rejected.
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_FALSE(dialog.isVisible());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoginPause,
    testing::Values(PauseCase{"AtOnce", milliseconds(0), {milliseconds(1000)}},
                    PauseCase{"After300", milliseconds(300), {milliseconds(700)}},
                    PauseCase{"After999", milliseconds(999), {milliseconds(1)}},
                    PauseCase{"AfterASecond", milliseconds(1000), {}},
                    PauseCase{"MuchLater", milliseconds(60000), {}}),
    [](const testing::TestParamInfo<PauseCase>& info) { return info.param.name; });

TEST_F(LoginTest, EveryMismatchStartsANewSecond) {
    addLogin("secret");
    TLoginF& dialog = login();
    // The empty field never matches "secret", so each Enter is a mismatch. The first does not
    // wait; the second and third each wait 1000 ms from the one before, at virtual times 0, 1000
    // and 2000, which gives two pauses and not three.
    for (int i = 0; i < 3; ++i) {
        enter(dialog.passe);
    }
    EXPECT_EQ(pauses(), (std::vector{milliseconds(1000), milliseconds(1000)}));
    EXPECT_TRUE(dialog.isVisible());
}

struct NoPasswordsCase {
    const char* name;
    bool table;
    friend void PrintTo(const NoPasswordsCase& c, std::ostream* os) { *os << c.name; }
};

class LoginNoPasswords : public LoginTest, public testing::WithParamInterface<NoPasswordsCase> {};

TEST_P(LoginNoPasswords, SaysSoAndStaysOpen) {
    // Without the table the database has nothing to query, yet the user must see the same message
    // as with an empty table, not a database error.
    if (GetParam().table) {
        createTable();
    }
    BoxCatcher boxes;
    TLoginF& dialog = login();
    fdtest::typeKeys(dialog.passe, "anything");
    enter(dialog.passe);
    // The second Enter shows that the message comes back each time and that the first one started
    // no pause.
    enter(dialog.passe);

    ASSERT_EQ(boxes.shown.size(), 2u);
    for (const auto& box : boxes.shown) {
        EXPECT_EQ(box.text, QStringLiteral("Няма зададени пароли за вход."));
    }
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.passe->text(), QStringLiteral("anything"));
    EXPECT_TRUE(pauses().empty()) << "no mismatch, so no pause";
}

INSTANTIATE_TEST_SUITE_P(Cases, LoginNoPasswords,
                         testing::Values(NoPasswordsCase{"NoTable", false},
                                         NoPasswordsCase{"EmptyTable", true}),
                         [](const testing::TestParamInfo<NoPasswordsCase>& info) {
                             return info.param.name;
                         });

TEST_F(LoginTest, ADatabaseErrorIsShownInTheErrorBoxAndTheDialogStays) {
    // A table of the right name but without the column the check reads, holding one row, so it is
    // the query itself that fails rather than the test for missing passwords.
    module->FDC1.Database().exec("CREATE TABLE passwords (id INTEGER PRIMARY KEY, pw TEXT)");
    module->FDC1.Database().exec("INSERT INTO passwords (pw) VALUES ('x')");
    BoxCatcher boxes;
    TLoginF& dialog = login();
    fdtest::typeKeys(dialog.passe, "x");
    // The error has to be turned into a box inside the key handling, as Qt does not support
    // exceptions that leave an event handler.
    EXPECT_NO_THROW(enter(dialog.passe));

    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].icon, QMessageBox::Critical);
    EXPECT_TRUE(boxes.shown[0].text.contains(QStringLiteral("no such column")))
        << boxes.shown[0].text.toStdString();
    EXPECT_TRUE(dialog.isVisible());
}

TEST_F(LoginTest, CloseBoxCancelsAndEscapeDoesNothing) {
    addLogin("secret");
    TLoginF& dialog = login();
    // login() has already shown the dialog; it is hidden so that exec below opens it afresh as a
    // modal dialog.
    dialog.hide();
    // exec blocks, so the keys are queued beforehand and run once its event loop has started. The
    // close at the end is what lets exec return.
    QTimer::singleShot(0, &dialog, [&] {
        // QDialog rejects on Escape by default, so this passes only if the dialog suppresses that.
        QTest::keyClick(dialog.passe, Qt::Key_Escape);
        EXPECT_TRUE(dialog.isVisible()) << "Escape leaves the dialog open";
        dialog.close();
    });
    EXPECT_EQ(dialog.exec(), QDialog::Rejected);
}

TEST_F(LoginTest, AScreenReaderHearsAPasswordFieldAndNotWhatIsTyped) {
    TLoginF& dialog = login();
    QTest::keyClicks(dialog.passe, "secret");
    QAccessibleInterface* field = QAccessible::queryAccessibleInterface(dialog.passe);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->role(), QAccessible::EditableText);
    EXPECT_TRUE(field->state().passwordEdit);
    EXPECT_EQ(field->text(QAccessible::Name), "Парола за вход");
    // The role and the name may be announced, but the value handed to assistive tools must not
    // hold the typed text.
    EXPECT_FALSE(field->text(QAccessible::Value).contains("secret"));
}

TEST_F(LoginTest, OtherKeysAreEditing) {
    addLogin("ab");
    TLoginF& dialog = login();
    fdtest::typeKeys(dialog.passe, "abc");
    // Turns "abc", which would not match, into the stored "ab", so the acceptance below also shows
    // that the edited text is what gets checked.
    QTest::keyClick(dialog.passe, Qt::Key_Backspace);
    EXPECT_EQ(dialog.passe->text(), QStringLiteral("ab"));
    EXPECT_EQ(dialog.passe->echoMode(), QLineEdit::Password);
    enter(dialog.passe);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

} // namespace
