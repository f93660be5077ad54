#include "devsim/request_parser.h"

#include "core/crc16.h"

#include <algorithm>
#include <array>
#include <utility>

namespace devsim {
namespace {

constexpr std::uint8_t kSOH = 0x01;
constexpr std::uint8_t kETX = 0x03;
constexpr std::uint8_t kPostamble = 0x05;
constexpr std::uint8_t kCR = 0x0D;
constexpr std::uint8_t kLF = 0x0A;
constexpr std::uint8_t kESC = 0x1B;

/// Longest line command; longer ones are taken for noise.
constexpr std::size_t kMaxLineText = 255;
/// Longest escape command text.
constexpr std::size_t kMaxEscapeText = 1024;

bool isHex(std::uint8_t c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

int hexValue(std::uint8_t c) {
    return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

/// Four characters 0x30 + nibble, most significant first: the framed checksum's form.
bool framedBccMatches(std::span<const std::uint8_t> frame, std::size_t n) {
    std::uint16_t sum = 0;
    for (std::size_t i = 1; i <= n; ++i) {
        sum = static_cast<std::uint16_t>(sum + frame[i]);
    }
    for (int k = 0; k < 4; ++k) {
        if (frame[n + 1 + k] != 0x30 + ((sum >> (12 - 4 * k)) & 0xF)) {
            return false;
        }
    }
    return true;
}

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
    if (b[1] < 0x24) {
        return invalid();
    }
    const std::size_t n = b[1] - 0x20u;
    const std::size_t size = n + 6;
    if (b.size() < size) {
        return incomplete();
    }
    if (b[n] != kPostamble || b[n + 5] != kETX || !framedBccMatches(b, n)) {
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
        const bool ok = i == 1 ? b[i] == kESC : i == 2 ? true : i == 3 ? b[i] == 'S' : isHex(b[i]);
        if (!ok) {
            return invalid();
        }
    }
    if (b.size() < 8) {
        return incomplete();
    }
    std::size_t length = 0;
    for (std::size_t i = 4; i < 8; ++i) {
        length = length * 16 + static_cast<std::size_t>(hexValue(b[i]));
    }
    if (length > kMaxEscapeText) {
        return invalid();
    }
    const std::size_t size = 8 + length + 4;
    if (b.size() < size) {
        return incomplete();
    }
    const std::u16string checked(b.begin() + 2, b.begin() + 8 + length);
    const std::uint16_t crc = crc16(checked);
    for (int k = 0; k < 4; ++k) {
        const std::uint8_t c = b[8 + length + k];
        if (!isHex(c) || hexValue(c) != ((crc >> (12 - 4 * k)) & 0xF)) {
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

Attempt tryRequest(std::span<const std::uint8_t> b) {
    const auto form = std::find_if(kForms.begin(), kForms.end(),
                                   [&](const FormStart& f) { return f.first == b[0]; });
    return form == kForms.end() ? invalid() : form->attempt(b);
}

} // namespace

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
    const auto endDropped = [&] {
        if (!dropped.empty()) {
            out.emplace_back(Dropped{std::exchange(dropped, {})});
        }
    };
    std::size_t pos = 0;
    while (pos < held_.size()) {
        Attempt a = tryRequest(std::span(held_).subspan(pos));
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
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(pos));
    return out;
}

} // namespace devsim
