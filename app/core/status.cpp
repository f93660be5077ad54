/*
 * Turns raw reply bytes into values and values into text, keeping no state between calls. The
 * readers take fields from fixed positions or after a marker; an unreadable number comes back as
 * an empty optional, whereas a bad date throws Error. Turnover goes from turnoverTotal through
 * turnoverRecord to readAmount, and one bad record drops the whole sum. On the way out
 * formatAmount is the common step: roundedToCent parses its text back and formatTotal pads it, so
 * numbers and text agree.
 */
#include "core/status.h"

#include "core/error.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace fd {
namespace {

constexpr std::size_t kFunAt = 51;
constexpr std::size_t kFinAt = 60;
constexpr std::size_t kIdentitySize = 8;

/// The bytes before the first zero byte.
std::string zeroEnded(std::span<const std::uint8_t> bytes) {
    const auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
    return std::string(bytes.begin(), end);
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Both characters must already be known to be digits, as deviceDate checks first: "07" gives 0 *
// 10 + 7 = 7.
int twoDigits(std::string_view text, std::size_t at) {
    return (text[at] - '0') * 10 + (text[at + 1] - '0');
}

// The month must be 1..12, since month - 1 indexes the table unchecked.
int daysInMonth(int month, int year) {
    static constexpr std::array<int, 12> days = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Within 2000..2099 every fourth year is a leap year, 2000 included.
    return month == 2 && year % 4 == 0 ? 29 : days[static_cast<std::size_t>(month - 1)];
}

/// Reads spaces, a sign, digits with an optional decimal point, an optional exponent and
/// trailing spaces, and nothing else.
std::optional<double> readAmount(std::string_view text) {
    std::size_t i = 0;
    const auto skipSpaces = [&] {
        while (i < text.size() && text[i] == ' ') {
            ++i;
        }
    };
    const auto digits = [&] {
        const std::size_t from = i;
        while (i < text.size() && isDigit(text[i])) {
            ++i;
        }
        return text.substr(from, i - from);
    };
    skipSpaces();
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    const std::string_view whole = digits();
    std::string_view fraction;
    if (i < text.size() && text[i] == '.') {
        ++i;
        fraction = digits();
    }
    // A lone sign or point is no number, but "5." and ".5" both pass.
    if (whole.empty() && fraction.empty()) {
        return std::nullopt;
    }
    // The text is rebuilt because from_chars takes neither leading spaces nor a leading plus: "
    // +.5E+3 " becomes "0.5e+3". The minus is kept apart in negative and applied at the end.
    std::string number = std::string(whole.empty() ? "0" : whole) + "." + std::string(fraction);
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        std::string exponent = "e";
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            exponent.push_back(text[i]);
            ++i;
        }
        const std::string_view expDigits = digits();
        if (expDigits.empty()) {
            return std::nullopt;
        }
        number += exponent + std::string(expDigits);
    }
    skipSpaces();
    if (i != text.size()) {
        return std::nullopt;
    }
    double value = 0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    // An exponent beyond the range of double, as in "1e999", sets ec, so the amount counts as
    // unreadable rather than infinite.
    if (ec != std::errc{} || end != number.data() + number.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

// windows-1251 from 0x80 to 0xBF; 0xC0..0xFF are U+0410..U+044F in order. 0x98 is unused.
constexpr std::array<char16_t, 64> kCp1251High = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409,
    0x2039, 0x040A, 0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0xFFFD, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0,
    0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB,
    0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6,
    0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457};

} // namespace

// subspan checks no bounds, so the buffer must hold at least 60 + 8 = 68 bytes.
Identity identityFrom(const tbuff& buffer) {
    const std::span<const std::uint8_t> all(buffer);
    return Identity{zeroEnded(all.subspan(kFunAt, kIdentitySize)),
                    zeroEnded(all.subspan(kFinAt, kIdentitySize))};
}

Date deviceDate(std::span<const std::uint8_t> reply) {
    std::string text(reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(
                                                        std::min<std::size_t>(reply.size(), 8)));
    for (std::size_t at : {std::size_t{2}, std::size_t{5}}) {
        if (at < text.size()) {
            text[at] = kDateSeparator;
        }
    }
    const auto invalid = [&] {
        // Without a zero byte find gives npos, which min cuts down to the text's length; with one,
        // the message stops before it.
        const std::string_view shown(text.data(), std::min(text.find('\0'), text.size()));
        return Error("'" + latin1ToUtf8(shown) + "' is not a valid date");
    };
    if (text.size() != 8) {
        throw invalid();
    }
    for (std::size_t at : {0, 1, 3, 4, 6, 7}) {
        if (!isDigit(text[at])) {
            throw invalid();
        }
    }
    const Date date{2000 + twoDigits(text, 6), twoDigits(text, 3), twoDigits(text, 0)};
    // The month is tested before daysInMonth uses it as an index. "29.02.24" passes because 24 is
    // a leap year; "29.02.23" exceeds 28 days and throws.
    if (date.month < 1 || date.month > 12 || date.day < 1 ||
        date.day > daysInMonth(date.month, date.year)) {
        throw invalid();
    }
    return date;
}

