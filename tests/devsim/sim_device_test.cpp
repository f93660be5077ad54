// SimDevice: devsim's device model answering in process on virtual time, as the window
// tests drive it. What the model answers is checked over the pty in devsim_test.cpp; here,
// what the in-process driver adds: reply times, faults, given-up input and the reboot
// silence on the virtual clock.
#include "core/exchanges.h"
#include "support/sim_device.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using fdtest::Bytes;
using fdtest::Chunk;
using std::chrono::milliseconds;

// Keeps the low 8 bits of each UTF-16 unit, so a unit such as 0x0441 becomes the byte 0x41 and the
// output has as many bytes as the text has units.
Bytes lowBytes(std::u16string_view text) {
    Bytes out;
    for (char16_t c : text) {
        out.push_back(static_cast<std::uint8_t>(c & 0xFF));
    }
    return out;
}

// The sequence number is a fresh local set to 7 for each request, so nothing makestring does to it
// carries over to the next one.
Bytes framed(std::u16string_view tmpl) {
    std::uint8_t number = 7;
    return lowBytes(fd::makestring(tmpl, number));
}

Bytes line(std::u16string_view command) {
    return lowBytes(fd::lineRequest(command));
}

Bytes escape(std::u16string_view command) {
    return lowBytes(fd::escapeFrame(command, 7));
}

/// A SimDevice and its responder on a virtual clock.
struct Sim {
    fdtest::VirtualClock clock;
    fdtest::SimDevice device;
    // Initialised from device and clock, so it must stay declared after both. It is made before a
    // test sets faults or options on device, and those still take effect, because they are looked
    // up when a request comes.
    fdtest::FakeLink::Responder respond = device.responder(clock);

    /// What the device sends for bytes written at virtual time t.
    std::vector<Chunk> writeAt(milliseconds t, const Bytes& bytes) {
        // The clock moves first, so that the device sees the bytes as arriving at t. Tests pass
        // times that never go back; equal times in a row are used for writes at one instant.
        clock.advanceTo(t);
        return respond(bytes);
    }
};

// ---- Faults on virtual time -------------------------------------------------------------

enum class Expect { Normal, Late, Nothing, FirstHalf, OtherCmd, Garbage };

struct FaultCase {
    const char* name;
    const char* command; // empty: no fault
    devsim::Fault fault;
    Bytes request;
    Expect expect;
};

// GoogleTest finds this by argument type and prints the case's name in its messages, in place of
// the raw bytes of the struct.
void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class SimDeviceFaults : public ::testing::TestWithParam<FaultCase> {};

// The same request goes to two fresh devices at the same virtual time, the first with no fault.
// Its reply is the yardstick for the second, so the only difference between the two is the fault.
TEST_P(SimDeviceFaults, ShapeTheReplyAndItsTime) {
    const FaultCase& c = GetParam();
    Sim normal;
    const std::vector<Chunk> good = normal.writeAt(1000ms, c.request);
    ASSERT_EQ(good.size(), 1u);
    ASSERT_FALSE(good[0].bytes.empty());
    EXPECT_EQ(good[0].delay, normal.device.options().delay);

    Sim sim;
    if (*c.command) {
        sim.device.fault(c.command, c.fault);
    }
    const std::vector<Chunk> got = sim.writeAt(1000ms, c.request);
    if (c.expect == Expect::Nothing) {
        // A reply with no bytes, or none at all: either way nothing arrives.
        for (const Chunk& chunk : got) {
            EXPECT_TRUE(chunk.bytes.empty());
        }
        // Leaves before the checks below, which need exactly one chunk and would fail on an empty
        // got.
        return;
    }
    ASSERT_EQ(got.size(), 1u);
    const Chunk& reply = got[0];
    // Only Late moves the reply, to the 2500 ms given in its fault. The cut, altered and garbage
    // replies must still come after the normal delay.
    EXPECT_EQ(reply.delay, c.expect == Expect::Late ? c.fault.late : good[0].delay);
    switch (c.expect) {
    case Expect::Normal:
    case Expect::Late:
        EXPECT_EQ(reply.bytes, good[0].bytes);
        break;
    // The half rounds down: of a 9-byte reply, the first 4 bytes are expected.
    case Expect::FirstHalf:
        EXPECT_EQ(reply.bytes,
                  Bytes(good[0].bytes.begin(), good[0].bytes.begin() + good[0].bytes.size() / 2));
        break;
    // Offset 3 is the place of CMD in the framed layout SOH LEN SEQ CMD. The sizes are asserted
    // equal first, and the byte need only differ, whatever its new value.
    case Expect::OtherCmd:
        ASSERT_EQ(reply.bytes.size(), good[0].bytes.size());
        EXPECT_NE(reply.bytes[3], good[0].bytes[3]);
        break;
    case Expect::Garbage:
        EXPECT_EQ(reply.bytes, devsim::kGarbage);
        break;
    // Already returned above; the case is here so that the switch names every value of Expect.
    case Expect::Nothing:
        break;
    }
}

