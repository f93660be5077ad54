// A credential store that answers and is locked, as on a desktop whose keyring was never
// unlocked: the start-up cannot tell missing secrets from hidden ones by reading, and must
// not offer to set up what it could not store. Run by CTest inside a keyring of its own,
// locked before this program starts (FDTEST_LOCKED_STORE says so).
#include "setup/unfinished.h"
#include "startup/startup.h"
#include "store/credentials.h"
#include "store/settings.h"
#include "support/modal_watcher.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

TEST(LockedStore, ShowsTheErrorBoxWithItsAdviceAndNoSetupWindow) {
    ASSERT_EQ(qEnvironmentVariable("FDTEST_LOCKED_STORE"), "1")
        << "run by CTest inside a locked keyring (tests/setup/CMakeLists.txt)";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath("config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath("data-home")));
    const fd::CredentialStore store(fd::settingsFilePath());
    ASSERT_EQ(store.read(fd::kDatabasePassword), std::nullopt) << "a locked store reads as empty";

    fdtest::BoxCatcher boxes;
    int windowsShown = 0;
    fdtest::ModalWatcher windows(false, [&](QWidget* w) {
        ++windowsShown;
        w->close();
    });
    const int status = fd::runApp(
        [](fd::DeviceSettings, QWidget* parent) { return std::make_unique<QDialog>(parent); });

    EXPECT_EQ(status, 1);
    EXPECT_EQ(windowsShown, 0) << "neither the setup window nor the login";
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].icon, QMessageBox::Critical);
    const QString text = boxes.shown[0].text;
    EXPECT_TRUE(text.startsWith("Хранилището за пароли не е достъпно: достъпът е отказан"))
        << text.toStdString();
    EXPECT_TRUE(text.contains("отключете хранилището за пароли")) << text.toStdString();
    EXPECT_TRUE(QDir(dir.path()).isEmpty()) << "nothing written";
}

} // namespace
