// A credential store that cannot be reached: the session bus address leads nowhere.
#include "core/error.h"
#include "forms/LOGIN.h"
#include "startup/startup.h"
#include "store/credentials.h"
#include "store/settings.h"
#include "support/modal_watcher.h"

#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class UnreachableStore : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // Before the first use of the store in this process: the bus is looked up once.
        qputenv("DBUS_SESSION_BUS_ADDRESS",
                "unix:path=" + QFile::encodeName(dir.filePath("no-bus")));
        // With no X display, D-Bus has no way to find or start another session bus through it.
        qunsetenv("DISPLAY");
        // Moves the configuration folder into the temporary one before settingsFilePath() is asked
        // for the path.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath("config")));
        // Both settings are present, so in the "set up" pass only the unreachable store can stop
        // the start-up. QSettings writes the file at the latest when it is destroyed at the end of
        // SetUp.
        QSettings file(fd::settingsFilePath(), QSettings::IniFormat);
        file.setValue("DatabasePath", dir.filePath("Temp.db"));
        file.setValue("MonitorServerUrl", "https://monitor.example/");
    }

    void expectTheBoxAndNoWindow();

    QTemporaryDir dir;
};

TEST_F(UnreachableStore, EveryOperationFailsSayingSo) {
    fd::CredentialStore store(fd::settingsFilePath());
    const std::function<void()> operations[] = {
        [&] { store.read(fd::kDatabasePassword); },
        [&] { store.write(fd::kDatabasePassword, "x"); },
        [&] { store.remove(fd::kDatabasePassword); },
    };
    // Reading must fail as well: an unreachable store is not reported as nullopt, which would look
    // like a secret that was never saved.
    for (const auto& operation : operations) {
        try {
            operation();
            // Reached only if the operation returned normally, which is a failure for each of the
            // three.
            ADD_FAILURE() << "no error";
        } catch (const fd::Error& error) {
            EXPECT_NE(std::string(error.what()).find("Хранилището за пароли не е достъпно"),
                      std::string::npos)
                << error.what();
        }
    }
}

TEST_F(UnreachableStore, StartupShowsTheErrorAndEndsBeforeTheLogin) {
    // Set up or not: with nothing to store the secrets in, no setup window is offered.
    for (const bool setUp : {true, false}) {
        SCOPED_TRACE(setUp ? "set up" : "not set up");
        if (!setUp) {
            ASSERT_TRUE(QFile::remove(fd::settingsFilePath()));
        }
        expectTheBoxAndNoWindow();
    }
}

void UnreachableStore::expectTheBoxAndNoWindow() {
    // The catcher and both flags are local, so each pass of the loop starts with an empty list and
    // nothing carried over.
    fdtest::BoxCatcher boxes;
    bool windowShown = false;
    fdtest::ModalWatcher windows(false, [&](QWidget* w) {
        windowShown = true;
        // Closes any window that does appear, so a wrong start-up ends in a failed check and not
        // in a hang.
        w->close();
    });
    bool mainWindow = false;
    const int status = fd::runApp([&](fd::DeviceSettings, QWidget* parent) {
        mainWindow = true;
        return std::make_unique<QDialog>(parent);
    });
    EXPECT_EQ(status, 1);
    EXPECT_FALSE(windowShown) << "neither the setup window nor the login";
    EXPECT_FALSE(mainWindow);
    // Stops this helper before shown[0] is indexed; the loop in the test would still go on to its
    // next pass.
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_TRUE(boxes.shown[0].text.contains("Хранилището за пароли не е достъпно"))
        << boxes.shown[0].text.toStdString();
    EXPECT_TRUE(boxes.shown[0].text.contains("отключете хранилището за пароли"))
        << "and what to do: " << boxes.shown[0].text.toStdString();
    // The settings name this path, so the file would appear if the start-up opened the database
    // before it asked the store for the password.
    EXPECT_FALSE(QFile::exists(dir.filePath("Temp.db"))) << "the database is not touched";
}

} // namespace
