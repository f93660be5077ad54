#include "core/crc16.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <string_view>

namespace {

struct Crc16Case {
    const char* name;
    std::u16string_view text;
    std::uint16_t crc;
};

// Names the case in test listings and failure messages.
void PrintTo(const Crc16Case& c, std::ostream* os) {
    *os << c.name;
}

class Crc16Test : public ::testing::TestWithParam<Crc16Case> {};

TEST_P(Crc16Test, MatchesKnownValue) {
    EXPECT_EQ(crc16(GetParam().text), GetParam().crc);
}

// Only the low byte of each code counts: U+0141 gives the CRC of "A", and the Cyrillic
// letters U+0431..U+0439 give that of the digits 1..9.
INSTANTIATE_TEST_SUITE_P(
    Texts, Crc16Test,
    ::testing::Values(Crc16Case{"Empty", u"", 0x0000},
                      Crc16Case{"CheckValue", u"123456789", 0xFEE8},
                      Crc16Case{"Abc", u"abc", 0xCADB}, Crc16Case{"LetterA", u"A", 0x0186},
                      Crc16Case{"CodeAbove0xFF", u"\u0141", 0x0186},
                      Crc16Case{"HighBytesThroughout",
                                u"\u0431\u0432\u0433\u0434\u0435\u0436\u0437\u0438\u0439", 0xFEE8},
                      Crc16Case{"PingRequestNumber0", u"0S0004ping", 0x6FD7}),
    [](const ::testing::TestParamInfo<Crc16Case>& info) { return std::string(info.param.name); });

} // namespace
