// Reading a trace back for the simulator's replay: which reply goes with which request,
// and which texts are refused, with the line that is wrong.
#include "core/exchanges.h"
#include "core/trace.h"
#include "devsim/replay.h"

#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <variant>

namespace {

using namespace std::chrono_literals;
using devsim::Bytes;

// Keeps only the low byte of each character, so 0x0441 would come out as 0x41, and the length
// stays the same.
Bytes low(std::u16string_view text) {
    Bytes out;
    for (char16_t c : text) {
        out.push_back(static_cast<std::uint8_t>(c & 0xFF));
    }
    return out;
}

// Only for bytes that hold one whole, good request: the parser is fed once and never flushed.
// EXPECT is used because an ASSERT cannot return from a function with a result; with nothing
// scanned, at(0) then throws, and std::get throws if the one item is not a Request.
devsim::Request parse(const Bytes& bytes) {
    devsim::RequestParser parser;
    const auto scanned = parser.feed(bytes);
    EXPECT_EQ(scanned.size(), 1u);
    return std::get<devsim::Request>(scanned.at(0));
}

// The number is taken by value, so the caller's own is left as it was. Tests that need consecutive
// numbers call makestring with a variable of theirs instead.
Bytes framed(std::u16string_view tmpl, std::uint8_t number = 0) {
    return low(fd::makestring(tmpl, number));
}

/// A trace, as the program writes it, of the exchanges given as request, reply and the
/// reply's delay.
struct TraceText {
    std::string text;
    std::chrono::milliseconds now{0};
    // Declared after text and now because its callbacks reach both through this. For the same
    // reason a TraceText must stay where it was built: a copy's writer would still append to the
    // first one's text.
    fd::TraceWriter writer{[this](std::string_view t) { text += t; }, [this] { return now; },
                           "test", fd::SecretText(u"code-1234")};

    explicit TraceText(std::string_view port = "ttyS0") { writer.opened(port); }

    // The clock moves between sent and received, and that gap is what a Replay later gives as the
    // reply's delay. The 10 ms after the end keep the next exchange from starting at the moment
    // this one ended. An empty reply stands for one that never came, with the result 0.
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

// The stream ends with this function, so the Replay has to take in the whole trace while it is
// constructed; a refused text therefore throws from here, not from answer(). An empty port takes
// the runs of every port.
devsim::Replay read(const std::string& text, const std::string& port = {}) {
    std::istringstream in(text);
    return devsim::Replay(in, port);
}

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

    devsim::Replay replay = read(t.text);
    // The exchange without a reply counts too: two for readFU, one for readDT, one for fbdata.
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
    // These are the very bytes recorded first, yet the replies of a command are used up and do not
    // start again from the first.
    EXPECT_FALSE(replay.answer(parse(first))) << "none left for readFU";

