/*
 * Checks how received bytes become values: first the digit decoder alone, then a ByteReader on a
 * scripted link. The fixture arms a reply and sends one request, which starts that reply. Each
 * test then takes bytes from the front of the stream, where a byte once taken is gone and a
 * missing one makes the call fail.
 */
#include "core/byte_reader.h"
#include "exchange_fixture.h"

#include <optional>
#include <string>

using namespace fdtest;
using namespace std::chrono_literals;

namespace {

TEST(HexDigitValue, DigitsAndLettersAtTheirEdges) {
    using fd::HexLetters;
    struct Case {
        char c;
        std::optional<int> upperOnly;
        std::optional<int> eitherCase;
    };
    // The neighbours of each digit range in ASCII are the risky inputs: '/' and ':' enclose 0..9,
    // '@' and 'G' enclose A..F, and '`' and 'g' enclose a..f.
    const Case cases[] = {
        {'/', {}, {}}, {'0', 0, 0},   {'9', 9, 9},    {':', {}, {}}, {'@', {}, {}},
        {'A', 10, 10}, {'F', 15, 15}, {'G', {}, {}},  {'`', {}, {}}, {'a', {}, 10},
        {'f', {}, 15}, {'g', {}, {}}, {'\0', {}, {}},
    };
    for (const Case& c : cases) {
        const auto byte = static_cast<std::uint8_t>(c.c);
        EXPECT_EQ(fd::hexDigitValue(byte, HexLetters::UpperOnly), c.upperOnly) << c.c;
        EXPECT_EQ(fd::hexDigitValue(byte, HexLetters::EitherCase), c.eitherCase) << c.c;
    }
    EXPECT_EQ(fd::hexDigitValue(0xC1, HexLetters::EitherCase), std::nullopt)
        << "A with its top bit set is no digit";
}

/// A reader over the scripted link after one request, whose reply is `reply`.
struct ReaderFixture : ExchangeFixture {
    // The reply must be scripted before the write, because the write sets it off and the delays in
    // `reply` count from there.
    fd::ByteReader start(std::vector<Chunk> reply) {
        replyWith(std::move(reply));
        link.WriteStr(u"?");
        return fd::ByteReader(link, clock, 200ms, 8);
    }
};

struct HexCase {
    const char* name;
    std::string wire;
    std::size_t digits;
    // nullopt where the field must be refused, be it for a bad character or for too few of them.
    std::optional<std::uint32_t> value;
};

class ByteReaderHex : public ReaderFixture, public ::testing::WithParamInterface<HexCase> {};

TEST_P(ByteReaderHex, ReadsUpperCaseDigits) {
    const HexCase& c = GetParam();
    auto in = start(at(5ms, devsim::bytesOf(c.wire)));
    EXPECT_EQ(in.hex(c.digits), c.value);
}

INSTANTIATE_TEST_SUITE_P(Fields, ByteReaderHex,
                         ::testing::Values(HexCase{"largestBufferLength", "7D00", 4, 0x7D00},
                                           HexCase{"zero", "0000", 4, 0},
                                           HexCase{"allOnes", "FFFF", 4, 0xFFFF},
                                           HexCase{"eightDigits", "FFFFFFFF", 8, 0xFFFFFFFF},
                                           HexCase{"onlyAsManyAsAsked", "12FF", 2, 0x12},
                                           HexCase{"lowerCase", "00a0", 4, std::nullopt},
                                           HexCase{"colon", "00:0", 4, std::nullopt},
                                           HexCase{"at", "00@0", 4, std::nullopt},
                                           HexCase{"pastF", "00G0", 4, std::nullopt},
                                           HexCase{"stalls", "007", 4, std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReaderFixture, ReadStopsAtTheFirstMissingByteKeepingThoseThatCame) {
    auto in = start(at(5ms, Bytes{1, 2, 3}));
    std::array<std::uint8_t, 5> dest{};
    // A filler other than zero shows which places were never written.
    dest.fill(0xEE);
    EXPECT_FALSE(in.read(dest));
    EXPECT_EQ(dest, (std::array<std::uint8_t, 5>{1, 2, 3, 0xEE, 0xEE}));
    EXPECT_EQ(clock.now(), 5ms + fd::ByteReader::kByteGap) << "one gap waited, then it ends";
}

// Five bytes serve four calls: skip takes the three 9s, the failed expect takes 0x42, the next
// takes 0x43, and the last skip finds nothing left.
TEST_F(ReaderFixture, SkipAndExpectEachTakeTheirBytes) {
    auto in = start(at(5ms, Bytes{9, 9, 9, 0x42, 0x43}));
    EXPECT_TRUE(in.skip(3));
    EXPECT_FALSE(in.expect(0x41)) << "0x42 is not 0x41";
    EXPECT_TRUE(in.expect(0x43)) << "a mismatch still takes its byte";
    EXPECT_FALSE(in.skip(1));
}

} // namespace
