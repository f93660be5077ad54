// TLoginF, the login window shown before the operator window.
#pragma once

#include "core/clock.h"

#include <QDialog>
#include <chrono>
#include <functional>
#include <optional>

class QLineEdit;
class TDataModule2;

/// The login dialog before the main window: one masked edit; Enter checks the text against
/// the stored password hashes and a match ends the dialog with OK. The close box gives
/// cancel. After a mismatch the next check waits until a second has passed.
class TLoginF : public QDialog {
    Q_OBJECT
public:
    using Now = std::function<std::chrono::milliseconds()>;

    /// With the clock that pauses and the time source that measures the wait after a
    /// mismatch (virtual ones in tests).
    TLoginF(TDataModule2& data, fd::Clock& clock, Now now, QWidget* parent = nullptr);

    QLineEdit* passe;

    /// Key handler of passe with the virtual key code (Enter is 13); setting Key to 0
    /// consumes the key.
    void passeKeyDown(QObject* Sender, quint16& Key, Qt::KeyboardModifiers Shift);

    static constexpr quint16 kVkReturn = 13;
    /// What the box says when the database holds no login password.
    static QString noPasswordsText();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void checkPassword();

    TDataModule2& data_;
    fd::Clock& clock_;
    Now now_;
    std::optional<std::chrono::milliseconds> lastMismatch_;
};

/// The login dialog while start-up shows it.
extern TLoginF* LoginF;
