#pragma once

namespace fd {

/// Why the system refused to open a port, from the error code the link reports.
enum class OpenFailure {
    Missing,      ///< no such port (or it was unplugged)
    Busy,         ///< another program holds it
    NoPermission, ///< the user may not open it
    NotAPort,     ///< the name is a file or a folder, not a serial port
    Other,
};

/// The kind of a failed open's system error code: errno on Linux (2, 16, 13, 25 ...),
/// GetLastError() on Windows (2, 5 ...).
OpenFailure openFailure(int code);

} // namespace fd
