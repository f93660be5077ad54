/*
 * Splits the client's byte stream into requests and runs of noise. Bytes gather in held_, and
 * scan() tries the form that the byte at the current position starts: a complete request is taken
 * whole, an invalid one loses its first byte, and an incomplete one waits for the next feed().
 * flush() ends that wait by treating incomplete as invalid.
 */
#include "devsim/request_parser.h"

#include "core/protocol.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

namespace devsim {
namespace {

using fd::kCR;
using fd::kESC;
using fd::kETX;
using fd::kLF;
using fd::kPostamble;
using fd::kSOH;

/// Longest line command; longer ones are taken for noise.
constexpr std::size_t kMaxLineText = 255;
/// Longest escape command text.
constexpr std::size_t kMaxEscapeText = 1024;

std::optional<int> hexValue(std::uint8_t c) {
    return fd::hexDigitValue(c, fd::HexLetters::EitherCase);
}

/// escapeRequestCrc's table: the CRC-16 of each byte value on its own.
constexpr std::array<std::uint16_t, 256> kCrcTable = [] {
    constexpr std::uint16_t kPolynomial = 0x8005;
    std::array<std::uint16_t, 256> table{};
    for (unsigned byte = 0; byte < table.size(); ++byte) {
        // The byte enters at the top, as the CRC is not reflected. Byte 1 starts as 0x0100,
        // reaches 0x8000 after seven shifts, and the eighth leaves 0x8005.
        auto r = static_cast<std::uint16_t>(byte << 8);
        for (int bit = 0; bit < 8; ++bit) {
            r = static_cast<std::uint16_t>((r & 0x8000u) ? (r << 1) ^ kPolynomial : r << 1);
        }
        table[byte] = r;
    }
    return table;
}();

/// Four characters 0x30 + nibble, most significant first: the framed check's form.
bool framedCheckMatches(std::span<const std::uint8_t> frame, std::size_t n) {
    // The sum covers frame[1] to frame[n], and the check follows it. A sum of 0x01A3 is sent as 30
    // 31 3A 33, so digits above 9 are not hex letters.
    const std::uint16_t sum = framedRequestSum(frame.subspan(1, n));
    for (int k = 0; k < 4; ++k) {
        if (frame[n + 1 + k] != 0x30 + ((sum >> (12 - 4 * k)) & 0xF)) {
            return false;
        }
    }
    return true;
}

// Incomplete means that further bytes could still make a request; Invalid means that none can.
enum class Match { Complete, Incomplete, Invalid };

struct Attempt {
    Match match = Match::Invalid;
    Request request;
};

Attempt incomplete() {
    return {Match::Incomplete, {}};
}
Attempt invalid() {
    return {Match::Invalid, {}};
}

Attempt complete(Form form, std::span<const std::uint8_t> b, std::size_t size, std::string text,
                 std::uint8_t seq = 0, std::uint8_t cmd = 0) {
    return {Match::Complete,
            Request{form, Bytes(b.begin(), b.begin() + size), seq, cmd, std::move(text)}};
}

/// SOH LEN SEQ CMD DATA 05 BCC(4) ETX, where LEN - 0x20 counts LEN .. 05.
Attempt tryFramed(std::span<const std::uint8_t> b) {
    if (b.size() < 2) {
        return incomplete();
    }
    // LEN counts at least itself, SEQ, CMD and the postamble.
    if (b[1] < fd::kLenBias + 4) {
        return invalid();
    }
    const std::size_t n = b[1] - std::size_t{fd::kLenBias};
    // SOH, the n counted bytes, four check characters and ETX. LEN 0x24 gives n = 4 and 10 bytes
    // in all, with no DATA.
    const std::size_t size = n + 6;
    if (b.size() < size) {
        return incomplete();
    }
    if (b[n] != kPostamble || b[n + 5] != kETX || !framedCheckMatches(b, n)) {
        return invalid();
    }
    return complete(Form::Framed, b, size, std::string(b.begin() + 4, b.begin() + n), b[2], b[3]);
}

/// CR LF text CR LF.
Attempt tryLine(std::span<const std::uint8_t> b) {
    if (b.size() < 2) {
        return incomplete();
    }
    if (b[1] != kLF) {
        return invalid();
    }
    // Caps the search at 259 bytes, enough for 255 characters of text and both line ends. CR LF CR
    // LF is a command with empty text.
    const std::size_t limit = std::min(b.size(), 2 + kMaxLineText + 2);
    for (std::size_t i = 2; i + 1 < limit; ++i) {
        if (b[i] == kCR && b[i + 1] == kLF) {
            return complete(Form::Line, b, i + 2, std::string(b.begin() + 2, b.begin() + i));
        }
    }
    return b.size() >= 2 + kMaxLineText + 2 ? invalid() : incomplete();
}

/// ESC ESC seq "S" length(4 hex) text check(4 hex CRC-16 of seq .. text).
Attempt tryEscape(std::span<const std::uint8_t> b) {
    // The header ESC ESC seq "S" hhhh, checked as far as it has come.
    for (std::size_t i = 1; i < std::min<std::size_t>(b.size(), 8); ++i) {
        const bool ok = i == 1   ? b[i] == kESC
                        : i == 2 ? true
                        : i == 3 ? b[i] == fd::kEscapeType
                                 : hexValue(b[i]).has_value();
        if (!ok) {
            return invalid();
        }
    }
    if (b.size() < 8) {
        return incomplete();
    }
    std::size_t length = 0;
    for (std::size_t i = 4; i < 8; ++i) {
        length = length * 16 + static_cast<std::size_t>(*hexValue(b[i]));
    }
    // Four hex digits can announce 65535 bytes; the limit keeps a damaged length from making the
    // parser wait for them.
    if (length > kMaxEscapeText) {
        return invalid();
    }
    const std::size_t size = 8 + length + 4;
    if (b.size() < size) {
        return incomplete();
    }
    // Six bytes before the text are covered too: the sequence character, the type and four length
    // digits.
    const std::uint16_t crc = escapeRequestCrc(b.subspan(2, 6 + length));
    for (int k = 0; k < 4; ++k) {
        // A character that is no hex digit yields an empty optional, which equals no number, so it
        // fails here as well.
        if (hexValue(b[8 + length + k]) != ((crc >> (12 - 4 * k)) & 0xF)) {
            return invalid();
        }
    }
    return complete(Form::Escape, b, size, std::string(b.begin() + 8, b.begin() + 8 + length),
                    b[2]);
}

/// Each form by the byte that starts it.
struct FormStart {
    std::uint8_t first;
    Attempt (*attempt)(std::span<const std::uint8_t>);
};

constexpr std::array<FormStart, 3> kForms = {{
    {kSOH, tryFramed},
    {kCR, tryLine},
    {kESC, tryEscape},
}};

// b must not be empty; scan() calls this only while bytes are left.
Attempt tryRequest(std::span<const std::uint8_t> b) {
    const auto form = std::find_if(kForms.begin(), kForms.end(),
                                   [&](const FormStart& f) { return f.first == b[0]; });
    return form == kForms.end() ? invalid() : form->attempt(b);
}

} // namespace

std::uint16_t framedRequestSum(std::span<const std::uint8_t> counted) {
    std::uint16_t sum = 0;
    for (std::uint8_t b : counted) {
        sum = static_cast<std::uint16_t>(sum + b);
    }
    return sum;
}

std::uint16_t escapeRequestCrc(std::span<const std::uint8_t> checked) {
    std::uint16_t crc = 0;
    for (std::uint8_t b : checked) {
        // Handles eight bits at once: the CRC's top byte combined with the input byte selects the
        // table entry.
        crc = static_cast<std::uint16_t>((crc << 8) ^ kCrcTable[((crc >> 8) ^ b) & 0xFFu]);
    }
    return crc;
}

std::vector<Scanned> RequestParser::feed(std::span<const std::uint8_t> bytes) {
    held_.insert(held_.end(), bytes.begin(), bytes.end());
    return scan(false);
}

std::vector<Scanned> RequestParser::flush() {
    return scan(true);
}

std::vector<Scanned> RequestParser::scan(bool final) {
    std::vector<Scanned> out;
    Bytes dropped;
    // Collects neighbouring dropped bytes into one run, closed before a request is added so that
    // the results keep stream order.
    const auto endDropped = [&] {
        if (!dropped.empty()) {
            out.emplace_back(Dropped{std::exchange(dropped, {})});
        }
    };
    std::size_t pos = 0;
    while (pos < held_.size()) {
        Attempt a = tryRequest(std::span(held_).subspan(pos));
        // Bytes from here on stay held, even if a whole request follows them, until more input or
        // flush() settles this one.
        if (a.match == Match::Incomplete && !final) {
            break;
        }
        if (a.match == Match::Complete) {
            endDropped();
            pos += a.request.bytes.size();
            out.emplace_back(std::move(a.request));
            continue;
        }
        dropped.push_back(held_[pos++]);
    }
    endDropped();
    // Removes what was returned. After a final scan nothing is left, so pending() turns false.
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(pos));
    return out;
}

} // namespace devsim
