#include "setup/setup_lock.h"

#include "platform/owner_only_file.h"
#include "platform/qt_text.h"
#include "platform/qt_wait.h"
#include "setup/refused.h"
#include "store/user_folders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <memory>
#include <vector>

namespace fd::setup {

namespace {

/// The process's hold of the lock: how many holders share it, the lock, and the folders
/// made for it. Taken and let go on the thread of the windows (or the command's) alone.
struct Held {
    int holders = 0;
    std::unique_ptr<QLockFile> lock;
    std::vector<std::filesystem::path> madeFolders;
};

Held& held() {
    static Held state;
    return state;
}

/// The running program's file name, without ".exe": what the lock file must name for a
/// later taker to tell whether the holder still runs (a process of another program under
/// the same id holds nothing).
QString runningProgram() {
    const QFileInfo file(QCoreApplication::applicationFilePath());
#ifdef _WIN32
    return file.completeBaseName();
#else
    return file.fileName();
#endif
}

/// Takes the lock once: the lock file names the running program as the application.
bool tryLock(QLockFile& lock) {
    const QString name = QCoreApplication::applicationName();
    QCoreApplication::setApplicationName(runningProgram());
    const bool locked = lock.tryLock(std::chrono::milliseconds(0));
    QCoreApplication::setApplicationName(name);
    return locked;
}

} // namespace

SetupLock::SetupLock(const std::string& again, std::chrono::milliseconds wait) {
    Held& state = held();
    if (state.holders > 0) {
        ++state.holders;
        return;
    }
    const QString folder = userSettingsFolder();
    const QString path = folder + QStringLiteral("/setup.lock");
    auto lock = std::make_unique<QLockFile>(path);
    // Only a holder that has ended is stale, however long another one takes.
    lock->setStaleLockTime(0);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    const auto refuse = [&](const QString& why, const QString& next) {
        throw stopped(text(why), text(next), again);
    };
    for (;;) {
        try {
            // Made again when another holder removed it on its way out.
            for (auto& made :
                 makeOwnerOnlyFolders(std::filesystem::path(folder.toStdU16String()))) {
                state.madeFolders.push_back(std::move(made));
            }
        } catch (const std::exception& error) {
            //: %1 is why the settings folder cannot be made.
            refuse(QCoreApplication::translate("fd::setup", "%1, which holds the lock of the setup")
                       .arg(QString::fromUtf8(error.what())),
                   QCoreApplication::translate("fd::setup", "make it a writable folder"));
        }
        if (tryLock(*lock)) {
            break;
        }
        if (lock->error() != QLockFile::LockFailedError && QFileInfo(folder).isDir()) {
            refuse(QCoreApplication::translate("fd::setup", "Cannot take the lock of the setup %1")
                       .arg(path),
                   QCoreApplication::translate("fd::setup", kSettingsNext));
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            qint64 pid = 0;
            QString host;
            QString program;
            lock->getLockInfo(&pid, &host, &program);
            //: %1 is the program, %2 its process id, %3 the computer it runs on.
            refuse(QCoreApplication::translate(
                       "fd::setup", "the setup is being changed by %1 (process %2 on %3)")
                       .arg(program.isEmpty()
                                ? QCoreApplication::translate("fd::setup", "another program")
                                : program,
                            QString::number(pid), host),
                   QCoreApplication::translate("fd::setup", "wait until it has finished"));
        }
        // In a local event loop: a window that waits keeps painting.
        waitFor(std::chrono::milliseconds(50));
    }
    // The user's alone whatever the umask: it names who changes the setup.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    state.lock = std::move(lock);
    state.holders = 1;
}

SetupLock::~SetupLock() {
    Held& state = held();
    if (--state.holders > 0) {
        return;
    }
    state.lock.reset(); // removes the lock file
    // Deepest first, and only while empty: what the setup wrote there stays.
    for (const auto& folder : state.madeFolders) {
        QDir().rmdir(QString::fromStdU16String(folder.u16string()));
    }
    state.madeFolders.clear();
}

} // namespace fd::setup
