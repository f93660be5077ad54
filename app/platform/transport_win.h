#pragma once

#include "core/transport.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <windows.h>

namespace fd {

/// The real transport on Windows, straight on the Win32 API: 115200 8N1, no flow control, DTR
/// and RTS held inactive, 1024-byte driver queues, exclusive access (share mode 0).
///
/// A one-byte overlapped read is kept pending while the port is open; when it completes,
/// its byte and whatever else the driver has queued move to a local queue, and the next
/// read is issued. Waits run a local event loop on the read's event (QWinEventNotifier)
/// that leaves user input queued, so the window keeps painting while an exchange blocks
/// its handler. Failures carry GetLastError()'s code.
class WinTransport final : public Transport {
public:
    WinTransport();
    ~WinTransport() override;

    void open(const std::string& name) override;
    void close() noexcept override;
    void clear(bool input, bool output) override;
    std::size_t write(std::span<const std::uint8_t> bytes) override;
    std::size_t read(std::span<std::uint8_t> dest) override;
    bool wait(milliseconds timeout) override;
    void abort() override;

private:
    struct HandleCloser {
        void operator()(HANDLE h) const;
    };
    using Handle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

    /// Issues the pending read, taking the bytes of reads that complete at once.
    void startRead();
    /// Takes the result of a completed pending read, then issues the next one.
    void harvest();
    /// The ended one-byte read's byte and what else the driver has queued; false when the
    /// read failed (failure_ says why).
    bool takeReadByte();
    /// Moves the bytes the driver has queued to received_.
    void drainQueued();
    /// Throws when a read has failed since the port was opened.
    void checkFailed() const;
    /// Cancels the pending read and waits until the driver has let go of its buffer.
    void cancelRead();

    Handle port_;
    Handle readEvent_;
    Handle writeEvent_;
    OVERLAPPED readOv_{};
    std::uint8_t readByte_ = 0;
    bool readPending_ = false;
    std::deque<std::uint8_t> received_;
    DWORD failure_ = 0; // GetLastError() of a failed read; 0 while none has failed
};

/// What a read of the bytes the driver has queued brought.
struct QueuedRead {
    std::vector<std::uint8_t> bytes;
    DWORD error = 0; ///< GetLastError() of a failed read; 0 when it did not fail
};

/// Reads the count bytes the driver says it has queued for port, in an overlapped read
/// whose event is event. Those bytes are there, so the read ends at once; a driver that
/// counted bytes it does not hand over gets bound to hand them over, then the read is
/// cancelled and what came is taken. Giving up so is no failure.
QueuedRead readQueued(HANDLE port, HANDLE event, DWORD count, milliseconds bound);

/// The file name that CreateFileW opens for a port name: a device name (letters, digits
/// and "_": "COM10", "CNCA0") becomes its path in the device namespace, "\\.\COM10", and
/// such a path is kept. Anything else (a share "\\server\...", a file, a volume, a path
/// with "\\?\") is no port: nothing.
std::optional<std::wstring> devicePath(const std::string& name);

} // namespace fd
