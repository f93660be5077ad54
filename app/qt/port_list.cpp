#include "port_list.h"

#ifdef Q_OS_WIN
#include <QSettings>
#else
#include <QSerialPortInfo>
#endif

namespace fd {

QStringList serialPortNames() {
    QStringList names;
#ifdef Q_OS_WIN
    // Opened read-only; the key is released when settings goes out of scope. A missing key
    // reads as one without values.
    const QSettings settings(QStringLiteral("HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM"),
                             QSettings::NativeFormat);
    // The value names first (\Device\Serial0, ...), then each replaced by its data (COM1, ...).
    names = settings.allKeys();
    for (QString& name : names) {
        name = settings.value(name).toString();
    }
#else
    const auto ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo& port : ports) {
        names.append(port.portName());
    }
#endif
    return names;
}

} // namespace fd
