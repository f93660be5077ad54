// The other half of console_test.py: after appsetup has set up the prefix on its console,
// the real start-up reads what appsetup stored, opens the database with the stored password
// and takes the login password typed into the login window, key by key.
#include "forms/LOGIN.h"
#include "startup/startup.h"
#include "store/credentials.h"
#include "store/settings.h"
#include "support/modal_watcher.h"
#include "support/typing.h"

#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

using fdtest::BoxCatcher;
using fdtest::ModalWatcher;

TEST(ConsoleSetup, TheStoredSecretsOpenTheDatabaseAndTheTypedLogin) {
    const QString login = qEnvironmentVariable("FDTEST_LOGIN_PASSWORD");
    const QString databasePassword = qEnvironmentVariable("FDTEST_DATABASE_PASSWORD");
    ASSERT_FALSE(login.isEmpty() || databasePassword.isEmpty())
        << "run by tests/windows/console_test.py";

    // Exactly the bytes the login window makes of the same text.
    const fd::CredentialStore store(fd::settingsFilePath());
    EXPECT_EQ(store.read(fd::kDatabasePassword),
              std::optional<std::string>(databasePassword.toStdString()));

    BoxCatcher boxes;
    int mainWindows = 0;
    ModalWatcher windows(false, [&](QWidget* w) {
        if (auto* dialog = dynamic_cast<TLoginF*>(w)) {
            fdtest::typeKeys(dialog->passe, login);
            QTest::keyClick(dialog->passe, Qt::Key_Return);
            // A password that does not match leaves the login open: end it, the test fails.
            QTimer::singleShot(10000, dialog, [dialog] { dialog->reject(); });
        } else if (w->objectName() == "APP") {
            ++mainWindows;
            w->close();
        }
    });
    const int status = fd::runApp([](fd::DeviceSettings, QWidget* parent) {
        auto window = std::make_unique<QDialog>(parent);
        window->setObjectName("APP");
        return window;
    });
    EXPECT_EQ(status, 0);
    for (const auto& box : boxes.shown) {
        ADD_FAILURE() << "box: " << box.text.toStdString();
    }
    EXPECT_EQ(mainWindows, 1) << "the typed login password was not taken";
}

} // namespace
