#pragma once

#include <QLineEdit>
#include <QTest>

namespace fdtest {

/// Types text into the edit, one key event per character, as the keyboard does.
inline void typeKeys(QLineEdit* edit, const QString& text) {
    for (QChar c : text) {
        QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

} // namespace fdtest
