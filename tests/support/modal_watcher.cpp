/*
 * Polls every 5 ms for the active modal window, from timers that keep firing inside that window's
 * own event loop. BoxCatcher marks and records a message box at first sight, then sends it Escape;
 * ModalWatcher passes a window to its handler and remembers it.
 */
#include "support/modal_watcher.h"

#include <QApplication>
#include <QCursor>
#include <QTest>
#include <chrono>

using namespace std::chrono_literals;

namespace fdtest {

BoxCatcher::BoxCatcher() {
    connect(&timer_, &QTimer::timeout, this, [this] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) {
            return;
        }
        // The mark is still found on a later tick when Escape left the box open; done() then ends
        // its loop so that the test does not hang.
        if (box->property("fdtest.seen").toBool()) {
            ++forced; // the key did not reach it
            box->done(QMessageBox::Ok);
            return;
        }
        box->setProperty("fdtest.seen", true);
        shown.push_back(ShownBox{box->icon(), box->text(), shownTexts(box)});
        if (box->icon() == QMessageBox::Critical) {
            texts.append(box->text());
        }
        if (const QCursor* c = QGuiApplication::overrideCursor();
            c && c->shape() == Qt::WaitCursor) {
            busyCursorWithBox = true;
        }
        QTest::keyClick(box, Qt::Key_Escape);
    });
    timer_.start(5ms);
}

ModalWatcher::ModalWatcher(bool boxes, Handler handler)
    : boxes_(boxes), handler_(std::move(handler)) {
    connect(&timer_, &QTimer::timeout, this, [this] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || modal == last_ ||
            (qobject_cast<QMessageBox*>(modal) != nullptr) != boxes_) {
            return;
        }
        // A QPointer turns null when the window is destroyed, so a new window at the same address
        // still counts as new.
        last_ = modal;
        seen.emplace_back(modal);
        handler_(modal);
    });
    timer_.start(5ms);
}

} // namespace fdtest
