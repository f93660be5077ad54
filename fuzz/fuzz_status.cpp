// The status query's parsers on arbitrary buffer contents: identity, device date, turnover
// records and total, and the shown total. Input: one fill byte for the positions past the
// contents, then the contents of buffer from position 0.
#include "core/error.h"
#include "core/status.h"
#include "parser_fuzzer.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using fdparse::check;

bool isDigit(std::uint8_t c) {
    return c >= '0' && c <= '9';
}

// A field is up to eight bytes of buffer from position at, cut at the first zero byte. The text
// decoded from it must keep one character per byte, as CP1251 is a single-byte code page.
void checkIdentityField(const std::string& field, const fd::tbuff& buffer, std::size_t at) {
    check(field.size() <= 8, "identity field longer than 8 bytes");
    check(std::memcmp(field.data(), buffer.data() + at, field.size()) == 0,
          "identity field not the buffer's bytes");
    // A full field makes the first test true, so the byte after it is not looked at; a shorter one
    // must have stopped at a zero.
    check(field.size() == 8 || buffer[at + field.size()] == 0,
          "identity field ends before 8 bytes without a zero byte");
    const std::u16string shown = fd::decodeCp1251(field);
    check(shown.size() == field.size(), "decoded text of another length");
    for (std::size_t i = 0; i < field.size(); ++i) {
        const auto b = static_cast<unsigned char>(field[i]);
        check(b == 0 ? shown[i] == 0 : shown[i] != 0, "decoded character zero for a non-zero byte");
        check(b >= 0x80 || shown[i] == b, "ASCII byte decoded to another character");
    }
}

/// The date as a calendar would have it: six digits, a real day of 2000..2099.
void checkDate(std::span<const std::uint8_t> reply) {
    // The size test comes first and && stops at the first false, so a reply shorter than eight
    // bytes is not indexed. Positions 2 and 5, the separators, may hold anything.
    bool valid = reply.size() >= 8;
    for (std::size_t at : {0, 1, 3, 4, 6, 7}) {
        valid = valid && isDigit(reply[at]);
    }
    std::chrono::year_month_day expected{};
    if (valid) {
        const auto two = [&](std::size_t at) {
            return static_cast<unsigned>((reply[at] - '0') * 10 + (reply[at + 1] - '0'));
        };
        // "15-03-24" gives two(0) = 15, two(3) = 3 and two(6) = 24, that is 15 March 2024.
        // Building the value does not validate it; 31-02-24 is caught by ok() below.
        expected = std::chrono::year(2000 + static_cast<int>(two(6))) / std::chrono::month(two(3)) /
                   std::chrono::day(two(0));
        valid = expected.ok();
    }
    // check() aborts and does not throw, so the handler below sees errors of fd::deviceDate and
    // not a failed check.
    try {
        const fd::Date d = fd::deviceDate(reply);
        check(valid, "a date that is no calendar day was taken");
        check(d.year == static_cast<int>(expected.year()) &&
                  d.month == static_cast<int>(static_cast<unsigned>(expected.month())) &&
                  d.day == static_cast<int>(static_cast<unsigned>(expected.day())),
              "date fields not the reply's digits");
    } catch (const fd::Error& e) {
        check(!valid, "a calendar day was refused");
        const std::string_view m = e.what();
        constexpr std::string_view kTail = "' is not a valid date";
        // The length is tested so that the opening quote and the quote that begins kTail are two
        // different characters.
        check(m.size() >= 1 + kTail.size() && m.front() == '\'' && m.ends_with(kTail),
              "date error not in its form");
        check(fdparse::isUtf8(m), "date error is no UTF-8");
    }
}

/// The record's text: ten whole-part characters, a point, two hundredths; a zero byte
/// ends it, so the point is there only when all ten came before it.
std::string recordText(std::span<const std::uint8_t, fd::kTurnoverRecordSize> r) {
    std::string text;
    for (std::size_t i = 0; i < 12; ++i) {
        // The point goes in before the zero test, so a record whose position 10 is zero still ends
        // in a point. "000000123405" becomes "0000001234.05".
        if (i == 10) {
            text.push_back('.');
        }
        if (r[i] == 0) {
            break;
        }
        text.push_back(static_cast<char>(r[i]));
    }
    return text;
}

