#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

namespace fd {

using std::chrono::milliseconds;

/// A failed transport operation, with the system's error code. SerialLink turns it into
/// the text of the step that failed.
class TransportError : public std::runtime_error {
public:
    explicit TransportError(int code)
        : std::runtime_error("system error " + std::to_string(code)), code_(code) {}
    int code() const { return code_; }

private:
    int code_;
};

/// What moves the bytes of a SerialLink: a serial port, or a stand-in for one. Every
/// operation but open is called only between a successful open and the next close. A
/// failure is reported by throwing TransportError.
class Transport {
public:
    virtual ~Transport() = default;
    Transport() = default;
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    /// Opens the named port with exclusive access; on failure the transport stays closed.
    virtual void open(const std::string& name) = 0;
    /// Releases the port whatever state it is in; never fails.
    virtual void close() noexcept = 0;
    /// Discards what was received and not read (input), what was queued and not sent (output).
    virtual void clear(bool input, bool output) = 0;
    /// Hands the bytes over and waits until they are sent, at most writeTimeout(size);
    /// returns how many were sent. Those not sent may still be queued.
    virtual std::size_t write(std::span<const std::uint8_t> bytes) = 0;
    /// Never waits: copies bytes already received into dest (not empty), returns how many.
    virtual std::size_t read(std::span<std::uint8_t> dest) = 0;
    /// Waits up to timeout for a byte to be readable; true when one is.
    virtual bool wait(milliseconds timeout) = 0;
    /// Cancels transfers in progress and discards output not yet sent; bytes already
    /// received stay queued.
    virtual void abort() = 0;
};

/// Write time-out of the real transports: 100 ms per byte plus 1000 ms.
inline milliseconds writeTimeout(std::size_t bytes) {
    return milliseconds(1000 + 100 * static_cast<long long>(bytes));
}

} // namespace fd
