/*
 * Turns 8-bit text into a QString: ANSI code page on Windows, decodeCp1251() elsewhere.
 */
#include "qt/device_text.h"

#include "core/status.h"

namespace fd {

QString deviceText(std::string_view bytes) {
#ifdef Q_OS_WIN
    return QString::fromLocal8Bit(bytes.data(), static_cast<qsizetype>(bytes.size()));
#else
    return QString::fromStdU16String(decodeCp1251(bytes));
#endif
}

} // namespace fd