/// Checks the record against the C library's reader wherever the text holds only the
/// characters of a plain decimal amount.
void checkRecord(std::span<const std::uint8_t, fd::kTurnoverRecordSize> r,
                 std::optional<double> value) {
    const std::string text = recordText(r);
    // strtod also reads words such as "inf" and "nan" and hexadecimal numbers; this character set
    // keeps them out of the comparison.
    const bool plain = text.find_first_not_of(" +-.0123456789eE") == std::string::npos;
    if (value) {
        check(std::isfinite(*value), "record read as no finite number");
    }
    if (!plain) {
        check(!value, "record with other characters taken as an amount");
        return;
    }
    // strtod sets errno on a range error but does not clear it on success, so an old value would
    // be taken for this record's.
    errno = 0;
    char* end = nullptr;
    const double c = std::strtod(text.c_str(), &end);
    const bool range = errno == ERANGE;
    const bool converted = end != text.c_str();
    // strtod skips leading spaces itself but stops at trailing ones, which the record may have as
    // well.
    while (*end == ' ') {
        ++end;
    }
    const bool whole = converted && *end == '\0';
    if (range) {
        return; // too large or too small: refused or not, nothing to compare
    }
    check(whole == value.has_value(), "record accepted other than the C reader does");
    check(!value || *value == c, "record read to another value than the C reader's");
}

// The form is a number with two decimals, right-aligned in ten places: 1234.05 has seven
// characters and gets three spaces in front. A longer number stands without padding.
void checkShownTotal(double total) {
    const std::string shown = fd::formatTotal(total);
    check(shown.size() >= 10, "total shown in fewer than 10 characters");
    const std::size_t start = shown.find_first_not_of(' ');
    check(start != std::string::npos, "total shown blank");
    check(start == 0 || shown.size() == 10, "total padded beyond 10 characters");
    const std::string_view number = std::string_view(shown).substr(start);
    const std::size_t point = number.find('.');
    check(point != std::string_view::npos && point + 3 == number.size(),
          "total not shown with two decimals");
    // The whole part, without a minus sign: for "-12.50" the point is at 3, and the two characters
    // from position 1 are taken.
    const std::string_view whole =
        number.substr(number.front() == '-' ? 1 : 0, point - (number.front() == '-' ? 1 : 0));
    check(!whole.empty() && whole.find_first_not_of("0123456789") == std::string_view::npos &&
              isDigit(static_cast<std::uint8_t>(number[point + 1])) &&
              isDigit(static_cast<std::uint8_t>(number[point + 2])),
          "total shown with other characters than digits, a sign and a full stop");
    double back = 0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), back);
    check(ec == std::errc{} && end == number.data() + number.size(), "shown total does not parse");
    // Rounding to hundredths moves the value by up to 0.005. The relative term allows for the
    // precision of a double, which outgrows that share for very large totals.
    check(std::abs(back - total) <= 0.005 + std::abs(total) * 1e-15,
          "shown total further than half a hundredth from the total");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::span<const std::uint8_t> input(data, size);
    // The first input byte fills the positions past the contents, so short inputs still give every
    // parser below a whole buffer.
    const auto buffer = fdparse::bufferOf(input.subspan(1), input[0]);

    const fd::Identity id = fd::identityFrom(*buffer);
    checkIdentityField(id.FUN, *buffer, 51);
    checkIdentityField(id.FiN, *buffer, 60);

    // As the window reads it, and on the bare input of whatever length.
    checkDate(std::span<const std::uint8_t>(*buffer).first(8));
    // Here the length is the input's own, so replies of fewer than eight bytes are tried too and
    // must be refused.
    checkDate(input.subspan(1));

    bool allRead = true;
    double sum = 0;
    for (std::size_t j = 0; j < fd::kTurnoverRecords; ++j) {
        const auto record = std::span<const std::uint8_t>(*buffer)
                                .subspan(j * fd::kTurnoverRecordSize)
                                .first<fd::kTurnoverRecordSize>();
        const auto value = fd::turnoverRecord(record);
        checkRecord(record, value);
        allRead = allRead && value.has_value();
        // An unread record counts as zero to keep the loop going; the sum is compared only when a
        // total is present, which needs all records read.
        sum += value.value_or(0);
    }
    const auto total = fd::turnoverTotal(*buffer);
    if (total) {
        check(std::isfinite(*total), "turnover total is no finite number");
        checkShownTotal(*total);
    }
    check(total.has_value() == (allRead && std::isfinite(sum)),
          "turnover total present other than when all records read to a finite sum");
    // Compared exactly, so the additions here must run in record order from zero: floating-point
    // sums can change with the order.
    check(!total || *total == sum, "turnover total not the sum of the records");

    // Any finite amount at all, from the input's first bytes.
    if (size >= 9) {
        // Nine bytes are needed: the fill byte and the eight of a double. memcpy is used because
        // data + 1 need not be aligned for a double.
        double any = 0;
        std::memcpy(&any, data + 1, sizeof any);
        if (std::isfinite(any)) {
            checkShownTotal(any);
        }
    }
    return 0;
}
