#pragma once

#include <QStringList>

namespace fd {

/// Names of the machine's serial ports, as the link takes them. On Windows the data of
/// the values under HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM (COM3, ...), elsewhere
/// the system's serial ports (ttyS0, ttyUSB0, ...). Empty when there are none.
QStringList serialPortNames();

} // namespace fd
