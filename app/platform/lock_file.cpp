#include "platform/lock_file.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLockFile>
#include <chrono>

namespace fd {

namespace {

QString runningProgram() {
    const QFileInfo file(QCoreApplication::applicationFilePath());
#ifdef _WIN32
    return file.completeBaseName();
#else
    return file.fileName();
#endif
}

} // namespace

bool tryLockNamingThisProgram(QLockFile& lock) {
    // Qt writes the application's name into the lock file.
    if (QCoreApplication::instance() == nullptr) {
        return lock.tryLock(std::chrono::milliseconds(0));
    }
    const QString name = QCoreApplication::applicationName();
    QCoreApplication::setApplicationName(runningProgram());
    const bool locked = lock.tryLock(std::chrono::milliseconds(0));
    QCoreApplication::setApplicationName(name);
    return locked;
}

} // namespace fd
