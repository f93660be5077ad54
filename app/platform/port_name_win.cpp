#include "platform/port_name.h"
#include "platform/transport_win.h"

#include <QString>

namespace fd {

std::string portKey(const std::string& name) {
    // Windows' device names take no notice of case.
    return QString::fromStdWString(devicePath(name)).toUpper().toStdString();
}

} // namespace fd
