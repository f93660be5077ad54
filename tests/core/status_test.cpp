// The parsers behind the window's value fields, on hand-made reply bytes.
#include "core/error.h"
#include "core/status.h"

#include <array>
#include <cstring>
#include <gtest/gtest.h>
#include <iconv.h>
#include <string>

using namespace std::string_literals;

namespace {

// Puts the given bytes at one position and fills the rest with a character that is not part of
// them, so that a parser reading at the wrong place gives a visibly wrong result. The bytes must
// fit between at and the end of the buffer.
fd::tbuff bufferWith(std::size_t at, const std::string& bytes, std::uint8_t fill = '#') {
    fd::tbuff b;
    b.fill(fill);
    std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    return b;
}

// Only a view: the string has to outlive the span. A temporary passed directly in a call lasts
// long enough for that call.
std::span<const std::uint8_t> bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The table starts at position 50 to cover the neighbours too: x is at 50, the first value at 51
// to 58, y at 59, the second at 60 to 67 and z at 68. An x or y in a result means an offset or a
// length is off by one.
TEST(Identity, EightBytesAt51And60EndedByAZero) {
    struct Case {
        const char* name;
        std::string at50; // from position 50 on
        std::string fun;
        std::string fin;
    };
    // The literals are split after an escape because a digit straight after it would be read as
    // part of it. The s suffix keeps the text beyond an embedded zero, which a plain C string
    // would lose.
    const Case cases[] = {
        {"full",
         "x"
         "DT123456"
         "y"
         "02123456"
         "z",
         "DT123456", "02123456"},
        {"zero ends",
         "x"
         "DT12\0"
         "456"
         "y"
         "0\0"
         "123456"s,
         "DT12", "0"},
        {"zero first",
         "x"
         "\0"
         "T123456"
         "y"
         "\0"
         "2123456"s,
         "", ""},
        {"high bytes kept raw",
         "x"
         "\xC4\xD2"
         "123456"
         "y"
         "02123456",
         "\xC4\xD2"
         "123456",
         "02123456"},
    };
    for (const Case& c : cases) {
        const auto id = fd::identityFrom(bufferWith(50, c.at50));
        EXPECT_EQ(id.FUN, c.fun) << c.name;
        EXPECT_EQ(id.FiN, c.fin) << c.name;
    }
}

TEST(DeviceDate, DayMonthYearWhateverTheSeparators) {
    struct Case {
        std::string text;
        fd::Date date;
    };
    // A two-digit year always falls in 2000 to 2099: 00 gives 2000 and 99 gives 2099. The 29th of
    // February is taken in 2000 and 2024, both leap years.
    const Case cases[] = {
        {"15-03-24", {2024, 3, 15}},
        {"15/03/24", {2024, 3, 15}},
        {"15.03.24", {2024, 3, 15}},
        {"01 01 00", {2000, 1, 1}},
        {"31-12-99", {2099, 12, 31}},
        {"29-02-24", {2024, 2, 29}},
        {"29-02-00", {2000, 2, 29}},
        {"31-01-24", {2024, 1, 31}},
        {"30-04-24", {2024, 4, 30}},
        // Only the first 8 bytes count: the time after them is not looked at.
        {"02-11-23 10:15:00", {2023, 11, 2}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fd::deviceDate(bytes(c.text)), c.date) << c.text;
    }
}

TEST(DeviceDate, NotARealDateRaisesWithTheTextShown) {
    struct Case {
        std::string text;
        std::string message;
    };
    // Signs, blanks and letters are refused even where a lenient number parser would take them, as
    // in -1 or a leading blank. The message shows the text only up to a zero byte, and a high byte
    // as Latin-1 turned into UTF-8: 0xE9 becomes 0xC3 0xA9.
    const Case cases[] = {
        {"29-02-23", "'29.02.23' is not a valid date"},
        {"31-04-24", "'31.04.24' is not a valid date"},
        {"00-01-24", "'00.01.24' is not a valid date"},
        {"12-13-24", "'12.13.24' is not a valid date"},
        {"12-00-24", "'12.00.24' is not a valid date"},
        {"1a-01-24", "'1a.01.24' is not a valid date"},
        {"-1-01-24", "'-1.01.24' is not a valid date"},
        {" 1-01-24", "' 1.01.24' is not a valid date"},
        {"15-03-2", "'15.03.2' is not a valid date"},
        {"15-0\0"
         "-24"s,
         "'15.0' is not a valid date"},
        {"\xE9"
         "5-03-24",
         "'\xC3\xA9"
         "5.03.24' is not a valid date"},
    };
    for (const Case& c : cases) {
        try {
            fd::deviceDate(bytes(c.text));
            ADD_FAILURE() << c.text << " was taken as a date";
        } catch (const fd::Error& e) {
            // message is a std::string, so this compares the texts and not two pointers.
            EXPECT_EQ(e.what(), c.message);
        }
    }
}

// Makes a 13-byte record: up to twelve characters, zeros if there are fewer, then a separator. The
// separator must not get into the amount.
std::array<std::uint8_t, 13> record(const std::string& twelve) {
    std::array<std::uint8_t, 13> r{};
    std::copy_n(twelve.begin(), std::min<std::size_t>(12, twelve.size()), r.begin());
    r[12] = ';';
    return r;
}

TEST(TurnoverRecord, TenWholeAndTwoHundredthsCharacters) {
    struct Case {
        std::string chars;
        double value;
    };
    // The point belongs between the tenth and the eleventh character: 000000123405 is read as
    // 0000001234.05. The same rule explains the odd rows: 0000000012E1 becomes 0000000012.E1,
    // which is 120, and in the row ending in 120 and a blank the last two characters are a 0 and
    // the blank, so the value is 12.0.
    const Case cases[] = {
        {"000000123405", 1234.05},
        {"000000000095", 0.95},
        {"000000000000", 0.0},
        {"      123450", 1234.50},
        {"-00000123405", -1234.05},
        {"+00000123405", 1234.05},
        {"   -00123405", -1234.05},
        {"999999999999", 9999999999.99},
        // A zero byte ends the amount: before the point, only the digits in front count.
        {"0000012\0"
         "3405"s,
         12.0},
        {"0000001234\0"
         "5"s,
         1234.0},
        {"00000012345\0"s, 1234.5},
        {"00000000120 ", 12.0},
        {"0000000012E1", 120.0},
    };
    for (const Case& c : cases) {
        const auto r = record(c.chars);
        const auto v = fd::turnoverRecord(r);
        ASSERT_TRUE(v.has_value()) << c.chars;
        EXPECT_DOUBLE_EQ(*v, c.value) << c.chars;
    }
}

// With the point put in after ten characters, 0000001234.5 has two points, 000000000-12 has a sign
// behind its digits and 00000000001E has an exponent without digits. A blank record is refused as
// well; it does not count as zero.
TEST(TurnoverRecord, NotANumberIsRefused) {
    for (const std::string& chars :
         {"0000012a3405"s, "00001234 405"s, "0000-0123405"s, "            "s,
          "\0"
          "00000000000"s,
          "0000001234.5"s, "000000000-12"s, "00000000001E"s, "0x0000001234"s, "--0000123405"s}) {
        EXPECT_FALSE(fd::turnoverRecord(record(chars)).has_value()) << chars;
    }
}

// Twelve characters and a comma give the 13 bytes from one record to the next, so each amount
// passed in must be exactly twelve characters long.
std::string records(std::initializer_list<std::string> twelves) {
    std::string out;
    for (const auto& t : twelves) {
        out += t + ",";
    }
    return out;
}

TEST(TurnoverTotal, SumOfEightRecordsOrNothingWhenOneIsBad) {
    const std::string zero = "000000000000";
    const auto good = bufferWith(
        0, records({"000000123405", "000000000095", zero, zero, zero, zero, zero, zero}));
    // Stops the test here if there is no total, since the next line dereferences it.
    ASSERT_TRUE(fd::turnoverTotal(good).has_value());
    EXPECT_DOUBLE_EQ(*fd::turnoverTotal(good), 1235.0);

    // The ninth record is not one of them.
    auto ninth = bufferWith(
        0, records({zero, zero, zero, zero, zero, zero, zero, "000000000100", "garbage!!!!!"}));
    // A missing total turns into -1, which fails the comparison and avoids reading an empty
    // optional.
    EXPECT_DOUBLE_EQ(fd::turnoverTotal(ninth).value_or(-1), 1.0);

    // The bad record is the eighth, so a loop that stopped one short would return a total here.
    const auto lastBad = bufferWith(
        0, records({"000000123405", zero, zero, zero, zero, zero, zero, "00000012x405"}));
    EXPECT_FALSE(fd::turnoverTotal(lastBad).has_value());
}

TEST(FormatTotal, TwoDecimalsFullStopRightAlignedInTen) {
    struct Case {
        double value;
        const char* shown;
    };
    // A value that rounds to zero loses its minus sign: -0.004 shows as 0.00, while -0.01 keeps
    // it. The sum 0.3 - 0.1 - 0.2 is a tiny negative double and falls under the same rule. Ten is
    // a minimum width, so the last total takes fourteen characters and is not cut.
    const Case cases[] = {
        {1234.5, "   1234.50"},        {1235.0, "   1235.00"},
        {0.0, "      0.00"},           {0.95, "      0.95"},
        {-0.0, "      0.00"},          {0.3 - 0.1 - 0.2, "      0.00"},
        {-0.004, "      0.00"},        {-0.01, "     -0.01"},
        {-1234.05, "  -1234.05"},      {1234567.891, "1234567.89"},
        {123456789.5, "123456789.50"}, {9999999999.99 * 8, "79999999999.92"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fd::formatTotal(c.value), c.shown) << c.value;
    }
}

TEST(LastSentDoc, RunAfterTheMarkerAndOneCharacter) {
    struct Case {
        const char* name;
        std::string dump;
        std::optional<std::string> doc;
    };
    // No marker gives nullopt, while a marker with nothing behind it gives an empty string. A zero
    // byte counts in one place only: it ends the search for the marker, but once the marker is
    // found the run goes on through zeros up to the CR or the end.
    const Case cases[] = {
        {"line of a dump", "\r\nState: ready\r\nLast Sent doc: 1234\r\nQueue: 0\r\n", "1234"},
        {"other character skipped", "Last Sent doc:#42\r", "42"},
        {"no CR: up to the end", "xx Last Sent doc: 987", "987"},
        {"first marker wins", "Last Sent doc: 1\rLast Sent doc: 2\r", "1"},
        {"ends right after the marker", "Last Sent doc:", ""},
        {"ends after the skipped character", "Last Sent doc: ", ""},
        {"empty run", "Last Sent doc: \r77", ""},
        {"no marker", "State: ready\r\n", std::nullopt},
        {"other case", "last sent doc: 1234\r", std::nullopt},
        {"marker after a zero byte", "State\0Last Sent doc: 1234\r"s, std::nullopt},
        {"zero after the marker",
         "Last Sent doc: 12\0"
         "34\r"s,
         "12\0"
         "34"s},
        {"empty dump", "", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fd::lastSentDoc(bytes(c.dump)), c.doc) << c.name;
    }
}

TEST(AddressMatches, AllOfTheAddressAndNothingElse) {
    const std::u16string url = u"http://10.0.0.5:8080/fdmon3/FDMonitorPort";
    // Narrowing each unit to a char loses nothing here, because the address is plain ASCII.
    const std::string ascii(url.begin(), url.end());
    struct Case {
        const char* name;
        std::string payload; // payload bytes 0..n-1
        bool match;
    };
    const Case cases[] = {
        {"equal", ascii, true},
        {"one character differs", "http://10.0.0.6:8080/fdmon3/FDMonitorPort", false},
        {"first character differs", "Http://10.0.0.5:8080/fdmon3/FDMonitorPort", false},
        {"proper beginning", "http://10.0.0.5:8080", false},
        {"one character short", ascii.substr(0, ascii.size() - 1), false},
        {"empty reply", "", false},
        {"longer", ascii + "/", false},
    };
    for (const Case& c : cases) {
        fd::tbuff buffer;
        buffer.fill('?');
        // The payload is handed over in two parts, its first byte as lead and the others from the
        // start of the buffer: http would be lead h and buffer ttp. The rest of the buffer stays
        // filled with question marks, so only the length passed in tells where the reply ends.
        const std::uint8_t lead = c.payload.empty() ? '?' : c.payload[0];
        if (c.payload.size() > 1) {
            std::copy(c.payload.begin() + 1, c.payload.end(), buffer.begin());
        }
        EXPECT_EQ(
            fd::addressMatches(lead, buffer, static_cast<std::uint16_t>(c.payload.size()), url),
            c.match)
            << c.name;
    }
    // An empty expected address is matched by an empty reply only.
    fd::tbuff buffer{};
    // Tells a length of 0 from a reply of one zero byte, which is what the next line passes.
    EXPECT_TRUE(fd::addressMatches(0, buffer, 0, u""));
    EXPECT_FALSE(fd::addressMatches(0, buffer, 1, u""));
    // A character that is no byte never matches, not even by its low byte.
    EXPECT_FALSE(fd::addressMatches('A', buffer, 1, u"\u0141"));
}

TEST(DecodeCp1251, EveryByteAsTheSystemConverterHasIt) {
    iconv_t cd = iconv_open("UTF-16LE", "CP1251");
    // iconv_open reports failure as -1 cast to its handle type and not as a null pointer.
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
    for (int b = 1; b < 256; ++b) {
        if (b == 0x98) {
            continue; // no character in the code page
        }
        // iconv moves the pointers and lowers the counts it is given, so they are set up again for
        // each byte.
        char in = static_cast<char>(b);
        char out[4] = {};
        char* inp = &in;
        char* outp = out;
        std::size_t inLeft = 1;
        std::size_t outLeft = sizeof out;
        ASSERT_NE(iconv(cd, &inp, &inLeft, &outp, &outLeft), static_cast<std::size_t>(-1)) << b;
        // UTF-16LE puts the low byte first: 0xC4 comes back as 0x14 0x04 and gives U+0414. Without
        // the casts to unsigned char, a byte from 0x80 up could be negative and spoil the upper
        // bits.
        const char16_t expected = static_cast<char16_t>(static_cast<unsigned char>(out[0]) |
                                                        static_cast<unsigned char>(out[1]) << 8);
        EXPECT_EQ(fd::decodeCp1251(std::string(1, in)), std::u16string(1, expected)) << b;
    }
    iconv_close(cd);
    EXPECT_EQ(fd::decodeCp1251("\xC4\xD2-12"), u"ДТ-12");
    EXPECT_EQ(fd::decodeCp1251("\x98"), u"\uFFFD");
}

} // namespace
