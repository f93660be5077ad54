#pragma once

#include <string>

namespace fd {

/// What a port name names, as a key: two names with the same key are the same port. On
/// Linux the device a path reaches (a symlink such as /dev/serial/by-id/... and the
/// /dev/ttyUSB0 it points to, or "ttyUSB0" and "/dev/ttyUSB0", have one key); a path that
/// reaches nothing is its own key, made absolute. On Windows the COM port's device path in
/// upper case (COM3, com3 and \\.\COM3 have one key). Looks at the file system only; opens
/// nothing.
std::string portKey(const std::string& name);

} // namespace fd
