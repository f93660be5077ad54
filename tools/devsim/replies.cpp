/*
 * Builds the byte sequences of the device's replies in its framed, line and escape forms, plus a
 * hex rendering for logs. Each encoder is a pure function of its arguments, with the constants and
 * check arithmetic of the framed and escape forms taken from the core protocol code.
 */
#include "devsim/replies.h"

#include "core/exchanges.h"
#include "core/protocol.h"

#include <string>

namespace devsim {
namespace {

void append(Bytes& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
}

void appendCrLf(Bytes& out) {
    out.insert(out.end(), fd::kCrLf.begin(), fd::kCrLf.end());
}

} // namespace

Bytes framedReply(std::uint8_t seq, std::uint8_t cmd, std::span<const std::uint8_t> data,
                  std::array<std::uint8_t, 6> status) {
    // LEN is a single byte, so data may hold at most 212 bytes: 0x20 + 11 + 212 = 255.
    Bytes out{fd::kSOH,
              static_cast<std::uint8_t>(fd::kLenBias + fd::kFramedReplyOverhead + data.size()), seq,
              cmd};
    out.insert(out.end(), data.begin(), data.end());
    out.push_back(fd::kStatusMark);
    out.insert(out.end(), status.begin(), status.end());
    out.push_back(fd::kPostamble);
    // Covers LEN through the postamble, so it must be worked out after the postamble is added and
    // before ETX.
    const auto check = fd::framedCheck(std::span(out).subspan(1));
    out.insert(out.end(), check.begin(), check.end());
    out.push_back(fd::kETX);
    return out;
}

Bytes lineReply(std::string_view status, std::span<const std::uint8_t> payload) {
    Bytes out;
    appendCrLf(out);
    append(out, status);
    appendCrLf(out);
    appendCrLf(out);
    // A payload of three bytes is announced as 2. An empty one is handled apart, as its unsigned
    // size minus 1 would wrap around.
    append(out, std::to_string(payload.empty() ? 0 : payload.size() - 1));
    appendCrLf(out);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Bytes escapeReply(std::uint8_t seq, std::span<const std::uint8_t> data) {
    // The device answers in the request's form, with the request's sequence character.
    const std::u16string frame = fd::escapeFrameWith(seq, std::u16string(data.begin(), data.end()));
    return Bytes(frame.begin(), frame.end());
}

std::string hex(std::span<const std::uint8_t> bytes) {
    std::string out;
    for (std::uint8_t b : bytes) {
        if (!out.empty()) {
            out += ' ';
        }
        out += fd::hexByte(b);
    }
    return out;
}

} // namespace devsim
