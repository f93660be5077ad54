// TLoginF, the login window: takes a password and checks it against the stored hashes.
#include "forms/LOGIN.h"

#include "core/secret.h"
#include "forms/datam.h"
#include "platform/qt_text.h"
#include "store/passwords.h"
#include "toolkit/error_box.h"
#include "toolkit/window_look.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <string>

TLoginF* LoginF = nullptr;

namespace {

using std::chrono::milliseconds;

constexpr milliseconds kPauseAfterMismatch{1000};

/// Virtual key code of a key press: Enter, and the keys whose codes equal their character
/// (space, digits, letters). Other keys have none and go to the edit untouched.
quint16 virtualKey(const QKeyEvent& event) {
    const int key = event.key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        return TLoginF::kVkReturn;
    }
    if ((key >= Qt::Key_Space && key <= Qt::Key_Z)) {
        return static_cast<quint16>(key);
    }
    return 0;
}

} // namespace

TLoginF::TLoginF(TDataModule2& data, fd::Clock& clock, Now now, QWidget* parent)
    : QDialog(parent), passe(new QLineEdit(this)), data_(data), clock_(clock),
      now_(std::move(now)) {
    setObjectName(QStringLiteral("LoginF"));
    //: The login window's title, shown as it is in every language.
    setWindowTitle(tr("Login"));
    tk::applyWindowLook(this, {247, 45});

    passe->setObjectName(QStringLiteral("passe"));
    passe->setGeometry(8, 8, 225, 21);
    passe->setEchoMode(QLineEdit::Password);
    // The window has no heading: a screen reader says what to type from the field's name.
    passe->setAccessibleName(tr("Login password"));
    passe->installEventFilter(this);
}

QString TLoginF::noPasswordsText() {
    return tr("No login passwords are set.");
}

bool TLoginF::eventFilter(QObject* watched, QEvent* event) {
    if (watched == passe && event->type() == QEvent::KeyPress) {
        const auto& press = static_cast<const QKeyEvent&>(*event);
        quint16 key = virtualKey(press);
        if (key != 0) {
            passeKeyDown(passe, key, press.modifiers());
            if (key == 0) {
                return true;
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TLoginF::keyPressEvent(QKeyEvent* event) {
    // No cancel button: Escape leaves the dialog open, only the close box cancels.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TLoginF::passeKeyDown(QObject* /*Sender*/, quint16& Key, Qt::KeyboardModifiers /*Shift*/) {
    if (Key != kVkReturn) {
        return;
    }
    Key = 0;
    try {
        checkPassword();
    } catch (...) {
        tk::showErrorBox(this, tk::currentErrorMessage());
    }
}

void TLoginF::checkPassword() {
    if (lastMismatch_) {
        const milliseconds waited = now_() - *lastMismatch_;
        if (waited < kPauseAfterMismatch) {
            clock_.Sleep(kPauseAfterMismatch - waited);
            // Closed during the pause: the login is cancelled, whatever was typed.
            if (!isVisible()) {
                return;
            }
        }
    }

    const std::vector<std::string> hashes = fd::storedHashes(data_.FDC1.Database());
    if (hashes.empty()) {
        QMessageBox::information(this, QCoreApplication::applicationName(), noPasswordsText());
        return;
    }

    const fd::Secret typed = fd::secretFromText(passe->text());
    if (fd::matchesAnyHash(hashes, typed.view())) {
        accept();
        return;
    }
    lastMismatch_ = now_();
    passe->selectAll();
    QApplication::beep();
}
