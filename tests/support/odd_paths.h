#pragma once

// Paths that are not a plain file of the user's own, for the tests of what the programs
// refuse to write to or read from: each maker puts its thing at a path in a test's folder.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <ostream>

#ifndef _WIN32
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

namespace fdtest {

inline QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

/// A thing to put at a path; make returns false when it cannot be made here (then the case
/// is skipped), why is a piece of the message it is refused with.
struct OddPath {
    const char* name;
    bool (*make)(const QString& path, const QString& dir);
    const char* why;
    friend void PrintTo(const OddPath& c, std::ostream* os) { *os << c.name; }
};

inline bool folder(const QString& p, const QString&) {
    return QDir().mkdir(p);
}

#ifndef _WIN32
inline bool makeFifo(const QString& p, const QString&) {
    return ::mkfifo(QFile::encodeName(p).constData(), 0600) == 0;
}
inline bool linkToOwnFile(const QString& p, const QString& dir) {
    return writeFile(dir + "/mine", "kept\n") && QFile::link(dir + "/mine", p);
}
inline bool danglingLink(const QString& p, const QString& dir) {
    return QFile::link(dir + "/planted", p);
}
inline bool linkToDevice(const QString& p, const QString&) {
    return QFile::link("/dev/null", p);
}
/// The null device made anew at the path; only root can.
inline bool nullDevice(const QString& p, const QString&) {
    return ::geteuid() == 0 &&
           ::mknod(QFile::encodeName(p).constData(), S_IFCHR | 0666, makedev(1, 3)) == 0;
}
inline bool otherUsersFile(const QString& p, const QString&) {
    // Only root can give a file away; elsewhere the case is skipped.
    return ::geteuid() == 0 && writeFile(p, "theirs\n") &&
           ::chown(QFile::encodeName(p).constData(), 65534, 65534) == 0;
}

/// The largest file this process may write, lowered for one scope; a write past it fails
/// with EFBIG (SIGXFSZ, which would end the process, is ignored meanwhile).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = saved_;
        lowered.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    void (*previous_)(int) = nullptr;
};
#endif

} // namespace fdtest
