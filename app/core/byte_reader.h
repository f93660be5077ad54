#pragma once

#include "core/serial_link.h"

#include <cstdint>
#include <optional>

namespace fd {

/// Reads one reply byte at a time: the first within the exchange's reply window, each
/// later one within the gap a device leaves between bytes of one reply.
class ByteReader {
public:
    static constexpr milliseconds kByteGap{100};

    ByteReader(SerialLink& link, milliseconds firstByteWindow)
        : link_(link), window_(firstByteWindow) {}

    /// The next byte, or nothing when it did not come in time.
    std::optional<std::uint8_t> next() {
        const milliseconds wait = first_ ? window_ : kByteGap;
        first_ = false;
        std::uint8_t byte = 0;
        if (link_.Read({&byte, 1}) == 1 ||
            (link_.WaitReadable(wait) && link_.Read({&byte, 1}) == 1)) {
            return byte;
        }
        return std::nullopt;
    }

private:
    SerialLink& link_;
    milliseconds window_;
    bool first_ = true;
};

} // namespace fd
