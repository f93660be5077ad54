#pragma once

#include "core/exchange_state.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

/// What the status query and the monitoring checks make of the device's replies.
/// Pure functions over the bytes the exchanges left in the response buffer; any byte
/// sequence is valid input.
namespace fd {

/// Device number and second identifier, raw device bytes.
struct Identity {
    std::string FUN;
    std::string FiN;
};

/// The identity reply: FUN from positions 51..58, FiN from 60..67; a zero byte ends each.
Identity identityFrom(const tbuff& buffer);

// How many bytes of its reply's data each reader below takes. A reply that brought fewer
// leaves the rest to what an earlier exchange left in the buffer, so it counts as no reply.

/// The identity: up to FiN's last position, 67.
inline constexpr std::size_t kIdentityDataSize = 68;
/// The date: "DD?MM?YY".
inline constexpr std::size_t kDateDataSize = 8;

/// Separator put in place of the device's own ones before the date text is read; the text
/// with it is what an invalid-date error shows.
inline constexpr char kDateSeparator = '.';

/// The device date "DD?MM?YY" (first 8 bytes of the date reply) as day, month and year
/// 2000..2099, whatever the separators at positions 2 and 5. Throws fd::Error
/// "'DD.MM.YY' is not a valid date" when the fields are not two digits each or do not
/// name a real day.
Date deviceDate(std::span<const std::uint8_t> reply);

inline constexpr std::size_t kTurnoverRecords = 8;
inline constexpr std::size_t kTurnoverRecordSize = 13;

/// One turnover record: ten whole-part characters and two hundredths characters read as
/// "WWWWWWWWWW.HH" (the 13th byte, a separator, is not looked at). Leading spaces, a sign
/// and an exponent are accepted; a zero byte ends the text. Empty when it is no number.
std::optional<double> turnoverRecord(std::span<const std::uint8_t, kTurnoverRecordSize> record);

/// The turnover: eight records, the last one's separator not looked at.
inline constexpr std::size_t kTurnoverDataSize = kTurnoverRecords * kTurnoverRecordSize - 1;

/// Sum of the 8 records at the start of the turnover reply; empty when any record is no
/// number or the sum is no finite number, so that a damaged reply shows no total at all
/// rather than a wrong one.
std::optional<double> turnoverTotal(const tbuff& buffer);

/// An amount with two decimals and a full stop, no thousands separator: "1234.50"; one
/// that rounds to zero has no sign. Independent of the process locale: every amount any
/// program writes is formatted here.
std::string formatAmount(double amount);

/// The amount as every output carries it: the number formatAmount writes, so that 0.1 + 0.2
/// is 0.3 and an amount that rounds to zero is 0.
double roundedToCent(double amount);

/// The window shows the total right-aligned in at least this many characters.
inline constexpr std::size_t kTotalWidth = 10;

/// formatAmount right-aligned in kTotalWidth characters, as the window shows the total:
/// "   1234.50".
std::string formatTotal(double total);

/// Number of the last document sent to the monitoring server, from the status dump: the
/// run after "Last Sent doc:" and one more character, up to the next CR or the end. The
/// marker is looked for up to the first zero byte only. Empty when it is not there.
std::optional<std::string> lastSentDoc(std::span<const std::uint8_t> dump);

/// Whether the device's server address equals the expected one: the n payload bytes
/// (payload byte 0 in lead, byte k in buffer[k - 1]) are exactly the characters of url.
bool addressMatches(std::uint8_t lead, const tbuff& buffer, std::uint16_t n,
                    std::u16string_view url);

/// 8-bit text whose every byte is the character of the same code, in UTF-8.
std::string latin1ToUtf8(std::string_view bytes);

/// Text of 8-bit device characters in the windows-1251 code page.
std::u16string decodeCp1251(std::string_view bytes);

} // namespace fd