std::optional<double> turnoverRecord(std::span<const std::uint8_t, kTurnoverRecordSize> record) {
    std::string text(record.begin(), record.begin() + 10);
    text.push_back('.');
    text.append(record.begin() + 10, record.begin() + 12);
    // The device's zero byte ends the amount wherever it is; the point inserted above
    // only counts when all ten whole-part characters came before it.
    const auto zero = std::find(record.begin(), record.begin() + 12, std::uint8_t{0});
    const auto kept = static_cast<std::size_t>(zero - record.begin());
    // A zero byte at index 4 keeps four characters and drops the point; one at index 11 keeps
    // twelve: ten whole-part characters, the point and one decimal. With no zero byte kept is 12
    // and all 13 characters stay.
    text.resize(kept < 10 ? kept : kept + 1);
    return readAmount(text);
}

std::optional<double> turnoverTotal(const tbuff& buffer) {
    double total = 0;
    for (std::size_t j = 0; j < kTurnoverRecords; ++j) {
        // The last record starts at 7 * 13 = 91 and its span runs to byte 103, so the buffer must
        // hold 104 bytes although the final one is not read.
        const auto amount = turnoverRecord(std::span<const std::uint8_t>(buffer)
                                               .subspan(j * kTurnoverRecordSize)
                                               .first<kTurnoverRecordSize>());
        if (!amount) {
            return std::nullopt;
        }
        total += *amount;
    }
    // Amounts with large exponents can add up past the largest double: no total either.
    if (!std::isfinite(total)) {
        return std::nullopt;
    }
    return total;
}

std::string formatAmount(double amount) {
    std::array<char, 400> digits{}; // enough for any double in fixed notation
    const auto [end, ec] = std::to_chars(digits.data(), digits.data() + digits.size(), amount,
                                         std::chars_format::fixed, 2);
    std::string out(digits.data(), ec == std::errc{} ? end : digits.data());
    // An amount that rounds to zero is zero, whatever its sign: floating point makes 0.30 -
    // 0.10 - 0.20 a tiny negative number.
    if (out.starts_with('-') && out.find_first_not_of("0.", 1) == std::string::npos) {
        // "-0.00" becomes "0.00", while "-0.01" keeps its sign because the search finds the 1.
        out.erase(0, 1);
    }
    return out;
}

// Rounding by way of the text guarantees the same cents as the printed amount: 0.30000000000000004
// is written "0.30" and read back as 0.3.
double roundedToCent(double amount) {
    const std::string text = formatAmount(amount);
    double rounded = 0;
    std::from_chars(text.data(), text.data() + text.size(), rounded);
    return rounded;
}

std::string formatTotal(double total) {
    std::string out = formatAmount(total);
    // The sizes are unsigned, so the subtraction is only valid for a shorter text: "1234.50" has 7
    // characters and gets 3 spaces. Longer amounts pass uncut.
    if (out.size() < kTotalWidth) {
        out.insert(0, kTotalWidth - out.size(), ' ');
    }
    return out;
}

std::optional<std::string> lastSentDoc(std::span<const std::uint8_t> dump) {
    static constexpr std::string_view kMarker = "Last Sent doc:";
    const std::string_view text(reinterpret_cast<const char*>(dump.data()), dump.size());
    // With no zero byte find gives npos and the whole dump is searched.
    const std::string_view searched = text.substr(0, text.find('\0'));
    const std::size_t at = searched.find(kMarker);
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    const std::size_t start = at + kMarker.size() + 1;
    // The marker was found but nothing follows its extra character, so the result is an empty
    // string, distinct from the missing marker's nullopt. The test also keeps substr from throwing
    // on a start past the end.
    if (start >= text.size()) {
        return std::string();
    }
    // Taken from text and not from searched, so a zero byte after the marker does not end the
    // number; only a CR or the end of the dump does.
    const std::string_view rest = text.substr(start);
    return std::string(rest.substr(0, rest.find('\r')));
}

bool addressMatches(std::uint8_t lead, const tbuff& buffer, std::uint16_t n,
                    std::u16string_view url) {
    // The first payload byte comes in lead, so n bytes need only n - 1 from the buffer, and n may
    // exceed its size by one. Passing this test keeps buffer[k - 1] in range below.
    if (n != url.size() || n > buffer.size() + 1) {
        return false;
    }
    for (std::size_t k = 0; k < n; ++k) {
        const std::uint8_t byte = k == 0 ? lead : buffer[k - 1];
        // A url character above 0xFF can equal no byte, so it simply makes the addresses differ.
        if (url[k] != byte) {
            return false;
        }
    }
    return true;
}

std::string latin1ToUtf8(std::string_view bytes) {
    std::string out;
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out.push_back(c);
        } else {
            // Codes 0x80..0xFF take two bytes in UTF-8, the top two bits in the first and the low
            // six in the second: 0xE9 becomes 0xC3 0xA9.
            out.push_back(static_cast<char>(0xC0 | (b >> 6)));
            out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
        }
    }
    return out;
}

std::u16string decodeCp1251(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out.push_back(b);
        } else if (b < 0xC0) {
            // The table starts at 0x80: byte 0x88 reads entry 8, U+20AC. The unused 0x98 comes out
            // as U+FFFD, the replacement character.
            out.push_back(kCp1251High[b - 0x80]);
        } else {
            // Byte 0xE0 gives 0x0410 + 0x20 = U+0430.
            out.push_back(static_cast<char16_t>(0x0410 + (b - 0xC0)));
        }
    }
    return out;
}

} // namespace fd
