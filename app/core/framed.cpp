// Framed exchange: SOH LEN SEQ CMD DATA 05 BCC(4) ETX.
#include "core/byte_reader.h"
#include "core/error.h"
#include "core/exchange_steps.h"
#include "core/exchanges.h"
#include "core/nibbles.h"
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

constexpr std::uint8_t kSOH = 0x01;
constexpr std::uint8_t kLenBias = 0x20;
constexpr std::uint8_t kSeqBit = 0x20;
/// After the DATA: 0x04, six status bytes, 0x05, four BCC characters, ETX.
constexpr std::size_t kReplyTrailer = 13;
/// After the bytes that LEN counts: four BCC characters, ETX.
constexpr std::size_t kAfterLenCount = 5;
/// SOH and LEN.
constexpr ExchangeTiming kTiming{.replyWindow = milliseconds{200}, .headerSize = 2};

/// The request's name in a trace: the template's name for the ones the program sends.
std::string framedName(std::uint8_t cmd) {
    static constexpr std::array<std::pair<std::uint8_t, std::string_view>, 3> names = {
        {{0x5A, "readFU"}, {0x3E, "readDT"}, {0x41, "readvt"}}};
    for (const auto& [code, name] : names) {
        if (code == cmd) {
            return std::string(name);
        }
    }
    static constexpr char hex[] = "0123456789ABCDEF";
    return std::string("CMD ") + hex[cmd >> 4] + hex[cmd & 0xF];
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
    std::uint16_t sum = 0;
    for (int i = 1; i <= n; ++i) {
        sum = static_cast<std::uint16_t>(sum + (frame[i] & 0xFF));
    }
    // Each nibble as 0x30 + nibble, so 10..15 are ":".."?", not letters.
    const auto bcc = fourNibbles(sum, [](unsigned nibble) { return char16_t(0x30 + nibble); });
    std::ranges::copy(bcc, frame.begin() + n + 1);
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
