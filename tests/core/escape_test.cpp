/*
 * Tests the exchange whose frames open with two ESC characters, from building the request to
 * storing the reply. A table sends "ping" against many scripted replies and compares the result,
 * the buffer, Number and the logged link events. Further tests fix the pauses on virtual time and
 * the largest data the buffer takes.
 */
#include "exchange_fixture.h"

using namespace fdtest;
using fd::SendCmd1b;
using K = Event::Kind;
using namespace std::chrono_literals;

namespace {

// A reply without data gives 0, so failure needs a value of its own.
constexpr std::uint16_t kFail = fd::kEscapeFailed;

/// ESC ESC seq "S" then the given length field, data and check characters, unchecked.
Bytes rawReply(const std::string& length, const Bytes& data, const std::string& check = "0000") {
    // Nothing here makes the length agree with the data, so a case can announce 16 bytes and send
    // five.
    return concat(
        {Bytes{0x1B, 0x1B, '0', 'S'}, devsim::bytesOf(length), data, devsim::bytesOf(check)});
}

TEST(EscapeFrame, SequenceTypeLengthCommandAndCrc) {
    // The frame is ESC ESC, sequence, 'S', four hex digits of length, the command and its CRC. The
    // CRC covers "0S0004ping", without the ESCs. The literal is split because \x1B would otherwise
    // take the following 0 as a further hex digit.
    EXPECT_EQ(fd::escapeFrame(u"ping", 0), u"\x1B\x1B"
                                           u"0S0004ping6FD7");
    // 0x30 + 208 is 256, which no longer fits a byte: the frame text keeps 0x100, and the link
    // sends 0x00.
    const auto frame = fd::escapeFrame(u"ping", 208);
    EXPECT_EQ(frame[2], char16_t(0x100)) << "sequence character 0x30 + Number";
}

TEST_F(ExchangeFixture, SendCmd1bSendsTheSequenceCharacterAsItsLowByte) {
    state.Number = 208;
    SendCmd1b(dev, u"ping", state.buffer);
    EXPECT_EQ(fake->writes().at(0).at(2), 0x00);
}

struct EscapeCase {
    const char* name;
    std::vector<Chunk> reply;
    std::uint16_t result;
    std::string stored;
    // Number moves on once ESC ESC and a sequence character have come, even if the exchange fails
    // later; a silent or misbegun reply leaves it at 0.
    std::uint8_t numberAfter; // Number starts at 0
};

class SendCmd1bTable : public ExchangeFixture, public ::testing::WithParamInterface<EscapeCase> {};

TEST_P(SendCmd1bTable, ReplyToResultBufferAndNumber) {
    const EscapeCase& c = GetParam();
    // Filled with 0xEE so that the zero found after the data must come from the exchange itself.
    state.buffer.fill(0xEE);
    replyWith(c.reply);
    EXPECT_EQ(SendCmd1b(dev, u"ping", state.buffer), c.result);
    EXPECT_EQ(std::string(state.buffer.begin(), state.buffer.begin() + c.stored.size()), c.stored);
    EXPECT_EQ(state.buffer[c.stored.size()], 0) << "zero-filled before the exchange";
    EXPECT_EQ(state.Number, c.numberAfter);
    if (c.result == kFail) {
        EXPECT_EQ(kinds(), (std::vector{K::Clear, K::Sleep, K::Write})) << "no abort, no pause";
    } else {
        EXPECT_EQ(kinds(), (std::vector{K::Clear, K::Sleep, K::Write, K::Abort, K::Sleep}));
    }
}

const Bytes pong = devsim::escapeReply('0', devsim::bytesOf("pong"));

// The check characters have to arrive but are not compared: "ZZZZ" passes, while a zero length
// without them fails. "7D01" is 32001, one more than the buffer holds. In stallInData five of 16
// bytes come, and they stay in the buffer although the call fails.
INSTANTIATE_TEST_SUITE_P(
    Replies, SendCmd1bTable,
    ::testing::Values(
        EscapeCase{"whole", at(20ms, pong), 4, "pong", 1},
        EscapeCase{"firstByteAtWindowEnd", at(1400ms, pong), 4, "pong", 1},
        EscapeCase{"firstByteLate", at(1401ms, pong), kFail, "", 0},
        EscapeCase{"silent", {}, kFail, "", 0},
        EscapeCase{"bytesAtMaxGap", {Chunk{20ms, pong, 100ms}}, 4, "pong", 1},
        EscapeCase{"gapTooLong", {Chunk{20ms, pong, 101ms}}, kFail, "", 0},
        EscapeCase{"lengthZeroReadsCheck", at(5ms, rawReply("0000", {})), 0, "", 1},
        EscapeCase{"lengthZeroWithoutCheck", at(5ms, rawReply("0000", {}, "")), kFail, "", 1},
        EscapeCase{"wrongCheckAccepted", at(5ms, rawReply("0002", devsim::bytesOf("ok"), "ZZZZ")),
                   2, "ok", 1},
        EscapeCase{"lowerCaseLength", at(5ms, rawReply("00a0", {})), kFail, "", 1},
        EscapeCase{"colonInLength", at(5ms, rawReply("00:0", {})), kFail, "", 1},
        EscapeCase{"lengthAllOnes", at(5ms, rawReply("FFFF", {})), kFail, "", 1},
        EscapeCase{"lengthAboveBuffer", at(5ms, rawReply("7D01", {})), kFail, "", 1},
        EscapeCase{"stallInData", at(5ms, rawReply("0010", devsim::bytesOf("short"), "")), kFail,
                   "short", 1},
        EscapeCase{"notEsc", at(5ms, Bytes{'x', 0x1B, '0', 'S'}), kFail, "", 0},
        EscapeCase{"secondNotEsc", at(5ms, Bytes{0x1B, 'x', '0', 'S'}), kFail, "", 0},
        EscapeCase{"stopsAfterSequence", at(5ms, Bytes{0x1B, 0x1B, '0'}), kFail, "", 1},
        EscapeCase{"typeNotS", at(5ms, Bytes{0x1B, 0x1B, '0', 'R', '0', '0', '0', '0'}), kFail, "",
                   1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExchangeFixture, SendCmd1bPausesBeforeTheWriteAndAfterTheAbort) {
    replyWith(at(20ms, pong));
    SendCmd1b(dev, u"ping", state.buffer);
    // The entries are read by index below, so a wrong count has to end the test here.
    ASSERT_EQ(clock.events.size(), 5u);
    EXPECT_EQ(clock.events[1].length, 300ms);
    EXPECT_EQ(clock.events[2].at, 300ms) << "write after the pause";
    EXPECT_EQ(clock.events[3].at, 320ms) << "abort as soon as the frame is complete";
    EXPECT_EQ(clock.events[4].length, 100ms);
    // 300 ms pause, 20 ms until the reply and 100 ms after the abort.
    EXPECT_EQ(clock.now(), 420ms);
}

TEST_F(ExchangeFixture, SendCmd1bTakesDataAsLargeAsBuffer) {
    Bytes big(fd::kBufferSize, 'q');
    // A last byte unlike the rest proves that the final place of the buffer was filled from the
    // end of the data.
    big.back() = 'z';
    replyWith(at(5ms, rawReply("7D00", big)));
    EXPECT_EQ(SendCmd1b(dev, u"info SN", state.buffer), fd::kBufferSize);
    EXPECT_EQ(state.buffer.back(), 'z');
}

} // namespace
