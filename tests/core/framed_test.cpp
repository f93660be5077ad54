/*
 * Tests the exchange framed by 0x01 and 0x03, in which a template is completed with a sequence and
 * a checksum before it is sent. The first tests look at the frame text alone. The table then plays
 * replies to readFU and checks result, buffer and link events, and the last tests run exchanges in
 * a row or on a closed link to see what carries over in Number, the buffer and the receive queue.
 */
#include "exchange_fixture.h"

using namespace fdtest;
using fd::SendCMD;
using K = Event::Kind;
using namespace std::chrono_literals;

namespace {

std::u16string u16(std::initializer_list<int> codes) {
    std::u16string s;
    for (int c : codes) {
        s.push_back(static_cast<char16_t>(c));
    }
    return s;
}

TEST(MakeString, CompletesSequenceAndChecksumOfACopy) {
    std::uint8_t number = 0;
    // The checksum adds everything after 0x01 up to and including 0x05: 0x25 + 0x21 + 0x5A + 0x31
    // + 0x05 = 0x00D6. Each hex digit is sent as 0x30 plus its value, so D goes out as 0x3D, not
    // as the letter.
    EXPECT_EQ(fd::makestring(fd::readFU, number),
              u16({0x01, 0x25, 0x21, 0x5A, 0x31, 0x05, 0x30, 0x30, 0x3D, 0x36, 0x03}));
    EXPECT_EQ(number, 1);
    EXPECT_EQ(fd::readFU[2], 0x01) << "the template stays a template";
    // Sum 0x24 + 0x22 + 0x3E + 0x05 = 0x0089.
    EXPECT_EQ(fd::makestring(fd::readDT, number),
              u16({0x01, 0x24, 0x22, 0x3E, 0x05, 0x30, 0x30, 0x38, 0x39, 0x03}));
}

// Number is counted up first and then combined with 0x20. 0x3F becomes 0x40 and gives 0x60; 0x1F
// becomes 0x20, where the bit is already set; 0xFF wraps to 0 and gives 0x20 again.
TEST(MakeString, SequenceIsNumberWithBit5Set) {
    struct Case {
        std::uint8_t before;
        std::uint8_t numberAfter;
        char16_t seq;
    };
    for (const Case& c : {Case{0x00, 0x01, 0x21}, Case{0x1E, 0x1F, 0x3F}, Case{0x1F, 0x20, 0x20},
                          Case{0x3F, 0x40, 0x60}, Case{0x7F, 0x80, 0xA0}, Case{0xFF, 0x00, 0x20}}) {
        std::uint8_t number = c.before;
        const auto frame = fd::makestring(fd::readvt, number);
        EXPECT_EQ(number, c.numberAfter) << int(c.before);
        EXPECT_EQ(frame[2], c.seq) << int(c.before);
    }
}

// The second character is the length plus 0x20, counted from itself through 0x05. Here 0x30 claims
// 16 characters in a template of six.
TEST(MakeString, RefusesATemplateTooShortForItsLength) {
    std::uint8_t number = 0;
    EXPECT_THROW(fd::makestring(u16({0x01, 0x30, 0x01, 0x5A, 0x05, 0x03}), number), fd::Error);
}

struct FramedCase {
    const char* name;
    std::vector<Chunk> reply;
    // The length the reply states, 11 more than its data: 70 bytes give 81. 0 means failure.
    std::uint8_t result;
    Bytes stored; // expected at buffer[0..]; empty: buffer untouched
};

// Letters that run on from `first` and start over after 26, so that data stored one place off
// shows up.
Bytes data(std::size_t n, std::uint8_t first = 'a') {
    Bytes d(n);
    for (std::size_t i = 0; i < n; ++i) {
        d[i] = static_cast<std::uint8_t>(first + i % 26);
    }
    return d;
}

// Replies to readFU (CMD 0x5A) sent with Number at 0, so SEQ 0x21.
Bytes identity(const Bytes& d) {
    return devsim::framedReply(0x21, 0x5A, d);
}

// Changes the length character only; the rest of the frame, its checksum included, stays as built.
Bytes withLen(Bytes frame, std::uint8_t len) {
    frame[1] = len;
    return frame;
}

Bytes cut(Bytes frame, std::size_t keep) {
    frame.resize(keep);
    return frame;
}

class SendCmdTable : public ExchangeFixture, public ::testing::WithParamInterface<FramedCase> {};

TEST_P(SendCmdTable, ReplyToResultAndBuffer) {
    const FramedCase& c = GetParam();
    // 0xEE is no letter of the test data, so any place still holding it was not written.
    state.buffer.fill(0xEE);
    replyWith(c.reply);
    EXPECT_EQ(SendCMD(dev, fd::readFU, state.buffer), c.result);
    for (std::size_t i = 0; i < c.stored.size(); ++i) {
        ASSERT_EQ(state.buffer[i], c.stored[i]) << "position " << i;
    }
    // This holds for failed replies too: in stopsInData part of the data arrives, yet buffer[0]
    // keeps its 0xEE. Data is stored only from a reply that is taken.
    EXPECT_EQ(state.buffer[c.stored.size()], 0xEE) << "past the data nothing is written";
    EXPECT_EQ(kinds(), (std::vector{K::Clear, K::Write, K::Abort}));
}

const Bytes d70 = data(70);

// The gap is measured between neighbouring bytes: 10 ms to 110 ms is just allowed, 10 ms to 111 ms
// is not. The smallest length is 11, sent as 0x2B, so 0x2A is refused. Keeping 70 + 16 bytes drops
// only the closing 0x03.
INSTANTIATE_TEST_SUITE_P(
    Replies, SendCmdTable,
    ::testing::Values(
        FramedCase{"whole", at(5ms, identity(d70)), 81, d70},
        FramedCase{"noData", at(5ms, identity({})), 11, {}},
        FramedCase{"firstByteAtWindowEnd", at(200ms, identity(d70)), 81, d70},
        FramedCase{"firstByteLate", at(201ms, identity(d70)), 0, {}},
        // One byte may come as late as the gap; the whole reply still has to
        // keep its deadline (deadline_test.cpp).
        FramedCase{"byteAtMaxGap",
                   {Chunk{10ms, cut(identity(d70), 30)}, Chunk{110ms, from(identity(d70), 30)}},
                   81,
                   d70},
        FramedCase{"byteGapTooLong",
                   {Chunk{10ms, cut(identity(d70), 30)}, Chunk{111ms, from(identity(d70), 30)}},
                   0,
                   {}},
        FramedCase{"silent", {}, 0, {}},
        FramedCase{"notSOH", at(5ms, Bytes{0x02, 0x2B, 0x21, 0x5A}), 0, {}},
        FramedCase{"sohAlone", at(5ms, Bytes{0x01}), 0, {}},
        FramedCase{"lenBelowMinimum", at(5ms, withLen(identity(d70), 0x2A)), 0, {}},
        FramedCase{"lenZero", at(5ms, withLen(identity(d70), 0x20)), 0, {}},
        FramedCase{"wrongCmd", at(5ms, devsim::framedReply(0x21, 0x5B, d70)), 0, {}},
        FramedCase{"stopsInData", at(5ms, cut(identity(d70), 40)), 0, {}},
        FramedCase{"stopsBeforeEtx", at(5ms, cut(identity(d70), 70 + 16)), 0, {}},
        FramedCase{"inTwoPieces",
                   {Chunk{5ms, cut(identity(d70), 30)}, Chunk{60ms, from(identity(d70), 30)}},
                   81,
                   d70}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExchangeFixture, SendCmdEndsWhenTheFrameIsComplete) {
    replyWith(at(7ms, identity(d70)));
    SendCMD(dev, fd::readFU, state.buffer);
    // No further gap is waited for after the last byte, and nothing pauses before the write.
    EXPECT_EQ(clock.now(), 7ms);
}

// No reply is scripted, and Number still counts both requests: here sending moves it, not the
// answer.
TEST_F(ExchangeFixture, SendCmdSendsConsecutiveSequences) {
    SendCMD(dev, fd::readDT, state.buffer);
    SendCMD(dev, fd::readDT, state.buffer);
    const auto w = fake->writes();
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0][2], 0x21);
    EXPECT_EQ(w[1][2], 0x22);
    EXPECT_EQ(state.Number, 2);
}

