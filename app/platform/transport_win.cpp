#include "platform/transport_win.h"

#include "core/error.h"
#include "platform/qt_wait.h"
#include "platform/system_link.h"

#include <QString>
#include <QWinEventNotifier>
#include <algorithm>

namespace fd {

namespace {

constexpr DWORD kQueueSize = 1024;
/// How long the read of bytes the driver has queued may take: it should end at once.
constexpr milliseconds kDrainBound{100};

/// The COMMTIMEOUTS of the link: a read waits until its bytes are there (the one-byte read
/// is what a wait waits on), a write gives up after 100 ms per byte plus 1000 ms.
COMMTIMEOUTS linkTimeouts() {
    COMMTIMEOUTS t{};
    t.ReadIntervalTimeout = 0;
    t.ReadTotalTimeoutMultiplier = 0;
    t.ReadTotalTimeoutConstant = 0;
    t.WriteTotalTimeoutMultiplier = 100;
    t.WriteTotalTimeoutConstant = 1000;
    return t;
}

/// 115200 8N1, binary, no flow control of any kind, DTR and RTS inactive.
bool applyLineSettings(HANDLE port) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(port, &dcb)) {
        return false;
    }
    dcb.BaudRate = CBR_115200;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    return SetCommState(port, &dcb) != 0;
}

HANDLE newEvent() {
    // Manual reset: the event stays set until the next overlapped call resets it.
    return CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

} // namespace

std::unique_ptr<Transport> makeSystemTransport() {
    return std::make_unique<WinTransport>();
}

QueuedRead readQueued(HANDLE port, HANDLE event, DWORD count, milliseconds bound) {
    QueuedRead result;
    result.bytes.resize(count);
    OVERLAPPED ov{};
    ov.hEvent = event;
    ResetEvent(event);
    if (!ReadFile(port, result.bytes.data(), count, nullptr, &ov)) {
        const DWORD error = GetLastError();
        if (error != ERROR_IO_PENDING) {
            result.error = error;
            result.bytes.clear();
            return result;
        }
    }
    bool cancelled = false;
    if (WaitForSingleObject(event, static_cast<DWORD>(bound.count())) != WAIT_OBJECT_0) {
        // Cancelled, the read ends at once, with the bytes it has.
        cancelled = CancelIoEx(port, &ov) != 0;
    }
    DWORD n = 0;
    if (!GetOverlappedResult(port, &ov, &n, TRUE)) {
        const DWORD error = GetLastError();
        if (!(cancelled && error == ERROR_OPERATION_ABORTED)) {
            result.error = error;
            n = 0;
        }
    }
    result.bytes.resize(n);
    return result;
}

std::optional<std::wstring> devicePath(const std::string& name) {
    static constexpr std::wstring_view kDeviceNamespace = L"\\\\.\\";
    const std::wstring wide = QString::fromStdString(name).toStdWString();
    const bool inNamespace = wide.starts_with(kDeviceNamespace);
    const std::wstring_view device =
        std::wstring_view(wide).substr(inNamespace ? kDeviceNamespace.size() : 0);
    const auto deviceCharacter = [](wchar_t c) {
        return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9') ||
               c == L'_';
    };
    if (device.empty() || !std::ranges::all_of(device, deviceCharacter)) {
        return std::nullopt;
    }
    return std::wstring(kDeviceNamespace).append(device);
}

void WinTransport::HandleCloser::operator()(HANDLE h) const {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
    }
}

WinTransport::WinTransport() : readEvent_(newEvent()), writeEvent_(newEvent()) {
    if (!readEvent_ || !writeEvent_) {
        throw linkError("Unable to create event", static_cast<int>(GetLastError()));
    }
}

WinTransport::~WinTransport() {
    if (port_) {
        cancelRead();
    }
}

void WinTransport::open(const std::string& name) {
    const std::optional<std::wstring> path = devicePath(name);
    if (!path) {
        // Never handed to CreateFileW, which would open a share or a file by it.
        throw TransportError(ERROR_INVALID_NAME);
    }
    // Share mode 0: the driver refuses the port while another program holds it.
    HANDLE h = CreateFileW(path->c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        throw TransportError(static_cast<int>(GetLastError()));
    }
    Handle port(h);
    COMMTIMEOUTS timeouts = linkTimeouts();
    if (!SetupComm(h, kQueueSize, kQueueSize) || !applyLineSettings(h) ||
        !SetCommTimeouts(h, &timeouts) || !SetCommMask(h, 0) ||
        !PurgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR)) {
        throw TransportError(static_cast<int>(GetLastError()));
    }
    port_ = std::move(port);
    failure_ = 0;
    received_.clear();
    startRead();
}

void WinTransport::cancelRead() {
    if (readPending_) {
        CancelIoEx(port_.get(), &readOv_);
        DWORD n = 0;
        // Waits for the cancellation: the driver writes into readByte_ until then.
        GetOverlappedResult(port_.get(), &readOv_, &n, TRUE);
        readPending_ = false;
    }
}

