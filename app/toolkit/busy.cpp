/*
 * Blocks input to one window while a handler runs, without stopping its painting. begin raises
 * depth_ and installs an application-wide event filter; eventFilter then swallows an event only if
 * isUserInput and belongsToWindow both accept it. end must pair with begin, since it undoes the
 * filter, the cursor and the count before it shows an error or closes the window.
 */
#include "toolkit/busy.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>
#include <QWindow>

namespace tk {

bool isUserInput(const QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::InputMethod:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::TabletMove:
    case QEvent::ContextMenu:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        return true;
    // Paint, timer and close events land here and pass, so the window still redraws and its close
    // event can reach deferClose.
    default:
        return false;
    }
}

Busy::Busy(QWidget* window) : QObject(window), window_(window) {}

Busy::~Busy() {
    if (depth_ > 0) {
        qApp->removeEventFilter(this);
        QGuiApplication::restoreOverrideCursor();
    }
}

void Busy::begin() {
    ++depth_;
    qApp->installEventFilter(this);
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
}

void Busy::end(const std::optional<QString>& error) {
    // The exchanges' local event loops leave input queued, to be replayed when they end.
    // Letting it through now, with the filter still in place, drops it.
    QCoreApplication::processEvents();
    qApp->removeEventFilter(this);
    QGuiApplication::restoreOverrideCursor();
    --depth_;

    if (error && window_) {
        showErrorBox(window_, *error);
    }
    // window_ is tested afresh because the error box runs an event loop in which the window may be
    // destroyed, which nulls the QPointer.
    if (closePending_ && window_) {
        closePending_ = false;
        window_->close();
    }
}

bool Busy::deferClose() {
    if (depth_ == 0) {
        return false;
    }
    closePending_ = true;
    return true;
}

bool Busy::belongsToWindow(QObject* object) const {
    if (!window_) {
        return false;
    }
    if (object->isWidgetType()) {
        for (auto* w = static_cast<QWidget*>(object); w; w = w->parentWidget()) {
            if (w == window_) {
                return true;
            }
        }
        return false;
    }
    if (object->isWindowType()) {
        // Popups of the window's controls (the combo's list) are transient for it.
        for (auto* w = static_cast<QWindow*>(object); w; w = w->transientParent()) {
            // windowHandle() is null until the native window exists; w is not null inside the
            // loop, so nothing matches before then.
            if (w == window_->windowHandle()) {
                return true;
            }
        }
    }
    return false;
}

bool Busy::eventFilter(QObject* watched, QEvent* event) {
    return depth_ > 0 && isUserInput(event) && belongsToWindow(watched);
}

} // namespace tk
