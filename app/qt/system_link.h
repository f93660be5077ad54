#pragma once

#include "core/serial_link.h"

#include <memory>

namespace fd {

/// The platform's real serial link: QSerialPort on Linux, the Win32 API on Windows.
std::unique_ptr<SerialLink> makeSystemLink();

} // namespace fd
