#include "platform/device_text.h"

namespace fd {

QString deviceText(std::string_view bytes) {
    // The system's ANSI code page: 1251 on the Bulgarian and Russian PCs the devices are
    // used with.
    return QString::fromLocal8Bit(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

} // namespace fd
