// Each exchange's overall deadline: a device that dribbles its reply, a byte every 90 ms
// (within the gap one byte may take), is given up once the reply could have been on the
// line at 115200 baud, after the reply window and a margin; a reply at line speed is taken.
#include "core/byte_reader.h"
#include "exchange_fixture.h"

#include <string>

using namespace fdtest;
using namespace std::chrono_literals;

namespace {

Bytes filler(std::size_t count) {
    return Bytes(count, 'q');
}

/// The reply's bytes from delay on, one every gap.
std::vector<Chunk> dribbled(const Bytes& reply, milliseconds delay, milliseconds gap) {
    return {Chunk{delay, reply, gap}};
}

/// The reply's bytes from delay on as fast as the line takes them, in the pieces a USB
/// adapter hands on.
std::vector<Chunk> atLineSpeed(const Bytes& reply, milliseconds delay) {
    constexpr std::size_t kPiece = 1152; // 100 ms on the line
    std::vector<Chunk> chunks;
    for (std::size_t from = 0; from < reply.size(); from += kPiece) {
        const auto end =
            reply.begin() + static_cast<std::ptrdiff_t>(std::min(reply.size(), from + kPiece));
        chunks.push_back(Chunk{delay + fd::lineTime(from),
                               Bytes(reply.begin() + static_cast<std::ptrdiff_t>(from), end)});
    }
    return chunks;
}

Bytes lineReply(std::size_t n) {
    return devsim::lineReply("OK", filler(n + 1));
}

Bytes escapeReply(std::size_t n) {
    return devsim::escapeReply('0', filler(n));
}

Bytes framedReply(std::size_t n) {
    return devsim::framedReply(0x21, 0x5A, filler(n));
}

enum class Form { Framed, Line, Escape };

struct DeadlineCase {
    const char* name;
    Form form;
    Bytes reply;
    bool dribbles; // a byte every 90 ms, else at line speed
};

class ExchangeDeadline : public ExchangeFixture,
                         public ::testing::WithParamInterface<DeadlineCase> {};

TEST_P(ExchangeDeadline, ADribblingReplyEndsByItsDeadlineAndOneAtLineSpeedIsTaken) {
    const DeadlineCase& c = GetParam();
    // What the reply may take after the write: the first byte's window, its bytes on the line
    // and the margin.
    milliseconds window{};
    switch (c.form) {
    case Form::Framed:
        window = 200ms;
        break;
    case Form::Line:
        window = 300ms;
        break;
    case Form::Escape:
        window = 1400ms;
        break;
    }
    const milliseconds delay = window - 10ms;
    replyWith(c.dribbles ? dribbled(c.reply, delay, 90ms) : atLineSpeed(c.reply, delay));
    bool read = false;
    switch (c.form) {
    case Form::Framed:
        read = fd::SendCMD(dev, fd::readFU, state.buffer) != 0;
        break;
    case Form::Line:
        read = fd::Send0D(dev, u"fbdata", state.buffer) != fd::kLineFailed;
        break;
    case Form::Escape:
        read = fd::SendCmd1b(dev, u"ping", state.buffer) != fd::kEscapeFailed;
        break;
    }
    // Until the reply says its length, it may be as long as the longest header: a line
    // reply's two lines of 255 characters with their line ends.
    const std::size_t header = c.form == Form::Line ? 2 + 257 + 2 + 257 : 0;
    const milliseconds took = clock.now() - lastWriteAt();
    EXPECT_EQ(read, !c.dribbles);
    EXPECT_LE(took, window + fd::lineTime(std::max(c.reply.size(), header)) + fd::kReplyMargin)
        << took.count() << " ms";
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ExchangeDeadline,
    ::testing::Values(
        DeadlineCase{"FramedLongestDribbled", Form::Framed, framedReply(212), true},
        DeadlineCase{"FramedLongestAtLineSpeed", Form::Framed, framedReply(212), false},
        DeadlineCase{"LineLargestDribbled", Form::Line, lineReply(fd::kBufferSize), true},
        DeadlineCase{"LineLargestAtLineSpeed", Form::Line, lineReply(fd::kBufferSize), false},
        DeadlineCase{"LineStatusLineDribbled", Form::Line,
                     devsim::bytesOf("\r\nOK" + std::string(253, '.') + "\r\n\r\n0\r\n"), true},
        DeadlineCase{"EscapeLargestDribbled", Form::Escape, escapeReply(fd::kBufferSize), true},
        DeadlineCase{"EscapeLargestAtLineSpeed", Form::Escape, escapeReply(fd::kBufferSize),
                     false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LineTime, TenBitsAByteAt115200Baud) {
    EXPECT_EQ(fd::lineTime(0), 0ms);
    EXPECT_EQ(fd::lineTime(1), 1ms) << "rounded up";
    EXPECT_EQ(fd::lineTime(11520), 1000ms);
    EXPECT_EQ(fd::lineTime(11521), 1001ms);
    EXPECT_EQ(fd::lineTime(32016), 2780ms);
}

} // namespace
