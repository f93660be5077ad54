#pragma once

#include "core/clock.h"
#include "core/protocol.h"
#include "core/serial_link.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace fd {

// A reply's deadline (see ByteReader) is what the reply can take when the device answers
// as it should: the exchange's reply window (how long the device may take to start its
// reply: ExchangeTiming::replyWindow), the time its bytes take on the line, and a margin.

/// The line's speed, as every transport opens the port: 115200 baud, 8N1, so ten bit times
/// a byte (a start bit, eight data bits, a stop bit).
inline constexpr std::size_t kBaud = 115200;
inline constexpr std::size_t kBitsPerByte = 10;

/// How long `bytes` take on the line, rounded up to the millisecond: 32000 bytes, the
/// largest reply, take 2778 ms.
constexpr milliseconds lineTime(std::size_t bytes) {
    return milliseconds((bytes * kBitsPerByte * 1000 + kBaud - 1) / kBaud);
}

/// What the line time leaves out: pauses of the device between the parts of its reply, and
/// a USB adapter, which hands the bytes on in packets (every 16 ms with the usual latency
/// timer). Ten times the longest gap one byte may take (ByteReader::kByteGap), far more
/// than either needs.
inline constexpr milliseconds kReplyMargin{1000};

/// Reads one reply byte at a time: the first within the exchange's reply window, each later
/// one within the gap a device leaves between bytes of one reply, and every one by the
/// reply's deadline: the reply window, then the time the reply's bytes take on the line,
/// then kReplyMargin, from when the reader was made (right after the request went out).
/// Until the reply says how long it is, its bytes are counted as its longest header. Every
/// step below reports a byte that did not come in time as a failure and ends there.
class ByteReader {
public:
    static constexpr milliseconds kByteGap{100};

    /// headerSize: the most bytes the reply may hold before it says its length.
    ByteReader(SerialLink& link, const Clock& clock, milliseconds firstByteWindow,
               std::size_t headerSize)
        : link_(link), clock_(clock), window_(firstByteWindow), start_(clock.now()) {
        expectMore(headerSize);
    }

    /// The reply holds `count` more bytes after those read so far, as its header says: its
    /// deadline from now on.
    void expectMore(std::size_t count) {
        deadline_ = start_ + window_ + lineTime(taken_ + count) + kReplyMargin;
    }

    /// The next byte, or nothing when it did not come in time.
    std::optional<std::uint8_t> next() {
        std::uint8_t byte = 0;
        if (link_.Read({&byte, 1}) == 1) {
            return took(byte);
        }
        // A byte that is there by the deadline still counts, so the wait is never negative.
        const milliseconds wait = std::clamp(deadline_ - clock_.now(), milliseconds::zero(),
                                             taken_ == 0 ? window_ : kByteGap);
        if (link_.WaitReadable(wait) && link_.Read({&byte, 1}) == 1) {
            return took(byte);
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
    std::uint8_t took(std::uint8_t byte) {
        ++taken_;
        return byte;
    }

    SerialLink& link_;
    const Clock& clock_;
    milliseconds window_;
    milliseconds start_;
    milliseconds deadline_{0};
    std::size_t taken_ = 0;
};

} // namespace fd
