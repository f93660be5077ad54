#include "platform/trace_file.h"

#include "core/error.h"

namespace fd {

TraceFile::TraceFile(const QString& path) : file_(path) {
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Append,
                    QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        throw Error("Cannot open the trace file " + path.toStdString() + ": " +
                    file_.errorString().toStdString());
    }
}

void TraceFile::write(std::string_view text) {
    const std::lock_guard lock(mutex_);
    file_.write(text.data(), static_cast<qint64>(text.size()));
    file_.flush();
}

} // namespace fd
