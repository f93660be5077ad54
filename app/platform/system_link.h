#pragma once

#include "core/serial_link.h"
#include "core/transport.h"

#include <memory>

namespace fd {

/// The platform's real transport: QSerialPort on Linux, the Win32 API on Windows.
std::unique_ptr<Transport> makeSystemTransport();

/// A serial link on the platform's real transport.
inline std::unique_ptr<SerialLink> makeSystemLink() {
    return std::make_unique<SerialLink>(makeSystemTransport());
}

} // namespace fd
