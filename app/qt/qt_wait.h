#pragma once

#include <QEventLoop>
#include <QObject>
#include <QTimer>
#include <chrono>

namespace fd {

/// Runs a local event loop until done() holds, checked at once and after each signal of
/// sender, or until timeout. User input stays queued; timers, painting and the port's
/// notifiers go on. Returns done() at the end.
template <typename Sender, typename Signal, typename Done>
bool waitUntil(std::chrono::milliseconds timeout, Sender* sender, Signal signal, Done done) {
    if (done()) {
        return true;
    }
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    const auto connection = QObject::connect(sender, signal, &loop, [&] {
        if (done()) {
            loop.quit();
        }
    });
    timer.start(timeout);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    QObject::disconnect(connection);
    return done();
}

} // namespace fd