    const auto silent = replay.answer(parse(low(u"\r\nfbdata\r\n")));
    ASSERT_TRUE(silent);
    EXPECT_TRUE(silent->bytes.empty()) << "a reply that never came stays silent";
    // Four less the two for readFU and the silent one. The request that found nothing took nothing
    // away.
    EXPECT_EQ(replay.left(), 1u) << "the date reply is still there";
}

TEST(Replay, TheMaskedExchangeIsLeftOutAndItsRequestNamedMasked) {
    TraceText t;
    // The text sent is the secret the writer was given in TraceText, which is what makes it mask
    // this exchange.
    t.exchange("Send0D", "code-1234", low(u"\r\ncode-1234\r\n"), {'O', 'K'}, 5ms);
    t.exchange("SendCMD", "readDT", framed(fd::readDT), {'D'}, 5ms);
    devsim::Replay replay = read(t.text);
    // The masked exchange is dropped while the trace is read, so it is not counted among those
    // left.
    EXPECT_EQ(replay.left(), 1u);
    const devsim::Request code = parse(low(u"\r\ncode-1234\r\n"));
    EXPECT_FALSE(replay.answer(code));
    // What the simulator's note says of it: no line command's text but a known one's.
    EXPECT_EQ(devsim::Replay::label(code), "0D *********");
    EXPECT_EQ(devsim::Replay::label(parse(low(u"\r\nfbdata\r\n"))), "0D fbdata");
}

TEST(Replay, ExchangesPastTheSixDigitsOfTheTimeColumnAreReplayed) {
    TraceText t;
    // Ten milliseconds short of seven digits: the first exchange starts at 999990, its reply comes
    // at 999994, and 10 ms later the second starts at 1000004.
    t.now = 999'990ms;
    t.exchange("SendCMD", "readDT", framed(fd::readDT, 0), {'D'}, 4ms);
    t.exchange("SendCMD", "readFU", framed(fd::readFU, 1), {'F'}, 25ms); // at 1 000 004 ms
    t.now = 123'456'789ms;
    t.exchange("SendCMD", "readvt", framed(fd::readvt, 2), {'V'}, 9ms);
    // Makes sure that the text really has a stamp wider than the column; without one the rest
    // would pass and show nothing.
    ASSERT_NE(t.text.find("[1000004 ms] SendCMD readFU"), std::string::npos) << t.text;

    devsim::Replay replay = read(t.text);
    EXPECT_EQ(replay.left(), 3u);
    const auto identity = replay.answer(parse(framed(fd::readFU, 7)));
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->bytes, Bytes{'F'});
    // The request is stamped 1000004 and the reply 1000029, so the delay is right only if all
    // seven digits are read.
    EXPECT_EQ(identity->delay, 25ms);
    const auto turnover = replay.answer(parse(framed(fd::readvt, 8)));
    ASSERT_TRUE(turnover);
    EXPECT_EQ(turnover->delay, 9ms);
}

// ---- Traces of format 1, as earlier versions wrote them ---------------------------------

/// A run as earlier versions wrote it (format 1): the header without the version and the
/// run's id, the lines without the id. Its date reply is the one byte given; the access
/// code's exchange is masked.
std::string formatOneRun(std::uint8_t date) {
    TraceText t("/dev/ttyUSB0");
    t.exchange("SendCMD", "readDT", framed(fd::readDT), {date}, 6ms);
    t.exchange("Send0D", "code-1234", low(u"\r\ncode-1234\r\n"), {'O', 'K'}, 5ms);
    std::istringstream in(t.text);
    std::string text;
    for (std::string line; std::getline(in, line);) {
        // The prefix is 26 characters long, so substr(26) keeps what follows it, from the
        // program's name on. Both numbers must change together if the header's wording does.
        if (line.starts_with("== fdlink trace 2, run 1: ")) {
            text += "== fdlink trace: " + line.substr(26) + "\n";
        } else {
            EXPECT_TRUE(line.starts_with("1 [")) << line;
            // Takes off the run's id and the space after it. Two characters are enough only
            // because the id is the single digit 1, as the check above makes sure.
            text += line.substr(2) + "\n";
        }
    }
    return text;
}

TEST(Replay, ATraceOfFormatOneIsReadAndNewRunsAppendedToItToo) {
    std::string text = formatOneRun('A') + formatOneRun('B');
    ASSERT_TRUE(text.starts_with("== fdlink trace: test, port /dev/ttyUSB0, 20")) << text;
    ASSERT_NE(text.find("\n[     0 ms] SendCMD readDT\n[     0 ms]   > 01 24 "), std::string::npos)
        << text;
    TraceText appended("/dev/ttyUSB0"); // format 2, appended to the same file later
    appended.exchange("SendCMD", "readDT", framed(fd::readDT), {'C'}, 3ms);
    text += appended.text;

    devsim::Replay replay = read(text);
    // Five exchanges are in the text, but the masked one in each of the two older runs is left
    // out.
    EXPECT_EQ(replay.left(), 3u);
    // The replies come in the order of the runs in the file, across the change of format.
    for (std::uint8_t want : {'A', 'B', 'C'}) {
        const auto reply = replay.answer(parse(framed(fd::readDT, 9)));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->bytes, Bytes{want});
    }
}

// ---- Runs written at once, as fdquery's threads write them -------------------------------

