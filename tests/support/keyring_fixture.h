#pragma once

#include "store/credentials.h"
#include "store/settings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <optional>

namespace fdtest {

/// The environment variables that name the per-user settings and data folders.
#ifdef _WIN32
inline constexpr char kConfigVariable[] = "APPDATA";
inline constexpr char kDataVariable[] = "LOCALAPPDATA";
#else
inline constexpr char kConfigVariable[] = "XDG_CONFIG_HOME";
inline constexpr char kDataVariable[] = "XDG_DATA_HOME";
#endif

/// A settings folder of its own (XDG_CONFIG_HOME, on Windows APPDATA) for each test, a
/// data folder of its own ("data-home": XDG_DATA_HOME, on Windows LOCALAPPDATA), and
/// the throwaway keyring of scripts/with-keyring.sh (on Windows the Credential Manager of
/// the throwaway Wine prefix of scripts/windows/run-tests.sh); the test's secrets are
/// removed again at the end.
class KeyringTest : public testing::Test {
public:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("FDLINK_TEST_KEYRING")) {
            GTEST_FAIL() << "these tests write to the credential store: run them under "
                            "scripts/with-keyring.sh";
        }
        ASSERT_TRUE(dir.isValid());
        qputenv(kConfigVariable,
                QFile::encodeName(QDir::toNativeSeparators(dir.filePath("config"))));
        ASSERT_EQ(fd::settingsFilePath(), dir.filePath("config/fdlink/app.ini"));
        qputenv(kDataVariable,
                QFile::encodeName(QDir::toNativeSeparators(dir.filePath("data-home"))));
        store.emplace(fd::settingsFilePath());
    }

    void TearDown() override {
        if (store) {
            store->remove(fd::kDatabasePassword);
            store->remove(fd::kServiceAccessCode);
            store->remove(fd::kDatabasePasswordPending);
        }
    }

    QTemporaryDir dir;
    std::optional<fd::CredentialStore> store;
};

} // namespace fdtest
