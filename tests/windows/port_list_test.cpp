// The port list from the registry: values the test writes under its own key, and the key
// as Wine fills it from the ports mapped in the prefix.
#include "platform/port_list.h"
#include "platform/port_list_win.h"

#include <QCoreApplication>
#include <QUuid>
#include <gtest/gtest.h>
#include <string>

namespace {

/// The names sorted and joined by spaces, for readable comparisons.
std::string sorted(QStringList names) {
    names.sort();
    return names.join(' ').toStdString();
}

/// A key of the test's own under HKEY_CURRENT_USER, deleted with everything in it at the end.
class TestKey : public testing::Test {
protected:
    void SetUp() override {
        path = L"Software\\fdlink-tests\\" + QUuid::createUuid().toString().toStdWString();
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
    }
    void TearDown() override {
        RegCloseKey(key);
        RegDeleteTreeW(HKEY_CURRENT_USER, path.c_str());
    }

    /// A REG_SZ value; withZero false leaves the terminating zero out of the data, as some
    /// drivers write it.
    void setString(const wchar_t* name, const std::wstring& data, bool withZero = true) {
        const auto bytes = static_cast<DWORD>((data.size() + (withZero ? 1 : 0)) * sizeof(wchar_t));
        ASSERT_EQ(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                                 bytes),
                  ERROR_SUCCESS);
    }

    QStringList read() const { return fd::registryPortNames(HKEY_CURRENT_USER, path.c_str()); }

    std::wstring path;
    HKEY key = nullptr;
};

TEST_F(TestKey, EachPortIsAValuesStringDataUnderItsDeviceName) {
    // The value names hold backslashes, as the drivers write them.
    setString(L"\\Device\\Serial0", L"COM1");
    setString(L"\\Device\\VCP0", L"COM12", false);
    setString(L"\\Device\\ProlificSerial10", L"COM3");
    EXPECT_EQ(sorted(read()), "COM1 COM12 COM3");
}

TEST_F(TestKey, ValuesThatAreNoPortNamesAreLeftOut) {
    setString(L"\\Device\\Serial0", L"COM4");
    setString(L"\\Device\\Serial1", L"");
    const DWORD number = 5;
    ASSERT_EQ(RegSetValueExW(key, L"\\Device\\Serial2", 0, REG_DWORD,
                             reinterpret_cast<const BYTE*>(&number), sizeof number),
              ERROR_SUCCESS);
    // A long name, as a USB adapter's driver may give.
    const std::wstring longData = L"COM" + std::wstring(200, L'9');
    setString(L"\\Device\\Serial3", longData);
    EXPECT_EQ(sorted(read()), "COM4 COM" + std::string(200, '9'));
}

TEST_F(TestKey, AKeyWithoutValuesOrAMissingKeyGivesNoPorts) {
    EXPECT_EQ(sorted(read()), "");
    EXPECT_EQ(sorted(fd::registryPortNames(HKEY_CURRENT_USER, (path + L"\\missing").c_str())), "");
}

TEST(SerialComm, ListsThePortsMappedInThePrefix) {
    const QString mapped = qEnvironmentVariable("FDTEST_MAPPED_PORT");
    ASSERT_FALSE(mapped.isEmpty()) << "FDTEST_MAPPED_PORT is not set: run the Windows tests "
                                      "with scripts/windows/run-tests.sh";
    const QStringList names = fd::serialPortNames();
    EXPECT_TRUE(names.contains(mapped)) << names.join(' ').toStdString();
    for (const QString& name : names) {
        EXPECT_TRUE(name.startsWith("COM")) << name.toStdString();
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
