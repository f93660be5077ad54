#include "devsim/replies.h"

#include "core/crc16.h"

#include <string>

namespace devsim {
namespace {

void appendHex4(Bytes& out, std::uint16_t v) {
    constexpr char digits[] = "0123456789ABCDEF";
    for (int k = 0; k < 4; ++k) {
        out.push_back(static_cast<std::uint8_t>(digits[(v >> (12 - 4 * k)) & 0xF]));
    }
}

void append(Bytes& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
}

} // namespace

Bytes framedReply(std::uint8_t seq, std::uint8_t cmd, std::span<const std::uint8_t> data,
                  std::array<std::uint8_t, 6> status) {
    Bytes out{0x01, static_cast<std::uint8_t>(0x20 + 11 + data.size()), seq, cmd};
    out.insert(out.end(), data.begin(), data.end());
    out.push_back(0x04);
    out.insert(out.end(), status.begin(), status.end());
    out.push_back(0x05);
    std::uint16_t sum = 0;
    for (std::size_t i = 1; i < out.size(); ++i) {
        sum = static_cast<std::uint16_t>(sum + out[i]);
    }
    for (int k = 0; k < 4; ++k) {
        out.push_back(static_cast<std::uint8_t>(0x30 + ((sum >> (12 - 4 * k)) & 0xF)));
    }
    out.push_back(0x03);
    return out;
}

Bytes lineReply(std::string_view status, std::span<const std::uint8_t> payload) {
    Bytes out;
    append(out, "\r\n");
    append(out, status);
    append(out, "\r\n\r\n");
    append(out, std::to_string(payload.empty() ? 0 : payload.size() - 1));
    append(out, "\r\n");
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Bytes escapeReply(std::uint8_t seq, std::span<const std::uint8_t> data) {
    Bytes out{0x1B, 0x1B, seq, 'S'};
    appendHex4(out, static_cast<std::uint16_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    const std::u16string checked(out.begin() + 2, out.end());
    appendHex4(out, crc16(checked));
    return out;
}

std::string hex(std::span<const std::uint8_t> bytes) {
    constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::uint8_t b : bytes) {
        if (!out.empty()) {
            out += ' ';
        }
        out += digits[b >> 4];
        out += digits[b & 0xF];
    }
    return out;
}

} // namespace devsim
