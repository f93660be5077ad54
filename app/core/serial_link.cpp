#include "core/serial_link.h"

#include "core/error.h"
#include "core/secret.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace fd {
namespace {

/// Runs a transport operation; its failure becomes the error text of step.
template <typename Operation>
auto step(const char* text, Operation&& operation) -> decltype(operation()) {
    try {
        return std::forward<Operation>(operation)();
    } catch (const TransportError& e) {
        throw linkError(text, e.code());
    }
}

} // namespace

SerialLink::SerialLink(std::unique_ptr<Transport> transport) : transport_(std::move(transport)) {}

// The transport releases an open port when it goes.
SerialLink::~SerialLink() = default;

void SerialLink::Open() {
    if (connected_) {
        return;
    }
    step("Unable to open com port", [this] { transport_->open(port_); });
    connected_ = true;
    if (trace_) {
        trace_->opened(port_);
    }
    if (AfterOpen) {
        AfterOpen();
    }
}

void SerialLink::Close() {
    if (!connected_) {
        return;
    }
    // The transport releases the port without failing, so that a window can always close
    // over a link whose device is gone.
    transport_->close();
    connected_ = false;
    if (AfterClose) {
        AfterClose();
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
    step("Clear buffer error", [&] { transport_->clear(input, output); });
}

std::size_t SerialLink::WriteStr(std::u16string_view text) {
    requireOpen();
    // The text may be a secret: its bytes are wiped once written, on every way out.
    std::vector<std::uint8_t> bytes(text.size());
    std::ranges::transform(text, bytes.begin(),
                           [](char16_t c) { return static_cast<std::uint8_t>(c & 0xFF); });
    const struct WipeBytes {
        std::vector<std::uint8_t>& bytes;
        ~WipeBytes() { wipeBytes(bytes.data(), bytes.size()); }
    } wipe{bytes};
    return step("Write error", [&] {
        const std::size_t sent = transport_->write(bytes);
        if (sent < bytes.size()) {
            // Left queued, the rest would go out once the line drains: in the middle of
            // whatever exchange runs then.
            transport_->clear(false, true);
        }
        if (trace_) {
            trace_->sent(std::span<const std::uint8_t>(bytes).first(sent));
        }
        return sent;
    });
}

std::size_t SerialLink::Read(std::span<std::uint8_t> dest) {
    requireOpen();
    if (dest.empty()) {
        return 0;
    }
    const std::size_t n = step("Read error", [&] { return transport_->read(dest); });
    if (trace_ && n > 0) {
        trace_->received(dest.first(n));
    }
    return n;
}

bool SerialLink::WaitReadable(milliseconds timeout) {
    requireOpen();
    return step("Read error", [&] { return transport_->wait(timeout); });
}

void SerialLink::AbortAllAsync() {
    requireOpen();
    step("Abort error", [this] { transport_->abort(); });
}

} // namespace fd
