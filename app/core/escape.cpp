// Escape-framed exchange: ESC ESC, sequence character, "S", four hex length digits,
// the data, four check characters.
#include "core/byte_reader.h"
#include "core/crc16.h"
#include "core/exchange_steps.h"
#include "core/exchanges.h"
#include "core/protocol.h"
#include "core/trace.h"

#include <optional>
#include <span>

namespace fd {
namespace {

constexpr std::size_t kLengthDigits = 4;
constexpr std::size_t kCheckChars = 4;
constexpr ExchangeTiming kTiming{
    // The first byte may come on any of 11 polls, 100 ms apart, after a 300 ms pause.
    .replyWindow = milliseconds{300 + 11 * 100},
    // ESC ESC, the sequence character, "S" and the length.
    .headerSize = 4 + kLengthDigits,
    .beforeWrite = milliseconds{300},
    .afterAbort = milliseconds{100},
    // A failed reply ends the exchange at once: no abort and no closing pause.
    .abortOnFailure = false,
};

/// Reads the reply after the request went out: its data length once the check characters came.
std::optional<std::uint16_t> readReply(ByteReader& in, std::uint8_t& Number, tbuff& buffer) {
    // The sequence byte is not checked.
    if (!in.expect(kESC) || !in.expect(kESC) || !in.skip(1)) {
        return std::nullopt;
    }
    ++Number;
    if (!in.expect(kEscapeType)) {
        return std::nullopt;
    }
    const auto length = in.hex(kLengthDigits);
    if (!length || *length > kBufferSize) {
        return std::nullopt;
    }
    in.expectMore(*length + kCheckChars);
    if (!in.read(std::span(buffer).first(*length)) ||
        !in.skip(kCheckChars)) { // the check characters are not verified
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(*length);
}

} // namespace

std::u16string escapeFrameWith(char16_t seq, std::u16string_view text) {
    std::u16string frame{kESC, kESC, seq, kEscapeType};
    const auto length = hex4(static_cast<std::uint16_t>(text.size()));
    frame.append(length.begin(), length.end());
    frame.append(text);
    // The check covers the sequence character through the text.
    const auto check = hex4(crc16(std::u16string_view(frame).substr(2)));
    frame.append(check.begin(), check.end());
    return frame;
}

std::u16string escapeFrame(std::u16string_view command, std::uint8_t Number) {
    return escapeFrameWith(static_cast<char16_t>(kEscapeSeqBase + Number), command);
}

std::uint16_t SendCmd1b(Device dev, std::u16string_view command, tbuff& buffer) {
    const std::u16string frame = escapeFrame(command, dev.state.Number);
    buffer.fill(0);
    return traceExchange(dev.link.Trace(), "SendCmd1b", commandName(command), [&] {
        const auto reply = runExchange(
            dev, kTiming, [&] { return frame; },
            [&](ByteReader& in) { return readReply(in, dev.state.Number, buffer); });
        return reply.value_or(kEscapeFailed);
    });
}

} // namespace fd