// A fault's command name need not be the request's text: "nraurl" matches the line request "GET
// par 1nraurl", and "ping111" matches the escape request "ping 111".
INSTANTIATE_TEST_SUITE_P(
    All, SimDeviceFaults,
    ::testing::Values(
        FaultCase{"NoFault", "", {}, framed(fd::readDT), Expect::Normal},
        FaultCase{"FaultOnAnotherCommand",
                  "readFU",
                  {devsim::FaultKind::Silent},
                  framed(fd::readDT),
                  Expect::Normal},
        FaultCase{"Late",
                  "nraurl",
                  {devsim::FaultKind::Late, 2500ms},
                  line(u"GET par 1nraurl"),
                  Expect::Late},
        FaultCase{
            "Silent", "readvt", {devsim::FaultKind::Silent}, framed(fd::readvt), Expect::Nothing},
        FaultCase{
            "Stop", "ping111", {devsim::FaultKind::Stop}, escape(u"ping 111"), Expect::FirstHalf},
        FaultCase{"WrongCmd",
                  "readFU",
                  {devsim::FaultKind::WrongCmd},
                  framed(fd::readFU),
                  Expect::OtherCmd},
        FaultCase{
            "Garbage", "fbdata", {devsim::FaultKind::Garbage}, line(u"fbdata"), Expect::Garbage}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SimDevice, HangupSendsTheFirstHalfAndReportsIt) {
    Sim sim;
    int hangups = 0;
    sim.device.onHangup = [&] { ++hangups; };
    sim.device.fault("info", {devsim::FaultKind::Hangup});
    // The uncut reply comes from a separate device with no fault, so taking it cannot add to
    // hangups.
    const Bytes full = Sim{}.writeAt(0ms, escape(u"info SN VER HW")).at(0).bytes;
    EXPECT_EQ(hangups, 0);
    const std::vector<Chunk> got = sim.writeAt(0ms, escape(u"info SN VER HW"));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].bytes, Bytes(full.begin(), full.begin() + full.size() / 2));
    EXPECT_EQ(hangups, 1);
    // No fault is set for ping, so the count must stay at 1.
    sim.writeAt(100ms, escape(u"ping"));
    EXPECT_EQ(hangups, 1);
}

TEST(SimDevice, FaultOnAnUnknownCommandIsRefused) {
    fdtest::SimDevice device;
    EXPECT_THROW(device.fault("readXX", {}), std::invalid_argument);
    // The refused name must leave no entry behind in the fault list.
    EXPECT_TRUE(device.options().faults.empty());
}

// ---- Input given up, and the reboot silence, on virtual time -----------------------------

struct SplitCase {
    const char* name;
    milliseconds gap; // between the two halves of one request
    bool answered;
};

void PrintTo(const SplitCase& c, std::ostream* os) {
    *os << c.name;
}

class SimDeviceSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SimDeviceSplit, HalvesJoinOnlyWithinTheStaleTime) {
    const SplitCase& c = GetParam();
    Sim sim;
    const Bytes request = framed(fd::readDT);
    const auto middle = request.begin() + static_cast<std::ptrdiff_t>(request.size() / 2);
    EXPECT_TRUE(sim.writeAt(0ms, Bytes(request.begin(), middle)).empty());
    const std::vector<Chunk> got = sim.writeAt(c.gap, Bytes(middle, request.end()));
    // Once the first half has been given up, the second one starts in mid-frame and gets no
    // answer.
    EXPECT_EQ(!got.empty(), c.answered);
    // Whatever became of the halves, a whole request after them is answered.
    EXPECT_EQ(sim.writeAt(c.gap + 10ms, request).size(), 1u);
}

