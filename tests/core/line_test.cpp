/*
 * Tests the exchange made of text lines, where a status line and a length line precede the
 * payload. The table plays scripted replies to one command and checks the result, the stored
 * payload and the link events. Other tests cover the bytes sent, the limits of the status line and
 * the payload, and the parser that turns the length line into a number.
 */
#include "exchange_fixture.h"

#include <string>

using namespace fdtest;
using fd::Send0D;
using K = Event::Kind;
using namespace std::chrono_literals;

namespace {

constexpr std::uint16_t kFail = fd::kLineFailed;

/// CR LF status CR LF CR LF lengthText CR LF payload, for length lines of any text.
Bytes reply(const std::string& status, const std::string& lengthText, const Bytes& payload) {
    // The payload is not measured against lengthText. A good reply carries one byte more than the
    // length says, since the first goes to state.lead and not into the buffer.
    return concat({devsim::bytesOf("\r\n" + status + "\r\n\r\n" + lengthText + "\r\n"), payload});
}

Bytes payloadOf(std::size_t n) {
    Bytes p(n);
    for (std::size_t i = 0; i < n; ++i) {
        p[i] = static_cast<std::uint8_t>('A' + i % 26);
    }
    return p;
}

struct LineCase {
    const char* name;
    std::vector<Chunk> reply;
    std::uint16_t result;
    // 0 leaves the payload unchecked, as for failures and empty replies.
    std::size_t stored; // payload bytes 1..stored expected at buffer[0..stored-1]
};

// 13 bytes go with a length of 12: 'A' is the lead, and 'B' onwards fills the buffer.
const Bytes p13 = payloadOf(13);

class Send0DTable : public ExchangeFixture, public ::testing::WithParamInterface<LineCase> {};

TEST_P(Send0DTable, ReplyToResult) {
    const LineCase& c = GetParam();
    replyWith(c.reply);
    EXPECT_EQ(Send0D(dev, u"fbdata", state.buffer), c.result);
    if (c.stored > 0) {
        EXPECT_EQ(state.lead, p13[0]);
        for (std::size_t i = 0; i < c.stored; ++i) {
            ASSERT_EQ(state.buffer[i], p13[i + 1]) << "position " << i;
        }
    }
    EXPECT_EQ(kinds(), (std::vector{K::Clear, K::Write, K::Abort})) << "aborts on every path";
}

// "$C" is 12 in hex. A length of 0, or an empty length line, ends the exchange with success and
// without even a lead byte. stallInPayload sends 12 of the 13 bytes needed, and 32001 is one above
// the buffer's size. In byteAtMaxGap the first piece is six bytes long, so the second goes on from
// position 6, 100 ms later.
INSTANTIATE_TEST_SUITE_P(
    Replies, Send0DTable,
    ::testing::Values(
        LineCase{"twelve", at(5ms, reply("OK", "12", p13)), 12, 12},
        LineCase{"dollarHex", at(5ms, reply("OK", "$C", p13)), 12, 12},
        LineCase{"okWithMore", at(5ms, reply("OK 0 ready", "12", p13)), 12, 12},
        LineCase{"firstByteAtWindowEnd", at(300ms, reply("OK", "12", p13)), 12, 12},
        LineCase{"firstByteLate", at(301ms, reply("OK", "12", p13)), kFail, 0},
        LineCase{"zeroReadsNoPayload", at(5ms, reply("OK", "0", {})), 0, 0},
        LineCase{"emptyLengthLine", at(5ms, reply("OK", "", {})), 0, 0},
        LineCase{"statusNotOk", at(5ms, reply("ER", "12", p13)), kFail, 0},
        LineCase{"lengthWithLetter", at(5ms, reply("OK", "12a", p13)), kFail, 0},
        LineCase{"negativeLength", at(5ms, reply("OK", "-12", p13)), kFail, 0},
        LineCase{"lengthAboveBuffer", at(5ms, reply("OK", "32001", p13)), kFail, 0},
        LineCase{"lengthAllOnes", at(5ms, reply("OK", "65535", p13)), kFail, 0},
        LineCase{"noLeadCrLf", at(5ms, from(reply("OK", "12", p13), 2)), kFail, 0},
        LineCase{"noSeparator", at(5ms, devsim::bytesOf("\r\nOK\r\n12\r\n")), kFail, 0},
        LineCase{"statusCrWithoutLf", at(5ms, devsim::bytesOf("\r\nOK\r\r\n\r\n12\r\n")), kFail, 0},
        LineCase{"stallInStatus", at(5ms, devsim::bytesOf("\r\nOK")), kFail, 0},
        LineCase{"stallInLength", at(5ms, devsim::bytesOf("\r\nOK\r\n\r\n12")), kFail, 0},
        LineCase{"stallInPayload", at(5ms, reply("OK", "12", payloadOf(12))), kFail, 0},
        // One byte may come as late as the gap; the whole reply still has to keep its
        // deadline (deadline_test.cpp).
        LineCase{"byteAtMaxGap",
                 {Chunk{5ms, devsim::bytesOf("\r\nOK\r\n")},
                  Chunk{105ms, from(reply("OK", "12", p13), 6)}},
                 12,
                 12},
        LineCase{"gapTooLong", {Chunk{5ms, reply("OK", "12", p13), 101ms}}, kFail, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExchangeFixture, Send0DSendsTheCommandBetweenLineEnds) {
    // U+0130 goes out as its low byte, 0x30, which is the final '0' of the expected bytes.
    Send0D(dev, std::u16string(u"GET par 1nraurl") + char16_t(0x0130), state.buffer);
    EXPECT_EQ(fake->writes().at(0), devsim::bytesOf("\r\nGET par 1nraurl0\r\n"));
}

// The status is judged on the first two places of the buffer, and an empty status line writes
// neither. What was there before decides: "OK" passes and "OX" fails.
TEST_F(ExchangeFixture, Send0DJudgesAShortStatusLineOnWhatBufferHeld) {
    replyWith(at(5ms, reply("", "0", {})));
    state.buffer[0] = 'O';
    state.buffer[1] = 'K';
    EXPECT_EQ(Send0D(dev, u"x", state.buffer), 0);
    state.buffer[1] = 'X';
    EXPECT_EQ(Send0D(dev, u"x", state.buffer), kFail);
}

// "OK" and 253 dots make 255 characters, which fit; one dot more is refused, and buffer[255] stays
// as it was.
TEST_F(ExchangeFixture, Send0DStatusLineFitsIn255Places) {
    replyWith(at(5ms, reply("OK" + std::string(253, '.'), "0", {})));
    EXPECT_EQ(Send0D(dev, u"x", state.buffer), 0);
    replyWith(at(5ms, reply("OK" + std::string(254, '.'), "0", {})));
    EXPECT_EQ(Send0D(dev, u"x", state.buffer), kFail);
    EXPECT_EQ(state.buffer[255], 0) << "nothing stored past the 255 places";
}

TEST_F(ExchangeFixture, Send0DTakesAPayloadAsLargeAsBuffer) {
    // One byte above the buffer's size, as the lead byte takes no place in it; the last byte then
    // lands in the last place.
    const Bytes big = payloadOf(fd::kBufferSize + 1);
    replyWith(at(5ms, reply("OK", std::to_string(fd::kBufferSize), big)));
    EXPECT_EQ(Send0D(dev, u"x", state.buffer), fd::kBufferSize);
    EXPECT_EQ(state.buffer[fd::kBufferSize - 1], big.back());
}

TEST(ParseLengthLine, ReadsLikeAGeneralIntegerReader) {
    using std::nullopt;
    struct Case {
        std::string text;
        std::optional<long long> value;
    };
    // Spaces may lead but not trail, and a line of spaces alone is no number, though an empty one
    // is 0. The marks $, x and 0x introduce hex, also after a minus sign. A zero character ends
    // the text; the explicit length 5 keeps it and the letters after it in the string. Negative
    // values are parsed here and refused by Send0D.
    const Case cases[] = {
        {"", 0},           {"0", 0},
        {"12", 12},        {"  12", 12},
        {"+12", 12},       {"-12", -12},
        {"$10", 16},       {"x10", 16},
        {"X1f", 31},       {"0x10", 16},
        {"0X7D00", 32000}, {"007", 7},
        {"-$10", -16},     {std::string("12\0zz", 5), 12},
        {"12a", nullopt},  {"a", nullopt},
        {"$", nullopt},    {"0x", nullopt},
        {" ", nullopt},    {"-", nullopt},
        {"1 2", nullopt},  {"12 ", nullopt},
        {"$G", nullopt},   {"1.5", nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fd::parseLengthLine(c.text), c.value) << '"' << c.text << '"';
    }
    // Forty nines exceed a long long. Wrapped round, they could come out as a length that fits the
    // buffer; a saturated value stays above its size of 32000.
    EXPECT_GT(*fd::parseLengthLine(std::string(40, '9')), 32000) << "saturates, never wraps";
}

} // namespace
