#include "platform/qt_transport.h"

#include "platform/qt_wait.h"
#include "platform/system_link.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

namespace fd {

QByteArray devicePath(const QString& name) {
    return QFile::encodeName(name.startsWith(u'/') ? name : QStringLiteral("/dev/") + name);
}

namespace {

/// Takes the exclusive lock of programs that lock a port with flock; the code of why not.
int lockExclusive(int fd) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        return 0;
    }
    // Held by another program: the port is busy.
    return errno == EWOULDBLOCK ? EBUSY : errno;
}

/// The system's error code for a port QSerialPort failed to open. Qt keeps only a class of
/// error, so the system is asked again the way Qt asks it: open(2), then tcgetattr (a file
/// that is not a terminal), then the flock. When all of that succeeds, what refused the
/// port was the lock file of another program holding it.
int openErrorCode(const QString& name, QSerialPort::SerialPortError qtError) {
    const int fd = ::open(devicePath(name).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    termios attributes{};
    int code = 0;
    if (::tcgetattr(fd, &attributes) != 0) {
        code = errno;
    } else {
        code = lockExclusive(fd);
    }
    ::close(fd);
    if (code != 0) {
        return code;
    }
    return qtError == QSerialPort::PermissionError || qtError == QSerialPort::OpenError ? EBUSY
                                                                                        : EIO;
}

} // namespace

std::unique_ptr<Transport> makeSystemTransport() {
    return std::make_unique<QtTransport>();
}

QtTransport::QtTransport() {
    QObject::connect(&port_, &QSerialPort::errorOccurred, [this](QSerialPort::SerialPortError e) {
        // A vanished device (unplugged adapter, closed pseudo-terminal) is reported once
        // here; the running exchange then fails with the step it was at.
        if (e == QSerialPort::ResourceError) {
            failed_ = true;
        }
    });
}

QtTransport::~QtTransport() = default;

void QtTransport::open(const std::string& name) {
    port_.setPortName(QString::fromStdString(name));
    port_.setBaudRate(QSerialPort::Baud115200);
    port_.setDataBits(QSerialPort::Data8);
    port_.setParity(QSerialPort::NoParity);
    port_.setStopBits(QSerialPort::OneStop);
    port_.setFlowControl(QSerialPort::NoFlowControl);
    port_.setReadBufferSize(0);
    port_.clearError();
    failed_ = false;
    // QSerialPort takes a lock file on open, which refuses a second opener that honours
    // lock files; the flock refuses one that locks with flock.
    if (!port_.open(QIODevice::ReadWrite)) {
        const int code = openErrorCode(port_.portName(), port_.error());
        port_.clearError();
        throw TransportError(code);
    }
    if (const int code = lockExclusive(static_cast<int>(port_.handle())); code != 0) {
        port_.close();
        port_.clearError();
        throw TransportError(code);
    }
    // The device must not see DTR or RTS asserted. A pseudo-terminal has no modem-control
    // lines and refuses these calls; that is not an error for us.
    port_.setDataTerminalReady(false);
    port_.setRequestToSend(false);
    port_.clearError();
}

void QtTransport::close() noexcept {
    // Closing the descriptor releases the flock too.
    port_.close();
    port_.clearError();
    failed_ = false;
}

void QtTransport::checkFailed() const {
    if (failed_ || !port_.isOpen()) {
        throw TransportError(EIO);
    }
}

void QtTransport::clear(bool input, bool output) {
    checkFailed();
    QSerialPort::Directions dirs;
    if (input) {
        dirs |= QSerialPort::Input;
    }
    if (output) {
        dirs |= QSerialPort::Output;
    }
    port_.clear(dirs);
}

std::size_t QtTransport::write(std::span<const std::uint8_t> bytes) {
    checkFailed();
    const qint64 queued =
        port_.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
    if (queued < 0) {
        throw TransportError(EIO);
    }
    // write() only queues; the bytes leave while the event loop runs.
    waitUntil(writeTimeout(bytes.size()), &port_, &QSerialPort::bytesWritten,
              [this] { return port_.bytesToWrite() == 0 || failed_; });
    checkFailed();
    return static_cast<std::size_t>(queued - port_.bytesToWrite());
}

std::size_t QtTransport::read(std::span<std::uint8_t> dest) {
    checkFailed();
    const qint64 got =
        port_.read(reinterpret_cast<char*>(dest.data()), static_cast<qint64>(dest.size()));
    return got > 0 ? static_cast<std::size_t>(got) : 0;
}

bool QtTransport::wait(milliseconds timeout) {
    checkFailed();
    const bool ready = waitUntil(timeout, &port_, &QSerialPort::readyRead,
                                 [this] { return port_.bytesAvailable() > 0 || failed_; });
    checkFailed();
    return ready;
}

void QtTransport::abort() {
    checkFailed();
    // Reads and writes have ended by the time an exchange aborts; what is left is output
    // not yet sent, which must not reach the device in a later exchange.
    port_.clear(QSerialPort::Output);
}

} // namespace fd
