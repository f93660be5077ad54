#include "setup/setup_lock.h"

#include "platform/lock_file.h"
#include "platform/owner_only_file.h"
#include "platform/qt_text.h"
#include "platform/qt_wait.h"
#include "setup/refused.h"
#include "store/user_folders.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSysInfo>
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

/// A lock file that names no holder (empty after a power cut before it was written out,
/// or unreadable) is a holder's that is still writing it for this long at most.
constexpr qint64 kUnnamedStaleSeconds = 30;

/// How long ago, in words: "3 minutes ago".
QString ago(qint64 seconds) {
    if (seconds < 60) {
        return QCoreApplication::translate("fd::setup", "less than a minute ago");
    }
    // One and more than one, as English and Bulgarian tell them apart.
    if (seconds < 2 * 3600) {
        const qint64 minutes = seconds / 60;
        return minutes == 1
                   ? QCoreApplication::translate("fd::setup", "a minute ago")
                   : QCoreApplication::translate("fd::setup", "%1 minutes ago").arg(minutes);
    }
    return QCoreApplication::translate("fd::setup", "%1 hours ago").arg(seconds / 3600);
}

/// Removes a lock file that names no holder and is older than kUnnamedStaleSeconds; whether
/// it did. One remover at a time (the ".rmlock" beside it, as Qt's own removal does), and
/// looked at again under it: another taker may have put a new lock there meanwhile.
bool removeUnnamed(QLockFile& lock, const QString& path) {
    const auto unnamedAndOld = [&] {
        qint64 pid = 0;
        QString host;
        QString program;
        const QDateTime made = QFileInfo(path).lastModified();
        return QFileInfo::exists(path) && !lock.getLockInfo(&pid, &host, &program) &&
               made.isValid() &&
               qAbs(made.secsTo(QDateTime::currentDateTime())) > kUnnamedStaleSeconds;
    };
    if (!unnamedAndOld()) {
        return false;
    }
    QLockFile remover(path + QStringLiteral(".rmlock"));
    if (!remover.tryLock(std::chrono::milliseconds(0)) || !unnamedAndOld()) {
        return false;
    }
    // Qt's removal leaves a file it cannot open for writing; that one is removed as it is.
    return lock.removeStaleLockFile() || !QFileInfo::exists(path) || QFile::remove(path);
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
        throw stopped(qtToUtf8(why), qtToUtf8(next), again);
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
        if (fd::tryLockNamingThisProgram(*lock)) {
            break;
        }
        if (lock->error() != QLockFile::LockFailedError && QFileInfo(folder).isDir()) {
            refuse(QCoreApplication::translate("fd::setup", "Cannot take the lock of the setup %1")
                       .arg(path),
                   QCoreApplication::translate("fd::setup", kSettingsNext));
        }
        if (removeUnnamed(*lock, path)) {
            continue;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            qint64 pid = 0;
            QString host;
            QString program;
            if (!lock->getLockInfo(&pid, &host, &program)) {
                //: %1 is the lock file.
                refuse(QCoreApplication::translate(
                           "fd::setup",
                           "the setup is being changed by another program (its lock %1 names "
                           "none yet)")
                           .arg(QDir::toNativeSeparators(path)),
                       QCoreApplication::translate("fd::setup", "wait until it has finished"));
            }
            if (program.isEmpty()) {
                program = QCoreApplication::translate("fd::setup", "another program");
            }
            // Host names are the same in any case: on Windows Qt's lock file names the
            // computer in capitals, and QSysInfo in small letters.
            if (host.compare(QSysInfo::machineHostName(), Qt::CaseInsensitive) != 0) {
                // Whether it still runs cannot be told from here: the user can.
                const QDateTime since = QFileInfo(path).lastModified();
                //: %1 is the program, %2 the computer it runs on, %3 when it took the lock,
                //: %4 how long ago that was.
                refuse(
                    QCoreApplication::translate("fd::setup",
                                                "the setup is held by %1 on %2 since %3 (%4)")
                        .arg(program, host, since.toString(QStringLiteral("yyyy-MM-dd HH:mm")),
                             ago(since.secsTo(QDateTime::currentDateTime()))),
                    //: %1 is the computer, %2 the lock file.
                    QCoreApplication::translate("fd::setup", "if no set-up runs on %1, remove %2")
                        .arg(host, QDir::toNativeSeparators(path)));
            }
            //: %1 is the program, %2 its process id, %3 the computer it runs on.
            refuse(QCoreApplication::translate(
                       "fd::setup", "the setup is being changed by %1 (process %2 on %3)")
                       .arg(program, QString::number(pid), host),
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
