#include "qt_clock.h"

#include <QEventLoop>
#include <QTimer>

namespace fd {

void QtClock::Sleep(milliseconds duration) {
    QEventLoop loop;
    QTimer::singleShot(duration, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

} // namespace fd
