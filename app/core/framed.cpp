// Framed exchange: SOH LEN SEQ CMD DATA 05 BCC(4) ETX.
#include "core/byte_reader.h"
#include "core/error.h"
#include "core/exchange_steps.h"
#include "core/exchanges.h"
#include "core/protocol.h"
#include "core/trace.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace fd {
namespace {

/// After the DATA: 0x04, six status bytes, 0x05, four BCC characters, ETX.
constexpr std::size_t kReplyTrailer = 13;
/// After the bytes that LEN counts: four BCC characters, ETX.
constexpr std::size_t kAfterLenCount = 5;
/// SOH and LEN.
constexpr ExchangeTiming kTiming{.replyWindow = milliseconds{200}, .headerSize = 2};

/// The request's name in a trace: the template's name for the ones the program sends.
std::string framedName(std::uint8_t cmd) {
    static constexpr std::array<std::pair<std::u16string_view, std::string_view>, 3> names = {
        {{readFU, "readFU"}, {readDT, "readDT"}, {readvt, "readvt"}}};
    for (const auto& [tmpl, name] : names) {
        if (tmpl[3] == cmd) {
            return std::string(name);
        }
    }
    return "CMD " + hexByte(cmd);
}

/// Reads one reply to the command cmd. Only a whole frame counts: its DATA is then stored in
/// buffer and its LEN - 0x20 returned.
std::optional<std::uint8_t> readReply(ByteReader& in, std::uint8_t cmd, tbuff& buffer) {
    if (!in.expect(kSOH)) {
        return std::nullopt;
    }
    const auto len = in.next();
    if (!len) {
        return std::nullopt;
    }
    const auto n = static_cast<std::uint8_t>(*len - kLenBias);
    if (n < kFramedReplyOverhead) {
        return std::nullopt;
    }
    // LEN counts itself.
    in.expectMore(n - 1 + kAfterLenCount);
    // SEQ is not checked.
    if (!in.skip(1) || !in.expect(cmd)) {
        return std::nullopt;
    }
    // Kept aside until the frame is complete, so that a broken reply leaves buffer as it was.
    std::array<std::uint8_t, 255> data{};
    const auto d = std::span(data).first(n - kFramedReplyOverhead);
    if (!in.read(d) || !in.skip(kReplyTrailer)) {
        return std::nullopt;
    }
    std::ranges::copy(d, buffer.begin());
    return n;
}

} // namespace

std::u16string makestring(std::u16string_view tmpl, std::uint8_t& Number) {
    std::u16string frame(tmpl);
    const int n = (frame.size() > 1 ? (frame[1] & 0xFF) : 0) - kLenBias;
    if (n < 3 || static_cast<std::size_t>(n) + 5 >= frame.size() + 1) {
        throw Error("Malformed frame template");
    }
    ++Number;
    frame[2] = static_cast<char16_t>((Number | kSeqBit) & 0xFF);
    std::ranges::copy(framedCheck(std::u16string_view(frame).substr(1, n)), frame.begin() + n + 1);
    return frame;
}

std::uint8_t SendCMD(Device dev, std::u16string_view tmpl, tbuff& buffer) {
    // makestring checks that the template reaches its CMD before anything is sent.
    const auto cmd = static_cast<std::uint8_t>(tmpl.size() > 3 ? tmpl[3] & 0xFF : 0);
    return traceExchange(dev.link.Trace(), "SendCMD", framedName(cmd), [&] {
        const auto reply = runExchange(
            dev, kTiming, [&] { return makestring(tmpl, dev.state.Number); },
            [&](ByteReader& in) { return readReply(in, cmd, buffer); });
        return reply.value_or(0);
    });
}

} // namespace fd
