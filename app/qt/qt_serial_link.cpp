#include "qt/qt_serial_link.h"

#include "core/error.h"
#include "qt/qt_wait.h"
#include "qt/system_link.h"

#include <QFile>
#include <cerrno>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace fd {
namespace {

/// The system error code reported for a failed open, from Qt's classification of it.
int openErrorCode(const QSerialPort& port) {
    switch (port.error()) {
    case QSerialPort::DeviceNotFoundError:
        return ENOENT;
    case QSerialPort::PermissionError: {
#ifdef Q_OS_UNIX
        // Qt reports a port that another program holds (its lock file, or EBUSY) as a
        // permission error too. With read and write access to the device, that is what
        // it was.
        const QString name = port.portName();
        const QString path = name.startsWith(u'/') ? name : QStringLiteral("/dev/") + name;
        if (::access(QFile::encodeName(path).constData(), R_OK | W_OK) == 0) {
            return EBUSY;
        }
#endif
        return EACCES;
    }
    case QSerialPort::OpenError:
        return EBUSY;
    default:
        return EIO;
    }
}

} // namespace

std::unique_ptr<SerialLink> makeSystemLink() {
    return std::make_unique<QtSerialLink>();
}

QtSerialLink::QtSerialLink() {
    QObject::connect(&port_, &QSerialPort::errorOccurred, [this](QSerialPort::SerialPortError e) {
        // A vanished device (unplugged adapter, closed pseudo-terminal) is reported once
        // here; the running exchange then fails with the step it was at.
        if (e == QSerialPort::ResourceError) {
            failed_ = true;
        }
    });
}

QtSerialLink::~QtSerialLink() = default;

void QtSerialLink::openPort(const std::string& name) {
    port_.setPortName(QString::fromStdString(name));
    port_.setBaudRate(QSerialPort::Baud115200);
    port_.setDataBits(QSerialPort::Data8);
    port_.setParity(QSerialPort::NoParity);
    port_.setStopBits(QSerialPort::OneStop);
    port_.setFlowControl(QSerialPort::NoFlowControl);
    port_.setReadBufferSize(0);
    port_.clearError();
    failed_ = false;
    // QSerialPort takes a lock file on open, which refuses a second opener: exclusive access.
    if (!port_.open(QIODevice::ReadWrite)) {
        const int code = openErrorCode(port_);
        port_.clearError();
        throw linkError("Unable to open com port", code);
    }
    // The device must not see DTR or RTS asserted. A pseudo-terminal has no modem-control
    // lines and refuses these calls; that is not an error for us.
    port_.setDataTerminalReady(false);
    port_.setRequestToSend(false);
    port_.clearError();
}

void QtSerialLink::closePort() {
    port_.close();
    port_.clearError();
    failed_ = false;
}

void QtSerialLink::checkFailed(const char* step) const {
    if (failed_ || !port_.isOpen()) {
        throw linkError(step, EIO);
    }
}

void QtSerialLink::clearPort(bool input, bool output) {
    checkFailed("Clear buffer error");
    QSerialPort::Directions dirs;
    if (input) {
        dirs |= QSerialPort::Input;
    }
    if (output) {
        dirs |= QSerialPort::Output;
    }
    port_.clear(dirs);
}

std::size_t QtSerialLink::writePort(std::span<const std::uint8_t> bytes) {
    checkFailed("Write error");
    const qint64 queued =
        port_.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
    if (queued < 0) {
        throw linkError("Write error", EIO);
    }
    // write() only queues; the bytes leave while the event loop runs.
    waitUntil(writeTimeout(bytes.size()), &port_, &QSerialPort::bytesWritten,
              [this] { return port_.bytesToWrite() == 0 || failed_; });
    checkFailed("Write error");
    return static_cast<std::size_t>(queued - port_.bytesToWrite());
}

std::size_t QtSerialLink::readPort(std::span<std::uint8_t> dest) {
    checkFailed("Read error");
    const qint64 got =
        port_.read(reinterpret_cast<char*>(dest.data()), static_cast<qint64>(dest.size()));
    return got > 0 ? static_cast<std::size_t>(got) : 0;
}

bool QtSerialLink::waitPort(milliseconds timeout) {
    checkFailed("Read error");
    const bool ready = waitUntil(timeout, &port_, &QSerialPort::readyRead,
                                 [this] { return port_.bytesAvailable() > 0 || failed_; });
    checkFailed("Read error");
    return ready;
}

void QtSerialLink::abortPort() {
    // Every read and write has completed by the time an exchange aborts; nothing to cancel.
    checkFailed("Abort error");
}

} // namespace fd
