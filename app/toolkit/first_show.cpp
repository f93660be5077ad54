#include "toolkit/first_show.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>

namespace tk {

namespace {

/// Watches for the window's first Show, queues the handler and goes away.
class FirstShowWatcher : public QObject {
public:
    FirstShowWatcher(QWidget* window, std::function<void()> handler)
        : QObject(window), window_(window), handler_(std::move(handler)) {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_ && event->type() == QEvent::Show) {
            window_->removeEventFilter(this);
            // Queued, so that it runs once the window is on screen, from the event loop.
            QTimer::singleShot(0, window_, std::move(handler_));
            deleteLater();
        }
        return false;
    }

private:
    QWidget* window_;
    std::function<void()> handler_;
};

} // namespace

void onFirstShow(QWidget* window, std::function<void()> handler) {
    new FirstShowWatcher(window, std::move(handler)); // owned by window
}

} // namespace tk
