#pragma once

#include "forms/LOGIN.h"
#include "support/typing.h"

#include <QTest>

namespace fdtest {

/// Logs in at the login window as the keyboard does: the password typed, then Enter. A
/// password that was not taken leaves the window open; it is then closed, and the start-up
/// goes on as after a closed login.
inline void logIn(TLoginF& login, const char* password) {
    typeKeys(login.passe, QString::fromUtf8(password));
    QTest::keyClick(login.passe, Qt::Key_Return);
    if (login.isVisible()) {
        login.reject();
    }
}

} // namespace fdtest
