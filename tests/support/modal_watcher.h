#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <functional>
#include <vector>

namespace fdtest {

/// Polls the application's active modal window from a timer while code under test runs
/// its modal loops, and hands each new one to a handler. With boxes == true it watches
/// only message boxes, otherwise only other windows: two watchers are needed when a box
/// opens inside a handler of the other, since a timer does not fire inside its own slot.
class ModalWatcher {
public:
    using Handler = std::function<void(QWidget*)>;

    ModalWatcher(bool boxes, Handler handler) : boxes_(boxes), handler_(std::move(handler)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
        timer_.start(std::chrono::milliseconds(5));
    }

    /// Every window handed over, in order.
    std::vector<QPointer<QWidget>> seen;

private:
    void poll() {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || modal == last_ ||
            (qobject_cast<QMessageBox*>(modal) != nullptr) != boxes_) {
            return;
        }
        last_ = modal;
        seen.emplace_back(modal);
        handler_(modal);
    }

    bool boxes_;
    Handler handler_;
    QTimer timer_;
    QPointer<QWidget> last_;
};

/// A message box that was shown, and closed at once by BoxCloser.
struct ShownBox {
    QMessageBox::Icon icon;
    QString text;
};

/// Closes every message box as it appears and keeps what it showed.
class BoxCloser {
public:
    BoxCloser()
        : watcher_(true, [this](QWidget* w) {
              auto* box = static_cast<QMessageBox*>(w);
              boxes.push_back(ShownBox{box->icon(), box->text()});
              box->done(QMessageBox::Ok);
          }) {}

    std::vector<ShownBox> boxes;

private:
    ModalWatcher watcher_;
};

} // namespace fdtest