TEST_F(ExchangeFixture, SendCmdLeavesEarlierBytesPastItsData) {
    replyWith(at(5ms, identity(data(70, 'A'))));
    SendCMD(dev, fd::readFU, state.buffer);
    replyWith(at(5ms, identity(data(3, 'a'))));
    // 14 less 11 is the three bytes that are new. What follows them belongs to the earlier reply,
    // so a caller has to go by the result and not by the buffer's content.
    EXPECT_EQ(SendCMD(dev, fd::readFU, state.buffer), 14);
    EXPECT_EQ(state.buffer[2], 'c');
    EXPECT_EQ(state.buffer[3], 'D');
}

TEST_F(ExchangeFixture, SendCmdDiscardsWhatAnEarlierReplyLeftQueued) {
    // The two extra bytes look like the start of another frame. Were they not cleared before the
    // next write, the second reply would be read from the wrong place.
    replyWith(at(5ms, concat({identity(data(4)), Bytes{0x01, 0x2B}})));
    SendCMD(dev, fd::readFU, state.buffer);
    replyWith(at(5ms, identity(data(2, 'x'))));
    EXPECT_EQ(SendCMD(dev, fd::readFU, state.buffer), 13);
    EXPECT_EQ(state.buffer[0], 'x');
}

TEST_F(ExchangeFixture, SendCmdOnAClosedLinkCountsNoSequence) {
    link.Close();
    EXPECT_THROW(SendCMD(dev, fd::readFU, state.buffer), fd::Error);
    EXPECT_EQ(state.Number, 0) << "the frame is made only once the link took the clear";
}

TEST_F(ExchangeFixture, SendCmdOnAClosedLinkRaisesPortNotOpen) {
    link.Close();
    // EXPECT_THROW would check the type alone; the message is compared as well.
    try {
        SendCMD(dev, fd::readFU, state.buffer);
        FAIL() << "no error";
    } catch (const fd::Error& e) {
        EXPECT_STREQ(e.what(), "Port Not Open (Error: 9)");
    }
}

} // namespace
