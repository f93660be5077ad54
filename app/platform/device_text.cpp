/*
 * Passes the bytes through decodeCp1251 and wraps its UTF-16 result.
 */
#include "platform/device_text.h"

#include "core/status.h"

namespace fd {

QString deviceText(std::string_view bytes) {
    return QString::fromStdU16String(decodeCp1251(bytes));
}

} // namespace fd
