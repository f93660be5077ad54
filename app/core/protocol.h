// The bytes the device's three frame forms are made of, the hexadecimal digits their fields
// and the traces are written in, and the framed check characters. The exchanges and the
// simulator both build their frames from these, so that the two cannot drift apart.
//
//   framed request  SOH LEN SEQ CMD DATA 05 BCC(4) ETX
//   framed reply    SOH LEN SEQ CMD DATA 04 STATUS(6) 05 BCC(4) ETX
//   line request    CR LF command CR LF
//   line reply      CR LF status CR LF CR LF n CR LF payload(n + 1)
//   escape-framed   ESC ESC seq "S" length(4 hex) text check(4 hex), request and reply
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fd {

inline constexpr std::uint8_t kSOH = 0x01;
inline constexpr std::uint8_t kETX = 0x03;
/// Before a framed reply's six status bytes.
inline constexpr std::uint8_t kStatusMark = 0x04;
/// The last byte that a framed LEN counts: after a request's DATA, after a reply's status.
inline constexpr std::uint8_t kPostamble = 0x05;
/// A framed LEN is this plus the count of the bytes from LEN through the postamble.
inline constexpr std::uint8_t kLenBias = 0x20;
/// A framed SEQ is the exchange counter with this bit set.
inline constexpr std::uint8_t kSeqBit = 0x20;

inline constexpr std::uint8_t kCR = 0x0D;
inline constexpr std::uint8_t kLF = 0x0A;
/// What starts and ends a line request, and each line of a line reply.
inline constexpr std::array<std::uint8_t, 2> kCrLf = {kCR, kLF};

inline constexpr std::uint8_t kESC = 0x1B;
/// The character after an escape frame's sequence character.
inline constexpr std::uint8_t kEscapeType = 'S';
/// An escape-framed request's sequence character is this plus the exchange counter.
inline constexpr std::uint8_t kEscapeSeqBase = 0x30;

/// The hexadecimal digits, upper case, as the escape-framed fields and the traces write them.
inline constexpr std::string_view kHexDigits = "0123456789ABCDEF";

constexpr char hexDigit(unsigned nibble) {
    return kHexDigits[nibble & 0xFu];
}

/// A byte as two hexadecimal digits, "5A".
inline std::string hexByte(std::uint8_t b) {
    return {hexDigit(b >> 4), hexDigit(b)};
}

/// Which letters count as hexadecimal digits.
enum class HexLetters { UpperOnly, EitherCase };

/// The value of c as a hexadecimal digit, or nothing.
constexpr std::optional<int> hexDigitValue(std::uint8_t c, HexLetters letters) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (letters == HexLetters::EitherCase && c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return std::nullopt;
}

/// v as four characters, one per nibble, most significant first; digit(nibble) gives each.
/// The framed check and the escape-framed length and check fields are written this way,
/// each with its own digits.
template <typename Digit>
constexpr std::array<std::uint8_t, 4> fourNibbles(std::uint16_t v, Digit digit) {
    std::array<std::uint8_t, 4> out{};
    for (std::size_t k = 0; k < out.size(); ++k) {
        out[k] = static_cast<std::uint8_t>(digit(static_cast<unsigned>(v >> (12 - 4 * k)) & 0xFu));
    }
    return out;
}

/// v as four upper-case hexadecimal digits: an escape frame's length and check fields.
constexpr std::array<std::uint8_t, 4> hex4(std::uint16_t v) {
    return fourNibbles(v, hexDigit);
}

/// A framed frame's check characters (BCC): the sum, modulo 65536, of the bytes that LEN
/// counts (LEN through the postamble), each taken by its low byte, written as four characters
/// 0x30 + nibble, most significant first, so that 10..15 are ":".."?", not letters.
template <typename Counted>
constexpr std::array<std::uint8_t, 4> framedCheck(const Counted& counted) {
    std::uint16_t sum = 0;
    for (const auto c : counted) {
        sum = static_cast<std::uint16_t>(sum + (static_cast<unsigned>(c) & 0xFFu));
    }
    return fourNibbles(sum, [](unsigned nibble) { return 0x30 + nibble; });
}

} // namespace fd