TEST(Replay, InterleavedRunsAreTakenApartAndReplayedRunByRunOrOnePortOnly) {
    // Two ports' runs, their exchanges written into one file as each ended.
    std::string text;
    // Never moved in this test, so every stamp is 0 ms and the order of the replies cannot come
    // from the times.
    std::chrono::milliseconds now{0};
    int id = 0;
    const auto writer = [&](const char* port) {
        auto w = std::make_unique<fd::TraceWriter>([&](std::string_view t) { text += t; },
                                                   [&] { return now; }, "test", fd::SecretText());
        // Set before opened(), so that the header already carries the run's own id: 9-1 for the
        // first writer, 9-2 for the second.
        w->setRunIds([&] { return "9-" + std::to_string(++id); });
        w->opened(port);
        return w;
    };
    const auto exchange = [&](fd::TraceWriter& w, std::uint8_t reply) {
        w.begin("SendCMD", "readDT");
        w.sent(framed(fd::readDT));
        w.received(Bytes{reply});
        w.end(1);
    };
    const auto a = writer("ttyA");
    const auto b = writer("ttyB");
    exchange(*a, 'a');
    exchange(*b, 'b');
    exchange(*b, 'B');
    exchange(*a, 'A');
    ASSERT_NE(text.find("\n9-2 [     0 ms] SendCMD readDT\n9-2 "), std::string::npos) << text;

    devsim::Replay all = read(text);
    std::string order;
    // Ends when answer() has no more replies for the command and gives an empty optional.
    while (const auto reply = all.answer(parse(framed(fd::readDT)))) {
        order += static_cast<char>(reply->bytes.at(0));
    }
    // Taken line by line as they stand in the file, the replies would be "abBA".
    EXPECT_EQ(order, "aAbB") << "the run that started first, whole, then the next";

    devsim::Replay onlyB = read(text, "ttyB");
    EXPECT_EQ(onlyB.left(), 2u);
    EXPECT_EQ(onlyB.answer(parse(framed(fd::readDT)))->bytes, Bytes{'b'});
    EXPECT_THROW(read(text, "ttyC"), devsim::UsageError) << "no run on that port";
}

// ---- Texts refused, with the line that is wrong ------------------------------------------

/// A good trace of one date exchange, line by line: the header, the exchange's name, the
/// request, the reply, the result.
std::vector<std::string> goodLines() {
    TraceText t;
    t.exchange("SendCMD", "readDT", framed(fd::readDT), {'D', 'A', 'T', 'E'}, 5ms);
    std::vector<std::string> lines;
    std::istringstream in(t.text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines) {
        text += l + "\n";
    }
    return text;
}

/// Replaces the first `from` in line by `to`.
void change(std::string& line, const std::string& from, const std::string& to) {
    const auto at = line.find(from);
    // A failed ASSERT leaves only this function, not the test that called it; the line is then
    // unchanged.
    ASSERT_NE(at, std::string::npos) << from << " in " << line;
    line.replace(at, from.size(), to);
}

// One way to spoil the good trace. The function edits the lines in place and may add or remove
// some, so the line named is counted in the spoilt text.
struct Refused {
    const char* name;
    std::function<void(std::vector<std::string>&)> spoil;
    std::string line; // the line the error names: "line 4"
    // Found by googletest through the argument's type, so a failure shows the case's name and not
    // the object's bytes.
    friend void PrintTo(const Refused& c, std::ostream* os) { *os << c.name; }
};

class ReplayRefuses : public ::testing::TestWithParam<Refused> {};

TEST_P(ReplayRefuses, NamingTheLine) {
    std::vector<std::string> lines = goodLines();
    // The cases index the lines from 0 to 4, so a trace of another shape must stop the test before
    // they run.
    ASSERT_EQ(lines.size(), 5u);
    // Shows that a refusal further down comes from the spoiling alone.
    ASSERT_NO_THROW(read(joined(lines))) << "the trace before it is spoilt";
    GetParam().spoil(lines);
    try {
        read(joined(lines));
        ADD_FAILURE() << "read:\n" << joined(lines);
    } catch (const devsim::UsageError& e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().line + ":"), std::string::npos) << e.what();
    }
}

