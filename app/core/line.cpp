// Line exchange: request CR LF command CR LF; reply CR LF, status line "OK..." CR LF,
// CR LF, length line n CR LF, then n + 1 payload bytes.
#include "core/byte_reader.h"
#include "core/exchange_steps.h"
#include "core/exchanges.h"
#include "core/protocol.h"
#include "core/secret.h"
#include "core/trace.h"

#include <cctype>
#include <limits>
#include <optional>
#include <span>

namespace fd {
namespace {

/// A status line has 255 places in buffer; a length line this long is no number either.
constexpr std::size_t kMaxLine = 255;
/// CR LF, the status line and its CR LF, CR LF, the length line and its CR LF.
constexpr ExchangeTiming kTiming{.replyWindow = milliseconds{300},
                                 .headerSize = 2 + (kMaxLine + 2) + 2 + (kMaxLine + 2)};

bool expectCrLf(ByteReader& in) {
    return in.expect(kCR) && in.expect(kLF);
}

/// Reads up to the next CR and its LF, handing each other byte to store(index, byte).
template <typename Store> bool readLine(ByteReader& in, Store store) {
    for (std::size_t i = 0;; ++i) {
        auto b = in.next();
        if (!b) {
            return false;
        }
        if (*b == kCR) {
            return in.expect(kLF);
        }
        if (i >= kMaxLine) {
            return false;
        }
        store(i, *b);
    }
}

/// Reads the reply after the request went out: the length line's n once the payload came.
std::optional<std::uint16_t> readReply(ByteReader& in, std::uint8_t& lead, tbuff& buffer) {
    if (!expectCrLf(in)) {
        return std::nullopt;
    }
    // The status line is stored where the payload goes later; only its "OK" is looked at.
    if (!readLine(in, [&](std::size_t i, std::uint8_t b) { buffer[i] = b; }) || buffer[0] != 'O' ||
        buffer[1] != 'K') {
        return std::nullopt;
    }
    std::string lengthText;
    if (!expectCrLf(in) || !readLine(in, [&](std::size_t, std::uint8_t b) {
            lengthText.push_back(static_cast<char>(b));
        })) {
        return std::nullopt;
    }
    const auto n = parseLengthLine(lengthText);
    if (!n || *n < 0 || *n > static_cast<long long>(kBufferSize)) {
        return std::nullopt;
    }
    const auto length = static_cast<std::uint16_t>(*n);
    // A length of 0 has no payload at all; otherwise byte 0 is the lead, then n bytes.
    in.expectMore(length > 0 ? std::size_t{length} + 1 : 0);
    if (length > 0) {
        const auto first = in.next();
        if (!first) {
            return std::nullopt;
        }
        lead = *first;
        if (!in.read(std::span(buffer).first(length))) {
            return std::nullopt;
        }
    }
    return length;
}

int digitValue(char c, int base) {
    const auto v = hexDigitValue(static_cast<std::uint8_t>(c), HexLetters::EitherCase);
    return v && *v < base ? *v : -1;
}

} // namespace

std::optional<long long> parseLengthLine(std::string_view text) {
    if (auto zero = text.find('\0'); zero != std::string_view::npos) {
        text = text.substr(0, zero);
    }
    if (text.empty()) {
        return 0;
    }
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    int base = 10;
    if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' &&
               (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    if (i == text.size()) {
        return std::nullopt;
    }
    // Saturate instead of overflowing: anything this large is refused by the caller anyway.
    constexpr long long kCap = std::numeric_limits<long long>::max() / 32;
    long long value = 0;
    for (; i < text.size(); ++i) {
        const int d = digitValue(text[i], base);
        if (d < 0) {
            return std::nullopt;
        }
        value = value > kCap ? kCap : value * base + d;
    }
    return negative ? -value : value;
}

std::u16string lineRequest(std::u16string_view command) {
    // Made in one buffer that never grows, so that wiping it wipes every copy of the command.
    std::u16string request;
    request.reserve(command.size() + 2 * kCrLf.size());
    request.append(kCrLf.begin(), kCrLf.end()).append(command).append(kCrLf.begin(), kCrLf.end());
    return request;
}

std::uint16_t Send0D(Device dev, std::u16string_view command, tbuff& buffer) {
    // The command may be the service access code: the copies made of it here are wiped,
    // each made in one buffer that never grows.
    std::u16string request = lineRequest(command);
    const WipeOnExit wipeRequest(request);
    std::string name = commandName(command);
    const WipeOnExit wipeName(name);
    return traceExchange(dev.link.Trace(), "Send0D", name, [&] {
        const auto reply = runExchange(
            dev, kTiming, [&] { return std::u16string_view(request); },
            [&](ByteReader& in) { return readReply(in, dev.state.lead, buffer); });
        return reply.value_or(kLineFailed);
    });
}

} // namespace fd
