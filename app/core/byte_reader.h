#pragma once

#include "core/serial_link.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace fd {

/// Which letters count as hexadecimal digits.
enum class HexLetters { UpperOnly, EitherCase };

/// The value of c as a hexadecimal digit, or nothing.
constexpr std::optional<int> hexDigitValue(std::uint8_t c, HexLetters letters) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (letters == HexLetters::EitherCase && c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return std::nullopt;
}

/// Reads one reply byte at a time: the first within the exchange's reply window, each
/// later one within the gap a device leaves between bytes of one reply. Every step below
/// reports a byte that did not come in time as a failure and ends there.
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

    /// True when the next byte came and is want.
    bool expect(std::uint8_t want) {
        const auto b = next();
        return b && *b == want;
    }

    /// Fills dest with the next bytes in order. On false the bytes that came are in place.
    bool read(std::span<std::uint8_t> dest) {
        for (std::uint8_t& slot : dest) {
            const auto b = next();
            if (!b) {
                return false;
            }
            slot = *b;
        }
        return true;
    }

    /// Reads count bytes that nothing looks at.
    bool skip(std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            if (!next()) {
                return false;
            }
        }
        return true;
    }

    /// A number written as `digits` (at most 8) upper-case hexadecimal digits, most
    /// significant first; nothing when a byte does not come or is no such digit.
    std::optional<std::uint32_t> hex(std::size_t digits) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < digits; ++i) {
            const auto b = next();
            const auto digit = b ? hexDigitValue(*b, HexLetters::UpperOnly) : std::nullopt;
            if (!digit) {
                return std::nullopt;
            }
            value = value * 16 + static_cast<std::uint32_t>(*digit);
        }
        return value;
    }

private:
    SerialLink& link_;
    milliseconds window_;
    bool first_ = true;
};

} // namespace fd
