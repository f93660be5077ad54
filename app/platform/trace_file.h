#pragma once

#include "platform/append_file.h"

#include <QString>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace fd {

/// The file an exchange trace is appended to, shared by the links of every thread and by
/// every program appending to it at once. It is a regular file of the user's own: a
/// symbolic link, a FIFO, a device or another user's file is refused when it is opened
/// (see AppendFile). A file it creates is its owner's alone, and so is one it appends to
/// (it shows what went over the line). Each write goes out whole, at once and under the
/// file's lock, so that a trace survives a crash and parallel runs do not cut into each
/// other's lines.
class TraceFile {
public:
    /// Opens path for appending. Throws fd::Error saying why when it cannot.
    explicit TraceFile(const QString& path);

    /// Appends text. When that fails the file is left as it was and fd::Error says why;
    /// from then on the file takes nothing more, and every later write throws the same.
    void write(std::string_view text);

    /// The reason of the write that failed, once one has.
    std::optional<std::string> failure() const;

    /// An id for a new run, unique among the runs of every program writing to the file at
    /// once: the process's id and a count, "4711-3".
    std::string newRunId();

private:
    mutable std::mutex mutex_;
    AppendFile file_;
    std::optional<std::string> failure_;
    unsigned runs_ = 0;
};

} // namespace fd