// Seventeen bytes in both columns, which agree with each other, so the only thing wrong is that
// there is one byte more than sixteen.
const std::string k17 = "44 41 54 45 44 41 54 45 44 41 54 45 44 41 54 45 44   DATEDATEDATEDATED";

INSTANTIATE_TEST_SUITE_P(
    All, ReplayRefuses,
    ::testing::Values(
        Refused{"LowerCaseHex", [](auto& l) { change(l[2], "3E", "3e"); }, "line 3"},
        Refused{"NoHexDigit", [](auto& l) { change(l[3], "44 ", "4G "); }, "line 4"},
        Refused{"OddDigits", [](auto& l) { change(l[2], "01 24 ", "01 2  "); }, "line 3"},
        Refused{"BytesPastSixteen",
                [](auto& l) { l[3] = l[3].substr(0, l[3].find("  < ") + 4) + k17; }, "line 4"},
        Refused{"MaskedAndPlainInOneLine", [](auto& l) { change(l[3], "44 41", "** 41"); },
                "line 4"},
        Refused{"PrintableColumnDisagrees", [](auto& l) { change(l[3], "DATE", "DAXE"); },
                "line 4"},
        Refused{"NoTraceLine", [](auto& l) { l.insert(l.begin() + 2, "hello"); }, "line 3"},
        Refused{"BadStamp", [](auto& l) { change(l[1], " ms] ", "ms] "); }, "line 2"},
        Refused{"UnknownExchange", [](auto& l) { change(l[1], "SendCMD", "SendXYZ"); }, "line 2"},
        Refused{"ResultNoNumber", [](auto& l) { change(l[4], "= 4", "= four"); }, "line 5"},
        Refused{"BytesOutsideAnExchange", [](auto& l) { std::swap(l[3], l[4]); }, "line 5"},
        Refused{"ExchangeWithoutResult", [](auto& l) { l.pop_back(); }, "line 2"},
        Refused{"ReplyBeforeRequest", [](auto& l) { change(l[2], "[     0 ms]", "[     9 ms]"); },
                "line 4"},
        Refused{"DelayPastTheBound", [](auto& l) { change(l[3], "[     5 ms]", "[90000000 ms]"); },
                "line 4"},
        Refused{"LineTooLong", [](auto& l) { l[1] += std::string(20000, 'x'); }, "line 2"},
        Refused{"NewerFormat", [](auto& l) { change(l[0], "trace 2,", "trace 3,"); }, "line 1"},
        Refused{"LineOfAnUnknownRun", [](auto& l) { change(l[2], "1 [", "2 ["); }, "line 3"},
        Refused{"LineBeforeAnyHeader", [](auto& l) { l.erase(l.begin()); }, "line 1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Replay, NothingToReplayIsRefused) {
    const std::vector<std::string> lines = goodLines();
    TraceText masked;
    masked.exchange("Send0D", "code-1234", low(u"\r\ncode-1234\r\n"), {'O', 'K'}, 5ms);
    // A text with no trace line, an empty one, a header with no exchange, and a run whose only
    // exchange is masked. The last two are well formed, but a Replay with nothing to give is
    // refused as well.
    for (const std::string& text :
         {std::string("MS HEX\n12 01 25 21\n"), std::string(), lines[0] + "\n", masked.text}) {
        EXPECT_THROW(read(text), devsim::UsageError) << text;
    }
}

TEST(Replay, AFileTooLargeIsRefusedWhileReading) {
    // Blank lines are passed over; the bound counts every byte read.
    std::string text = joined(goodLines());
    // 65 MiB of line ends, which would do no harm in a smaller file, so only the size can be the
    // reason for the refusal.
    text.append(65u << 20, '\n');
    try {
        read(text);
        ADD_FAILURE() << "read";
    } catch (const devsim::UsageError& e) {
        // The message has to speak of the size; an error that names a line would not do.
        EXPECT_NE(std::string(e.what()).find("MiB"), std::string::npos) << e.what();
    }
}

} // namespace
