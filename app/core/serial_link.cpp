#include "core/serial_link.h"

#include "core/error.h"

#include <exception>
#include <vector>

namespace fd {

void SerialLink::Open() {
    if (connected_) {
        return;
    }
    openPort(port_);
    connected_ = true;
    if (AfterOpen) {
        AfterOpen();
    }
}

void SerialLink::Close() {
    if (!connected_) {
        return;
    }
    // The port is released and marked closed before any failure is reported, so that
    // a window can always close over a link whose device is gone.
    std::exception_ptr failure;
    try {
        closePort();
    } catch (...) {
        failure = std::current_exception();
    }
    connected_ = false;
    if (AfterClose) {
        AfterClose();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void SerialLink::SetPort(const std::string& name) {
    if (name == port_) {
        return;
    }
    port_ = name;
    if (connected_) {
        Close();
        Open();
    }
}

void SerialLink::requireOpen() const {
    if (!connected_) {
        throw linkError("Port Not Open", kNotOpenCode);
    }
}

void SerialLink::ClearBuffer(bool input, bool output) {
    requireOpen();
    clearPort(input, output);
}

std::size_t SerialLink::WriteStr(std::u16string_view text) {
    requireOpen();
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size());
    for (char16_t c : text) {
        bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
    }
    return writePort(bytes);
}

std::size_t SerialLink::Read(std::span<std::uint8_t> dest) {
    requireOpen();
    return dest.empty() ? 0 : readPort(dest);
}

bool SerialLink::WaitReadable(milliseconds timeout) {
    requireOpen();
    return waitPort(timeout);
}

void SerialLink::AbortAllAsync() {
    requireOpen();
    abortPort();
}

} // namespace fd
