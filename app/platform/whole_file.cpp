#include "platform/whole_file.h"

#include "core/error.h"
#include "platform/error_text.h"

#include <QCoreApplication>
#include <cerrno>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace fd {

namespace {

/// Why what lstat found is no regular file, in the program's language; empty when it is one.
std::string notAFile(mode_t mode) {
    const char* why = nullptr;
    if (S_ISLNK(mode)) {
        why = QT_TRANSLATE_NOOP("fd::platform", "it is a symbolic link");
    } else if (S_ISFIFO(mode) || S_ISSOCK(mode)) {
        why = QT_TRANSLATE_NOOP("fd::platform", "it is a FIFO or a socket, not a file");
    } else if (S_ISCHR(mode) || S_ISBLK(mode)) {
        why = QT_TRANSLATE_NOOP("fd::platform", "it is a device, not a file");
    } else if (S_ISDIR(mode)) {
        why = QT_TRANSLATE_NOOP("fd::platform", "it is a folder");
    } else if (!S_ISREG(mode)) {
        why = QT_TRANSLATE_NOOP("fd::platform", "it is not a file");
    }
    return why == nullptr ? std::string()
                          : QCoreApplication::translate("fd::platform", why).toStdString();
}

/// Writes all of bytes; 0, or the errno of the write that failed.
int writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
        } else if (n == 0) {
            return EIO;
        } else if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

/// Opens a new file beside path, of a name that no reader of the folder takes for path's
/// (wholeFileTemporaryName). The descriptor, or -1 with errno set.
int openBeside(const std::filesystem::path& path, std::filesystem::path& made) {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        made = wholeFileTemporaryName(path, static_cast<unsigned>(random()));
        const int fd =
            ::open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
}

} // namespace

void writeWholeFile(const std::filesystem::path& path, std::string_view bytes, Readers readers) {
    const auto fail = [&](const std::string& why) {
        return Error(QCoreApplication::translate("fd::platform", "Cannot write %1: %2")
                         .arg(QString::fromStdString(path.string()), QString::fromStdString(why))
                         .toStdString());
    };
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (const std::string why = notAFile(st.st_mode); !why.empty()) {
            throw fail(why);
        }
    } else if (errno != ENOENT) {
        throw fail(errorText(errno));
    }

    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    removeWriteLeftovers(folder, path.filename());
    std::filesystem::path made;
    const int fd = openBeside(path, made);
    if (fd < 0) {
        throw fail(errorText(errno));
    }
    // Set again after the open, which the umask may have narrowed or the folder's default
    // access list widened.
    int error = ::fchmod(fd, readers == Readers::Everyone ? 0644 : 0600) == 0 ? 0 : errno;
    if (error == 0) {
        error = writeAll(fd, bytes);
    }
    // A full disk may show only here, when what the system held back is written out.
    if (error == 0 && ::fsync(fd) != 0) {
        error = errno;
    }
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0 && ::rename(made.c_str(), path.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        ::unlink(made.c_str());
        throw fail(errorText(error));
    }
    // The rename itself reaches the disk with the folder's entry; a failure here leaves the
    // new file in place, which is what was asked for.
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
}

} // namespace fd
