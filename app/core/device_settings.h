#pragma once

#include "core/secret.h"

#include <string>

namespace fd {

/// Deployment settings the device workflows use.
struct DeviceSettings {
    /// Expected monitoring-server address, compared byte by byte with the device's.
    std::u16string MonitorServerUrl;
    /// Service access code sent at the start of the restart sequence. A secret: never
    /// logged, shown or written to a file, and wiped when it goes.
    SecretText ServiceAccessCode;
};

} // namespace fd