// The limit itself counts as stale: a gap of kStaleInput less 1 ms still joins the halves, while
// one of exactly kStaleInput does not.
INSTANTIATE_TEST_SUITE_P(All, SimDeviceSplit,
                         ::testing::Values(SplitCase{"AtOnce", 0ms, true},
                                           SplitCase{"JustInTime", devsim::kStaleInput - 1ms, true},
                                           SplitCase{"GivenUp", devsim::kStaleInput, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The silence is counted from the reply, not from the request. With a delay of 20 ms, say, the
// reply goes out at 10020 ms, a ping at 13019 ms is lost and one at 13020 ms is answered.
TEST(SimDevice, RebootSilenceRunsOnTheVirtualClock) {
    Sim sim;
    sim.device.options().rebootSilence = 3000ms;
    const milliseconds delay = sim.device.options().delay;
    ASSERT_EQ(sim.writeAt(10'000ms, escape(u"reboot")).size(), 1u);
    // Silent from the reply on, for every form.
    EXPECT_TRUE(sim.writeAt(10'000ms + delay + 2999ms, escape(u"ping")).empty());
    EXPECT_TRUE(sim.writeAt(10'000ms + delay + 2999ms, framed(fd::readFU)).empty());
    EXPECT_TRUE(sim.writeAt(10'000ms + delay + 2999ms, line(u"fbdata")).empty());
    // Exactly one chunk: the three requests written during the silence neither prolong it nor get
    // a late answer now.
    EXPECT_EQ(sim.writeAt(10'000ms + delay + 3000ms, escape(u"ping")).size(), 1u);
}

// ---- A device whose documents are not sent, and a silent one ---------------------------

/// The first turnover record of a turnover reply's chunks, or empty.
std::string firstRecord(const std::vector<Chunk>& chunks) {
    // The chunks are joined before the search, so a record split between two of them is still
    // found.
    Bytes all;
    for (const auto& chunk : chunks) {
        all.insert(all.end(), chunk.bytes.begin(), chunk.bytes.end());
    }
    const std::string text(all.begin(), all.end());
    const auto comma = text.find(',');
    // The record is the 12 characters before the first comma: with the comma at 14, those from 2
    // to 13. A comma before position 12 gives empty, as the unsigned subtraction would wrap round.
    return comma == std::string::npos || comma < 12 ? std::string() : text.substr(comma - 12, 12);
}

TEST(SimDevice, SalesGrowTheTurnoverAtEachQueryWhileTheLastDocumentStays) {
    struct Case {
        const char* name;
        std::string start;
        std::uint64_t sales;
        std::vector<std::string> seen; // the first record at three queries
    };
    // The first query shows the start value, as sales are added only after an answer: 123405, then
    // 123555, then 123705 for 150 a query. In the last case 999999999960 + 60 would need a 13th
    // digit, so the record stays at twelve nines.
    const std::vector<Case> cases = {
        {"no sales", "000000123405", 0, {"000000123405", "000000123405", "000000123405"}},
        {"1.50 a query", "000000123405", 150, {"000000123405", "000000123555", "000000123705"}},
        {"stops at its largest",
         "999999999900",
         60,
         {"999999999900", "999999999960", "999999999999"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sim sim;
        sim.device.options().turnover[0] = c.start;
        sim.device.options().sales = c.sales;
        // Taken before the first turnover query, which must still show the start value, so a
        // status dump does not count as a query that adds sales.
        const auto dump = sim.writeAt(0ms, line(u"fbdata"));
        for (std::size_t i = 0; i < c.seen.size(); ++i) {
            EXPECT_EQ(firstRecord(sim.writeAt(milliseconds(1000 * (i + 1)), framed(fd::readvt))),
                      c.seen[i])
                << "query " << i;
        }
        // The status dump, its last sent document, is what it was.
        const auto after = sim.writeAt(10'000ms, line(u"fbdata"));
        ASSERT_EQ(after.size(), dump.size());
        for (std::size_t i = 0; i < dump.size(); ++i) {
            EXPECT_EQ(after[i].bytes, dump[i].bytes);
        }
    }
}

TEST(SimDevice, SilentAnswersNoRequestOfAnyForm) {
    Sim sim;
    sim.device.options().silent = true;
    // The reboot comes last, so that its own silence cannot be what keeps the other four
    // unanswered.
    for (const Bytes& request : {framed(fd::readFU), framed(fd::readvt), line(u"fbdata"),
                                 escape(u"ping"), escape(u"reboot")}) {
        // Stricter than the Silent fault's check: not even a chunk without bytes may come back.
        EXPECT_TRUE(sim.writeAt(1000ms, request).empty());
    }
}

} // namespace
