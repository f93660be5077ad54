/*
 * Opens a trace file for appending on POSIX and writes each text to it as one unit among several
 * writers. The constructor judges the path with unfit, opens it, judges the descriptor again and
 * narrows its mode; only a file that passes all of this yields an object. append then works under
 * flock, with the size read at its start as the point to return to. Failures leave through refuse
 * when opening and failed when writing, both as translated fd::Error.
 */
#include "platform/append_file.h"

#include "core/error.h"
#include "platform/error_text.h"

#include <QCoreApplication>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fd {

namespace {

QString shown(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
}

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

[[noreturn]] void refuse(const std::filesystem::path& path, const std::string& why) {
    throw Error(QCoreApplication::translate("fd::platform", "Cannot open the trace file %1: %2")
                    .arg(shown(path), q(why))
                    .toStdString());
}

[[noreturn]] void failed(const std::filesystem::path& path, int error) {
    throw Error(QCoreApplication::translate("fd::platform", "Cannot write the trace file %1: %2")
                    .arg(shown(path), q(errorText(error)))
                    .toStdString());
}

// The callers mark their texts with QT_TRANSLATE_NOOP under the same context, which is what lets
// this lookup find them.
std::string said(const char* why) {
    return QCoreApplication::translate("fd::platform", why).toStdString();
}

/// Why a file of this mode and owner is not taken; empty when it is.
std::string unfit(const struct stat& st) {
    // Only the lstat result can show a link, since fstat describes the file that was opened.
    if (S_ISLNK(st.st_mode)) {
        return said(QT_TRANSLATE_NOOP("fd::platform", "it is a symbolic link"));
    }
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
        return said(QT_TRANSLATE_NOOP("fd::platform", "it is a FIFO or a socket, not a file"));
    }
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
        return said(QT_TRANSLATE_NOOP("fd::platform", "it is a device, not a file"));
    }
    if (S_ISDIR(st.st_mode)) {
        return said(QT_TRANSLATE_NOOP("fd::platform", "it is a folder"));
    }
    if (!S_ISREG(st.st_mode)) {
        return said(QT_TRANSLATE_NOOP("fd::platform", "it is not a file"));
    }
    // The effective user counts, the one whose rights the process acts with.
    if (st.st_uid != ::geteuid()) {
        return said(QT_TRANSLATE_NOOP("fd::platform", "it belongs to another user"));
    }
    return {};
}

/// Holds flock's exclusive lock while it lives.
class Locked {
public:
    explicit Locked(int fd) : fd_(fd) {
        // A signal can interrupt the wait for another writer, and the lock is then asked for
        // again.
        while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~Locked() { ::flock(fd_, LOCK_UN); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    int fd_;
};

} // namespace

AppendFile::AppendFile(const std::filesystem::path& path) : path_(path) {
    // Looked at before it is opened: opening a FIFO or a device may block or act on it.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (const std::string why = unfit(st); !why.empty()) {
            refuse(path, why);
        }
    } else if (errno != ENOENT) {
        // Only a path that does not exist goes on to the open below, where O_CREAT makes the file.
        refuse(path, errorText(errno));
    }
    // The same again on what was opened, in case the path changed in between.
    const int fd = ::open(
        path.c_str(),
        O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    // O_NOFOLLOW makes open fail with ELOOP on a link put there after lstat, and O_NONBLOCK keeps
    // a FIFO put there from blocking it.
    if (fd < 0) {
        refuse(path, errno == ELOOP
                         ? said(QT_TRANSLATE_NOOP("fd::platform", "it is a symbolic link"))
                         : errorText(errno));
    }
    handle_ = fd;
    std::string why;
    // The mode is changed only once unfit has accepted the descriptor. F_SETFL then drops
    // O_NONBLOCK, which served the open alone, and has to name O_APPEND again to keep it.
    if (::fstat(fd, &st) != 0) {
        why = errorText(errno);
    } else if (why = unfit(st); why.empty() && (::fchmod(fd, 0600) != 0 ||
                                                ::fcntl(fd, F_SETFL, O_WRONLY | O_APPEND) != 0)) {
        why = errorText(errno);
    }
    // A constructor that throws gets no destructor call, so the descriptor is closed here.
    if (!why.empty()) {
        ::close(fd);
        refuse(path, why);
    }
}

AppendFile::~AppendFile() {
    ::close(static_cast<int>(handle_));
}

void AppendFile::append(std::string_view text) {
    const int fd = static_cast<int>(handle_);
    const Locked lock(fd);
    struct stat st {};
    // The size is read after the lock is taken: before it, another writer could still add text
    // that a later cut would remove.
    if (::fstat(fd, &st) != 0) {
        failed(path_, errno);
    }
    int error = 0;
    for (std::string_view rest = text; error == 0 && !rest.empty();) {
        // A write may take only part of the text: if 60 of 100 bytes go out, the next turn writes
        // the other 40. After EINTR neither rest nor error changes, so the same bytes are tried
        // again.
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n > 0) {
            rest.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && errno != EINTR) {
            error = errno;
        } else if (n == 0) {
            // Zero bytes written sets no errno, and without a code of its own the loop would go
            // round for ever.
            error = EIO;
        }
    }
    if (error != 0) {
        // Under the lock the file's end is this text's own: cutting it leaves the others'.
        (void)::ftruncate(fd, st.st_size);
        failed(path_, error);
    }
}

std::uint64_t currentProcessId() {
    return static_cast<std::uint64_t>(::getpid());
}

} // namespace fd
