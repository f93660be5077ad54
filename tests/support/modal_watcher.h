#pragma once

// What code under test shows modally while it runs its modal loops: BoxCatcher takes the
// message boxes, ModalWatcher hands the other modal windows to a handler. Both poll from a timer of
// their own, which fires inside the modal window's event loop; a box that opens inside a
// ModalWatcher handler is still caught, since the catcher's timer is not the one whose slot
// is running.

#include "support/shown_texts.h"

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <vector>

namespace fdtest {

/// A message box that was shown, and closed by BoxCatcher.
struct ShownBox {
    QMessageBox::Icon icon;
    QString text;
    /// Every text it showed: its title, message, buttons (fdtest::shownTexts).
    std::vector<ShownText> everything;
};

/// Catches each message box the code under test shows, records it and closes it with the
/// Escape key, as the operator would.
class BoxCatcher : public QObject {
public:
    BoxCatcher();

    /// Every box shown so far, in order.
    std::vector<ShownBox> shown;
    /// The texts of the critical ones (the error boxes), in order.
    QStringList texts;
    /// Boxes that did not take the key and had to be closed from the code.
    int forced = 0;
    /// Whether the busy cursor was up while a box was shown.
    bool busyCursorWithBox = false;

private:
    QTimer timer_;
};

/// Hands each new modal window to a handler: with boxes == true only message boxes (to look
/// at one more closely than BoxCatcher does), otherwise only the other windows.
class ModalWatcher : public QObject {
public:
    using Handler = std::function<void(QWidget*)>;

    ModalWatcher(bool boxes, Handler handler);

    /// Every window handed over, in order.
    std::vector<QPointer<QWidget>> seen;

private:
    bool boxes_;
    Handler handler_;
    QTimer timer_;
    QPointer<QWidget> last_;
};

} // namespace fdtest
