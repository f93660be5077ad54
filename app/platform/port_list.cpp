/*
 * Asks Qt for the serial ports and returns their names in the order Qt gives.
 */
#include "platform/port_list.h"

#include <QSerialPortInfo>

namespace fd {

QStringList serialPortNames() {
    QStringList names;
    const auto ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo& port : ports) {
        names.append(port.portName());
    }
    return names;
}

} // namespace fd
