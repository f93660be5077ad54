#pragma once

#include "core/trace.h"
#include "core/transport.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace fd {

/// The serial link the exchanges talk through, on a transport that moves its bytes.
///
/// Holds the connection logic (the port name, the after-open and after-close handlers,
/// reopening on a new port name) and the error texts: a transport failure becomes
/// fd::Error "STEP (Error: N)" with the step that failed, and the byte operations throw
/// "Port Not Open (Error: 9)" on a closed link.
class SerialLink final {
public:
    explicit SerialLink(std::unique_ptr<Transport> transport);
    ~SerialLink();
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
    /// Sends the low byte of each character; waits until the bytes are handed over, at
    /// most writeTimeout(size). What missed the time-out is discarded, not sent later.
    std::size_t WriteStr(std::u16string_view text);
    /// Never waits: copies bytes already received into dest, returns how many.
    std::size_t Read(std::span<std::uint8_t> dest);
    /// Waits up to timeout for a byte to be readable; true when one is.
    bool WaitReadable(milliseconds timeout);
    /// Aborts pending transfers and discards output not yet sent; bytes already received
    /// stay queued.
    void AbortAllAsync();

    std::function<void()> AfterOpen;
    std::function<void()> AfterClose;

    /// Where the opens and the bytes each way are told, and the exchanges tell theirs; none
    /// by default. Not owned: it must outlive the link's use.
    void SetTrace(ExchangeTrace* trace) { trace_ = trace; }
    ExchangeTrace* Trace() const { return trace_; }

private:
    void requireOpen() const;

    std::unique_ptr<Transport> transport_;
    std::string port_ = "COM1";
    bool connected_ = false;
    ExchangeTrace* trace_ = nullptr;
};

/// The system's error code reported with "Port Not Open": a call on a closed descriptor.
inline constexpr int kNotOpenCode = 9;

} // namespace fd
