#pragma once

// POSIX file modes for tests of who may read what a program creates.
#include <QFile>
#include <QString>
#include <sys/stat.h>

namespace fdtest {

/// The process's umask for one scope; programs started meanwhile inherit it.
class Umask {
public:
    explicit Umask(mode_t mask) : saved_(::umask(mask)) {}
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;
    ~Umask() { ::umask(saved_); }

private:
    mode_t saved_;
};

/// The permission bits of the file, 0 when there is none.
inline mode_t modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

inline bool setMode(const QString& path, mode_t mode) {
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

} // namespace fdtest
