#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

/// Encoders of the device's three reply forms, shared by the simulator and the tests.
namespace devsim {

using Bytes = std::vector<std::uint8_t>;

/// SOH LEN SEQ CMD DATA 04 STATUS(6) 05 BCC(4) ETX, with LEN = 0x20 + 11 + DATA size.
Bytes framedReply(std::uint8_t seq, std::uint8_t cmd, std::span<const std::uint8_t> data,
                  std::array<std::uint8_t, 6> status = {0x80, 0x80, 0x80, 0x80, 0x80, 0x80});

/// CR LF status CR LF CR LF n CR LF payload, where payload holds n + 1 bytes (n >= 0).
Bytes lineReply(std::string_view status, std::span<const std::uint8_t> payload);

/// ESC ESC seq "S" length(4 hex) data check(4 hex, CRC-16 of seq .. data).
Bytes escapeReply(std::uint8_t seq, std::span<const std::uint8_t> data);

/// "XX XX ..." upper-case hex, for logs.
std::string hex(std::span<const std::uint8_t> bytes);

/// The text's bytes, for building payloads.
inline Bytes bytesOf(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

} // namespace devsim
