/*
 * One mutex guards the file, the stored failure and the run counter, so threads can share one
 * object.
 */
#include "platform/trace_file.h"

#include "core/error.h"

namespace fd {

TraceFile::TraceFile(const QString& path) : file_(std::filesystem::path(path.toStdU16String())) {}

void TraceFile::write(std::string_view text) {
    const std::lock_guard lock(mutex_);
    if (failure_) {
        throw Error(*failure_);
    }
    try {
        file_.append(text);
    } catch (const Error& e) {
        failure_ = e.what();
        throw;
    }
}

std::optional<std::string> TraceFile::failure() const {
    const std::lock_guard lock(mutex_);
    return failure_;
}

std::string TraceFile::newRunId() {
    const std::lock_guard lock(mutex_);
    // Raised before it is read, so the first run of process 4711 gets "4711-1".
    return std::to_string(currentProcessId()) + "-" + std::to_string(++runs_);
}

} // namespace fd
