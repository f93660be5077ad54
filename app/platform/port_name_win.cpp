#include "platform/port_name.h"
#include "platform/transport_win.h"

#include <QString>
#include <optional>
#include <string>

namespace fd {

std::string portKey(const std::string& name) {
    // Windows' device names take no notice of case. A name that is no device name is its
    // own key: opening it is refused anyway.
    const std::optional<std::wstring> path = devicePath(name);
    const QString key = path ? QString::fromStdWString(*path) : QString::fromStdString(name);
    return key.toUpper().toStdString();
}

} // namespace fd
