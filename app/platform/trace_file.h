#pragma once

#include <QFile>
#include <QString>
#include <mutex>
#include <string_view>

namespace fd {

/// The file an exchange trace is appended to, shared by the links of every thread. A file
/// it creates is its owner's alone (it shows what went over the line); an existing one keeps
/// its permissions. Each write goes out whole and at once, so that a trace survives a crash.
class TraceFile {
public:
    /// Opens path for appending. Throws fd::Error when it cannot.
    explicit TraceFile(const QString& path);

    void write(std::string_view text);

private:
    std::mutex mutex_;
    QFile file_;
};

} // namespace fd
