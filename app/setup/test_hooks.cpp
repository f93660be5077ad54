/*
 * Ends or holds the process right after a named set-up step, as environment variables ask; without
 * FDLINK_SETUP_STOP_HOOK the body is empty.
 */
#include "setup/test_hooks.h"

#ifdef FDLINK_SETUP_STOP_HOOK
#include <QFile>
#include <QThread>
#include <QtGlobal>
#include <chrono>
#include <cstdlib>
#endif

namespace fd::setup {

void afterStep([[maybe_unused]] const char* step) {
#ifdef FDLINK_SETUP_STOP_HOOK
    if (qEnvironmentVariable("FDLINK_SETUP_STOP_AFTER") == QLatin1String(step)) {
        // Runs no destructors or exit handlers, so nothing gets put back on the way out.
        std::_Exit(137);
    }
    if (qEnvironmentVariable("FDLINK_SETUP_HOLD_AFTER") == QLatin1String(step)) {
        const QString file = qEnvironmentVariable("FDLINK_SETUP_HOLD_FILE");
        QFile made(file);
        if (!made.open(QIODevice::WriteOnly)) {
            std::_Exit(138);
        }
        made.close();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (QFile::exists(file) && std::chrono::steady_clock::now() < deadline) {
            QThread::msleep(20);
        }
    }
#endif
}

} // namespace fd::setup
