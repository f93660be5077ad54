#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace fd {

using std::chrono::milliseconds;

/// The serial link the exchanges talk through.
///
/// Open, Close and SetPort carry the connection logic shared by every implementation
/// (the after-open and after-close handlers, reopening on a new port name); the byte
/// operations throw fd::Error "Port Not Open (Error: N)" on a closed link and otherwise
/// hand over to the implementation.
class SerialLink {
public:
    virtual ~SerialLink() = default;
    SerialLink() = default;
    SerialLink(const SerialLink&) = delete;
    SerialLink& operator=(const SerialLink&) = delete;

    /// Opens the named port. On success Connected() becomes true and AfterOpen runs;
    /// on failure fd::Error propagates and the link stays closed. No-op when open.
    void Open();
    /// Releases the port (even when the device is gone), then runs AfterClose.
    /// No-op when closed.
    void Close();
    /// Stores the name; a different name on an open link closes and reopens it.
    void SetPort(const std::string& name);
    const std::string& Port() const { return port_; }
    bool Connected() const { return connected_; }

    /// Discards everything received and not read, and everything queued and not sent.
    void ClearBuffer(bool input, bool output);
    /// Sends the low byte of each character; waits until the bytes are handed over.
    std::size_t WriteStr(std::u16string_view text);
    /// Never waits: copies bytes already received into dest, returns how many.
    std::size_t Read(std::span<std::uint8_t> dest);
    /// Waits up to timeout for a byte to be readable; true when one is.
    bool WaitReadable(milliseconds timeout);
    /// Aborts pending transfers; bytes already received stay queued.
    void AbortAllAsync();

    std::function<void()> AfterOpen;
    std::function<void()> AfterClose;

protected:
    virtual void openPort(const std::string& name) = 0;
    /// Must release the port whatever happens; reports a failure only by throwing after.
    virtual void closePort() = 0;
    virtual void clearPort(bool input, bool output) = 0;
    virtual std::size_t writePort(std::span<const std::uint8_t> bytes) = 0;
    virtual std::size_t readPort(std::span<std::uint8_t> dest) = 0;
    virtual bool waitPort(milliseconds timeout) = 0;
    virtual void abortPort() = 0;

private:
    void requireOpen() const;

    std::string port_ = "COM1";
    bool connected_ = false;
};

/// Write time-out of the real links: 100 ms per byte plus 1000 ms.
inline milliseconds writeTimeout(std::size_t bytes) {
    return milliseconds(1000 + 100 * static_cast<long long>(bytes));
}

/// The system's error code reported with "Port Not Open": a call on a closed descriptor.
inline constexpr int kNotOpenCode = 9;

} // namespace fd
