#pragma once

#include "core/serial_link.h"

#include <QSerialPort>

namespace fd {

/// The real link on QSerialPort: 115200 8N1, no flow control, DTR and RTS held inactive,
/// exclusive access. Every wait runs a local event loop that leaves user input queued,
/// so the window keeps painting while an exchange blocks its handler.
class QtSerialLink final : public SerialLink {
public:
    QtSerialLink();
    ~QtSerialLink() override;

protected:
    void openPort(const std::string& name) override;
    void closePort() override;
    void clearPort(bool input, bool output) override;
    std::size_t writePort(std::span<const std::uint8_t> bytes) override;
    std::size_t readPort(std::span<std::uint8_t> dest) override;
    bool waitPort(milliseconds timeout) override;
    void abortPort() override;

private:
    /// Throws the step's error when the port reported that the device is gone.
    void checkFailed(const char* step) const;

    QSerialPort port_;
    bool failed_ = false;
};

} // namespace fd
