#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace fd {

/// Text the device sends as 8-bit characters (FUN, FiN): the system's code page on
/// Windows, windows-1251 elsewhere.
QString deviceText(std::string_view bytes);

/// deviceText in UTF-8, the decoder of the status fields (fd::CodePageDecoder).
inline std::string deviceTextUtf8(std::string_view bytes) {
    return deviceText(bytes).toStdString();
}

} // namespace fd
