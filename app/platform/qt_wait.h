#pragma once

#include <QEventLoop>
#include <QObject>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <thread>

namespace fd {

namespace detail {

/// Runs loop until it is quit or timeout has passed. User input stays queued; timers,
/// painting and the port's notifiers go on.
inline void runLocalLoop(QEventLoop& loop, std::chrono::milliseconds timeout) {
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(timeout);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

} // namespace detail

/// Runs a local event loop until done() holds, checked at once and after each signal of
/// sender, or until timeout. User input stays queued; timers, painting and the port's
/// notifiers go on. Returns done() at the end.
template <typename Sender, typename Signal, typename Done>
bool waitUntil(std::chrono::milliseconds timeout, Sender* sender, Signal signal, Done done) {
    if (done()) {
        return true;
    }
    QEventLoop loop;
    const auto connection = QObject::connect(sender, signal, &loop, [&] {
        if (done()) {
            loop.quit();
        }
    });
    detail::runLocalLoop(loop, timeout);
    QObject::disconnect(connection);
    return done();
}

/// The same local event loop for the whole of duration: a pause that keeps the window
/// painting and leaves user input queued.
inline void waitFor(std::chrono::milliseconds duration) {
    QEventLoop loop;
    detail::runLocalLoop(loop, duration);
}

/// Runs job on a thread of its own and waits for it in a local event loop: the window keeps
/// painting meanwhile and user input stays queued. For work that would hold the window
/// still (deriving a database key, hashing a password); job must touch no widget. What it
/// throws is thrown here.
inline void runOnWorkerThread(const std::function<void()>& job) {
    std::exception_ptr error;
    std::atomic<bool> done{false};
    QEventLoop loop;
    std::thread worker([&] {
        try {
            job();
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        // Queued to the loop's thread: it ends the loop once it runs, or at once if the
        // loop is entered after this.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    while (!done) {
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    worker.join();
    if (error) {
        std::rethrow_exception(error);
    }
}

} // namespace fd
