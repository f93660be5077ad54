#pragma once

#include <QString>
#include <string_view>

namespace fd {

/// Text the device sends as 8-bit characters (FUN, FiN): the system's code page on
/// Windows, windows-1251 elsewhere.
QString deviceText(std::string_view bytes);

} // namespace fd
