// The system's errors as the messages give them.
#pragma once

#include <string>

namespace fd {

/// The system's error of that errno (Linux) or GetLastError() code (Windows), in the
/// program's language where it is one a user meets and can do something about (no access,
/// no room, a read-only disk, a missing folder, a file in use); any other in the system's
/// own text. On Windows the code follows in brackets: "Access is denied. (5)".
std::string errorText(int code);

} // namespace fd