void WinTransport::close() noexcept {
    cancelRead();
    CancelIoEx(port_.get(), nullptr);
    port_.reset();
    received_.clear();
    failure_ = 0;
}

void WinTransport::startRead() {
    while (failure_ == 0) {
        ResetEvent(readEvent_.get());
        readOv_ = OVERLAPPED{};
        readOv_.hEvent = readEvent_.get();
        if (!ReadFile(port_.get(), &readByte_, 1, nullptr, &readOv_)) {
            const DWORD error = GetLastError();
            if (error == ERROR_IO_PENDING) {
                readPending_ = true;
            } else {
                failure_ = error;
            }
            return;
        }
        // Done at once: the byte was already there.
        takeReadByte();
    }
}

void WinTransport::harvest() {
    if (!readPending_ || WaitForSingleObject(readEvent_.get(), 0) != WAIT_OBJECT_0) {
        return;
    }
    readPending_ = false;
    if (takeReadByte()) {
        startRead();
    }
}

bool WinTransport::takeReadByte() {
    DWORD n = 0;
    if (!GetOverlappedResult(port_.get(), &readOv_, &n, FALSE)) {
        failure_ = GetLastError();
        return false;
    }
    if (n == 0) {
        // A read without time-outs that ends with nothing: the device is gone.
        failure_ = ERROR_DEVICE_NOT_CONNECTED;
        return false;
    }
    received_.push_back(readByte_);
    drainQueued();
    return failure_ == 0;
}

void WinTransport::drainQueued() {
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(port_.get(), &errors, &status)) {
        failure_ = GetLastError();
        return;
    }
    if (status.cbInQue == 0) {
        return;
    }
    QueuedRead queued = readQueued(port_.get(), readEvent_.get(), status.cbInQue, kDrainBound);
    if (queued.error != 0) {
        failure_ = queued.error;
        return;
    }
    received_.insert(received_.end(), queued.bytes.begin(), queued.bytes.end());
}

void WinTransport::checkFailed() const {
    if (failure_ != 0) {
        throw TransportError(static_cast<int>(failure_));
    }
}

void WinTransport::clear(bool input, bool output) {
    checkFailed();
    DWORD flags = 0;
    if (input) {
        flags |= PURGE_RXCLEAR;
    }
    if (output) {
        flags |= PURGE_TXCLEAR;
    }
    if (!PurgeComm(port_.get(), flags)) {
        throw TransportError(static_cast<int>(GetLastError()));
    }
    if (input) {
        // A byte the pending read took before the purge is old too.
        harvest();
        received_.clear();
    }
    checkFailed();
}

std::size_t WinTransport::write(std::span<const std::uint8_t> bytes) {
    checkFailed();
    OVERLAPPED ov{};
    ov.hEvent = writeEvent_.get();
    ResetEvent(writeEvent_.get());
    const auto size = static_cast<DWORD>(bytes.size());
    if (!WriteFile(port_.get(), bytes.data(), size, nullptr, &ov)) {
        const DWORD error = GetLastError();
        if (error != ERROR_IO_PENDING) {
            throw TransportError(static_cast<int>(error));
        }
        QWinEventNotifier done(writeEvent_.get());
        const bool finished = waitUntil(
            writeTimeout(bytes.size()) + milliseconds(500), &done, &QWinEventNotifier::activated,
            [this] { return WaitForSingleObject(writeEvent_.get(), 0) == WAIT_OBJECT_0; });
        if (!finished) {
            // The driver's own write time-out should have ended it; make sure it ends.
            CancelIoEx(port_.get(), &ov);
        }
    }
    DWORD written = 0;
    if (!GetOverlappedResult(port_.get(), &ov, &written, TRUE)) {
        throw TransportError(static_cast<int>(GetLastError()));
    }
    return written;
}

std::size_t WinTransport::read(std::span<std::uint8_t> dest) {
    harvest();
    const std::size_t n = std::min(dest.size(), received_.size());
    if (n == 0) {
        checkFailed();
    }
    std::copy_n(received_.begin(), n, dest.begin());
    received_.erase(received_.begin(), received_.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
}

bool WinTransport::wait(milliseconds timeout) {
    harvest();
    if (!received_.empty()) {
        return true;
    }
    checkFailed();
    {
        // Only while waiting: outside a wait nobody harvests, and a set event would wake
        // every event loop over and over.
        QWinEventNotifier arrived(readEvent_.get());
        waitUntil(timeout, &arrived, &QWinEventNotifier::activated, [this] {
            harvest();
            return !received_.empty() || failure_ != 0;
        });
    }
    if (received_.empty()) {
        checkFailed();
        return false;
    }
    return true;
}

void WinTransport::abort() {
    // Every write has completed by the time an exchange aborts; what the driver still has
    // queued must not reach the device in a later exchange. The pending one-byte read is
    // the transport's own and stays, and so do the bytes received.
    checkFailed();
    if (!PurgeComm(port_.get(), PURGE_TXABORT | PURGE_TXCLEAR)) {
        throw TransportError(static_cast<int>(GetLastError()));
    }
}

} // namespace fd
