#pragma once

#include "core/transport.h"

#include <QByteArray>
#include <QSerialPort>
#include <QString>

namespace fd {

/// The device file QSerialPort opens for a port name: the name when it is a path, else the
/// name under /dev.
QByteArray devicePath(const QString& name);

/// The real transport on QSerialPort: 115200 8N1, no flow control, DTR and RTS held
/// inactive, exclusive access (Qt's lock file and an flock on the open port). Every wait
/// runs a local event loop that leaves user input queued, so the window keeps painting
/// while an exchange blocks its handler. Failures carry the system's error code.
class QtTransport final : public Transport {
public:
    QtTransport();
    ~QtTransport() override;

    void open(const std::string& name) override;
    void close() noexcept override;
    void clear(bool input, bool output) override;
    std::size_t write(std::span<const std::uint8_t> bytes) override;
    std::size_t read(std::span<std::uint8_t> dest) override;
    bool wait(milliseconds timeout) override;
    void abort() override;

private:
    /// Throws when the port reported that the device is gone.
    void checkFailed() const;

    QSerialPort port_;
    bool failed_ = false;
};

} // namespace fd
