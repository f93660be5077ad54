#pragma once

#include "forms/LOGIN.h"
#include "startup/startup.h"
#include "support/typing.h"

#include <QDialog>
#include <QTest>
#include <memory>
#include <optional>

namespace fdtest {

/// The login password the tests of the start-up set up and log in with.
inline constexpr char kLoginPassword[] = "вход-оператор";

/// Logs in at the login window as the keyboard does: the password typed, then Enter. A
/// password that was not taken leaves the window open; it is then closed, and the start-up
/// goes on as after a closed login.
inline void logIn(TLoginF& login, const char* password = kLoginPassword) {
    typeKeys(login.passe, QString::fromUtf8(password));
    QTest::keyClick(login.passe, Qt::Key_Return);
    if (login.isVisible()) {
        login.reject();
    }
}

/// The name of the main window's stand-in.
inline const QString kStandInName = QStringLiteral("APP");

/// A stand-in for the operator window, for the start-up's tests: an empty dialog named
/// kStandInName, a child of the login as the real one; received, when given, gets the
/// settings it was made with.
inline fd::MainWindowFactory
standInMainWindow(std::optional<fd::DeviceSettings>* received = nullptr) {
    return [received](fd::DeviceSettings settings, QWidget* parent) {
        if (received != nullptr) {
            *received = std::move(settings);
        }
        auto window = std::make_unique<QDialog>(parent);
        window->setObjectName(kStandInName);
        return window;
    };
}

} // namespace fdtest
