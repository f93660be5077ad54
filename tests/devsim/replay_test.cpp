// Reading a trace back for the simulator's replay: which reply goes with which request.
#include "core/exchanges.h"
#include "core/trace.h"
#include "devsim/replay.h"

#include <gtest/gtest.h>
#include <sstream>
#include <variant>

namespace {

using namespace std::chrono_literals;
using devsim::Bytes;

Bytes low(std::u16string_view text) {
    Bytes out;
    for (char16_t c : text) {
        out.push_back(static_cast<std::uint8_t>(c & 0xFF));
    }
    return out;
}

devsim::Request parse(const Bytes& bytes) {
    devsim::RequestParser parser;
    const auto scanned = parser.feed(bytes);
    EXPECT_EQ(scanned.size(), 1u);
    return std::get<devsim::Request>(scanned.at(0));
}

/// A trace, as the program writes it, of the exchanges given as request, reply and the
/// reply's delay.
struct TraceText {
    std::string text;
    std::chrono::milliseconds now{0};
    fd::TraceWriter writer{[this](std::string_view t) { text += t; }, [this] { return now; },
                           "test", fd::SecretText(u"code-1234")};

    TraceText() { writer.opened("ttyS0"); }

    void exchange(const char* kind, std::string_view name, const Bytes& request, const Bytes& reply,
                  std::chrono::milliseconds delay) {
        writer.begin(kind, name);
        writer.sent(request);
        now += delay;
        writer.received(reply);
        writer.end(static_cast<long>(reply.size()));
        now += 10ms;
    }
};

TEST(Replay, EachCommandGetsItsRecordedRepliesInOrderWhateverItsSequence) {
    TraceText t;
    std::uint8_t number = 0;
    const Bytes first = low(fd::makestring(fd::readFU, number));
    const Bytes date = low(fd::makestring(fd::readDT, number));
    const Bytes second = low(fd::makestring(fd::readFU, number));
    t.exchange("SendCMD", "readFU", first, {'A'}, 7ms);
    t.exchange("SendCMD", "readDT", date, {'D'}, 3ms);
    t.exchange("SendCMD", "readFU", second, {'B'}, 40ms);
    t.exchange("Send0D", "fbdata", low(u"\r\nfbdata\r\n"), {}, 0ms); // no reply came

    std::istringstream in(t.text);
    devsim::Replay replay(in);
    EXPECT_EQ(replay.left(), 4u);

    // The sequence numbers differ from the recorded ones; the command decides.
    std::uint8_t later = 100;
    const auto a = replay.answer(parse(low(fd::makestring(fd::readFU, later))));
    const auto b = replay.answer(parse(low(fd::makestring(fd::readFU, later))));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->bytes, Bytes{'A'});
    EXPECT_EQ(a->delay, 7ms);
    EXPECT_EQ(b->bytes, Bytes{'B'});
    EXPECT_EQ(b->delay, 40ms);
    EXPECT_FALSE(replay.answer(parse(first))) << "none left for readFU";

    const auto silent = replay.answer(parse(low(u"\r\nfbdata\r\n")));
    ASSERT_TRUE(silent);
    EXPECT_TRUE(silent->bytes.empty()) << "a reply that never came stays silent";
    EXPECT_EQ(replay.left(), 1u) << "the date reply is still there";
}

TEST(Replay, TheMaskedExchangeIsLeftOut) {
    TraceText t;
    t.exchange("Send0D", "code-1234", low(u"\r\ncode-1234\r\n"), {'O', 'K'}, 5ms);
    std::istringstream in(t.text);
    devsim::Replay replay(in);
    EXPECT_EQ(replay.left(), 0u);
    EXPECT_FALSE(replay.answer(parse(low(u"\r\ncode-1234\r\n"))));
}

TEST(Replay, ATextThatIsNoTraceIsRefused) {
    std::istringstream in("MS HEX\n12 01 25 21\n");
    EXPECT_THROW(devsim::Replay{in}, devsim::UsageError);
}

} // namespace
