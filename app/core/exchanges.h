#pragma once

#include "core/clock.h"
#include "core/exchange_state.h"
#include "core/serial_link.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fd {

/// What an exchange talks through: the link, the pauses and the shared state.
struct Device {
    SerialLink& link;
    Clock& clock;
    ExchangeState& state;
};

// Framed exchange: SOH LEN SEQ CMD DATA 05 BCC(4) ETX.

/// Request templates; SEQ and BCC are placeholders that makestring fills in.
inline constexpr std::u16string_view readFU = u"\x01\x25\x01\x5A\x31\x05\x01\x01\x01\x01\x03";
inline constexpr std::u16string_view readDT = u"\x01\x24\x01\x3E\x05\x01\x01\x01\x01\x03";
inline constexpr std::u16string_view readvt = u"\x01\x25\x01\x41\x30\x05\x01\x01\x01\x01\x03";

/// Completes a copy of a template: advances Number, sets SEQ and the checksum.
std::u16string makestring(std::u16string_view tmpl, std::uint8_t& Number);

/// Sends a framed request and stores the reply's DATA in buffer from position 0.
/// Returns the reply's LEN - 0x20, or 0 when no complete reply to this command came
/// (buffer is then untouched). Past the DATA, buffer keeps what was there.
std::uint8_t SendCMD(Device dev, std::u16string_view tmpl, tbuff& buffer);

/// Of a framed reply's LEN - 0x20: LEN, SEQ, CMD, 0x04, six status bytes and 0x05, the
/// bytes besides the DATA.
inline constexpr std::uint8_t kFramedReplyOverhead = 11;

/// How many DATA bytes the reply brought, from SendCMD's result; 0 when none came.
constexpr std::size_t framedDataSize(std::uint8_t result) {
    return result > kFramedReplyOverhead ? result - kFramedReplyOverhead : 0;
}

// Line exchange: CR LF command CR LF; reply CR LF "OK..." CR LF CR LF n CR LF payload(n+1).

inline constexpr std::uint16_t kLineFailed = 0xFFFF;

/// The request frame for a text command: CR LF command CR LF, in a buffer of its own size.
std::u16string lineRequest(std::u16string_view command);

/// Sends a text command. Payload byte 0 goes to state.lead, bytes 1..n to buffer[0..n-1].
/// Returns n, or kLineFailed when the reply is broken, stalls or does not fit buffer. Past
/// the n bytes, buffer keeps what was there (the status line, an earlier reply).
std::uint16_t Send0D(Device dev, std::u16string_view command, tbuff& buffer);

/// Reads an integer as a general integer reader does: leading spaces, a sign, decimal
/// digits or hexadecimal ones after "$", "x", "X", "0x" or "0X"; a zero character ends
/// the text. Empty when the text is not wholly such an integer; an empty text reads as 0.
std::optional<long long> parseLengthLine(std::string_view text);

// Escape-framed exchange: ESC ESC seq "S" len(4 hex) command crc(4 hex).

inline constexpr std::uint16_t kEscapeFailed = 0xFFFF;

/// An escape frame: ESC ESC seq "S", the text's length as four hex digits, the text, and the
/// CRC-16 of seq through the text as four hex digits. Requests and the device's replies
/// alike take this form.
std::u16string escapeFrameWith(char16_t seq, std::u16string_view text);

/// The request frame for command with the current Number as its sequence character
/// (0x30 + Number).
std::u16string escapeFrame(std::u16string_view command, std::uint8_t Number);

/// Sends a command in an escape frame. buffer is zero-filled first and the reply's data
/// stored from position 0. Returns the data length, or kEscapeFailed.
std::uint16_t SendCmd1b(Device dev, std::u16string_view command, tbuff& buffer);

} // namespace fd
