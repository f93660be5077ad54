// The status query's report and the restart sequence's steps, against the simulator's
// device model answering on a scripted link in virtual time.
#include "core/error.h"
#include "core/protocol.h"
#include "core/restart.h"
#include "core/status_query.h"
#include "devsim/replies.h"
#include "support/fake_link.h"
#include "support/request_label.h"
#include "support/sim_device.h"

#include <algorithm>
#include <gtest/gtest.h>

using namespace fdtest;
using namespace std::chrono_literals;
using fd::StatusStep;
using fd::StepOutcome;

namespace {

const std::u16string kUrl = u"http://127.0.0.1:8080/fdmon3/FDMonitorPort";

/// A link answered by the simulator's device model.
struct SimulatedDevice {
    // The body runs once all members exist, so the handler and the responder can use clock, fake
    // and sim. The handler captures this, so the object has to stay where it was built. The link
    // is open when the constructor returns.
    explicit SimulatedDevice(devsim::Options options) : sim(std::move(options)) {
        sim.onRequest = [this](const std::string&) {
            // Looked up at each request and not when the handler is installed, so a test can set
            // beforeReply after construction.
            if (beforeReply) {
                beforeReply();
            }
        };
        fake->responder = sim.responder(clock);
        link.Open();
    }

    VirtualClock clock;
    FakeLink* fake = nullptr;
    fd::SerialLink link{makeFake(clock, fake)};
    fd::ExchangeState state;
    SimDevice sim;
    std::function<void()> beforeReply;

    // The queries leave their results in state, which the tests read afterwards and which carries
    // over from one query to the next.
    fd::Device device() { return {link, clock, state}; }
};

// Options for a device that gives no reply to the one command named and answers the others as
// usual.
devsim::Options silentOn(const char* command) {
    devsim::Options o;
    o.faults[command] = devsim::Fault{devsim::FaultKind::Silent};
    return o;
}

// The outcomes stand in the order of the steps: identity, date, turnover, last document, server
// address.
struct ReportCase {
    const char* name;
    devsim::Options options;
    std::array<StepOutcome, fd::kStatusSteps> outcomes;
};

// One-letter names keep the outcome tables below readable as rows.
constexpr auto R = StepOutcome::Read;
constexpr auto S = StepOutcome::Skipped;
constexpr auto F = StepOutcome::Failed;
constexpr auto N = StepOutcome::NotRun;

class StatusReportTest : public ::testing::TestWithParam<ReportCase> {};

TEST_P(StatusReportTest, OutcomesAndValuesOfEachStep) {
    const ReportCase& c = GetParam();
    SimulatedDevice d(c.options);
    const fd::StatusReport report = fd::queryStatus(d.device(), kUrl);

    EXPECT_EQ(report.outcomes, c.outcomes);
    // A value is there exactly when its step was read, and is what the device holds.
    ASSERT_EQ(report.identity.has_value(), report.outcome(StatusStep::Identity) == R);
    if (report.identity) {
        EXPECT_EQ(report.identity->FUN, c.options.number);
        EXPECT_EQ(report.identity->FiN, c.options.fin);
        EXPECT_EQ(d.state.FUN, c.options.number) << "left in the exchange state";
    }
    ASSERT_EQ(report.date.has_value(), report.outcome(StatusStep::Date) == R);
    if (report.date) {
        // The date of a default devsim::Options. The only case that sets another one has an
        // invalid date and so does not get here.
        EXPECT_EQ(*report.date, (fd::Date{2024, 3, 15}));
        EXPECT_EQ(d.state.FuDate, report.date);
    }
    ASSERT_EQ(report.total.has_value(), report.outcome(StatusStep::Turnover) == R);
    if (report.total) {
        EXPECT_DOUBLE_EQ(*report.total, 1235.00);
    }
    ASSERT_EQ(report.lastSentDoc.has_value(), report.outcome(StatusStep::LastDocument) == R);
    if (report.lastSentDoc) {
        EXPECT_EQ(*report.lastSentDoc, c.options.lastDoc);
    }
    // Being online takes both a read address and an equal one. OtherAddress has its step read and
    // is still offline, while NoAddress has the right address set but its step skipped.
    const bool urlMatches = c.options.url == "http://127.0.0.1:8080/fdmon3/FDMonitorPort";
    EXPECT_EQ(report.online, report.outcome(StatusStep::ServerAddress) == R && urlMatches);
    // Only a failed step brings an error text. A skipped one leaves it empty, and the query goes
    // on to the next step.
    EXPECT_EQ(report.error.has_value(),
              std::find(c.outcomes.begin(), c.outcomes.end(), F) != c.outcomes.end());
}

devsim::Options withDate(const char* date) {
    devsim::Options o;
    o.date = date;
    return o;
}

devsim::Options withUrl(const char* url) {
    devsim::Options o;
    o.url = url;
    return o;
}

// Replaces the fourth of the turnover records. One bad record is enough to skip the whole step, as
// there is no partial total.
devsim::Options withRecord(const char* record) {
    devsim::Options o;
    o.turnover[3] = record;
    return o;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StatusReportTest,
    ::testing::Values(ReportCase{"AllRead", {}, {R, R, R, R, R}},
                      ReportCase{"NoIdentity", silentOn("readFU"), {S, R, R, R, R}},
                      ReportCase{"NoDate", silentOn("readDT"), {R, S, R, R, R}},
                      ReportCase{"NoTurnover", silentOn("readvt"), {R, R, S, R, R}},
                      ReportCase{"TurnoverNotANumber", withRecord("0000000x0000"), {R, R, S, R, R}},
                      ReportCase{"NoDump", silentOn("fbdata"), {R, R, R, S, R}},
                      ReportCase{"NoAddress", silentOn("nraurl"), {R, R, R, R, S}},
                      ReportCase{"OtherAddress", withUrl("http://other.example/"), {R, R, R, R, R}},
                      ReportCase{"InvalidDateEndsTheQuery", withDate("31-04-24"), {R, F, N, N, N}}),
    [](const auto& info) { return std::string(info.param.name); });

/// A reply of the device with its data cut to the first keep bytes: a framed reply's DATA,
/// a line reply's payload.
Bytes withDataCut(const Bytes& reply, std::size_t keep) {
    // A framed reply is built anew around the shortened data, with bytes 2 and 3 carried over, so
    // that it still answers the same request and only its data is short.
    if (reply.front() == fd::kSOH) {
        constexpr std::size_t kDataAt = 4;
        return devsim::framedReply(reply[2], reply[3],
                                   std::span(reply).subspan(kDataAt, std::min(keep, reply.size())));
    }
    // CR LF, the status line, CR LF, CR LF, the length line, CR LF, then the payload.
    constexpr std::string_view kCrLf = "\r\n";
    auto at = reply.begin();
    // Each round moves past one CR LF, and the fourth ends at the payload. The search result is
    // used unchecked, so the reply must have all four line ends.
    for (int lineEnds = 0; lineEnds < 4; ++lineEnds) {
        at = std::search(at, reply.end(), kCrLf.begin(), kCrLf.end()) + 2;
    }
    const auto payload = std::span(at, reply.end());
    // The reply is rebuilt from the shortened payload, so the length line is made for what is left
    // and the case is a short payload, not a broken transfer.
    return devsim::lineReply("OK", payload.first(std::min(keep, payload.size())));
}

struct ShortReplyCase {
    const char* name;
    const char* request; // the request whose reply is cut
    std::size_t keep;    // data bytes left in it
    std::array<StepOutcome, fd::kStatusSteps> outcomes;
};

class ShortReply : public ::testing::TestWithParam<ShortReplyCase> {};

// Each reply's data must bring every position its step takes: the identity up to 67, the
// date 8 bytes, the turnover's eight records up to the last one's separator; the line steps
// take their own payload only. The buffer holds an earlier query's bytes, which a step that
// read past its reply would take.
TEST_P(ShortReply, ReadsOnlyWhatThisReplyBrought) {
    const ShortReplyCase& c = GetParam();
    SimulatedDevice d({});
    // Fills the exchange buffer and state with good values first. Without this query, a step that
    // read past its reply would find nothing believable there and the test could not tell.
    const fd::StatusReport before = fd::queryStatus(d.device(), kUrl);
    ASSERT_EQ(before.outcomes, (std::array{R, R, R, R, R}));

    auto device = d.sim.responder(d.clock);
    // Wraps the device's own responder and changes only the reply to the request under test. An
    // empty reply passes through, since front() needs an element. The lambda holds references to
    // device and c, which live until the test ends.
    d.fake->responder = [&](const Bytes& request) {
        auto reply = device(request);
        if (requestLabel(request) == c.request && !reply.empty()) {
            reply.front().bytes = withDataCut(reply.front().bytes, c.keep);
        }
        return reply;
    };
    const fd::StatusReport report = fd::queryStatus(d.device(), kUrl);

    EXPECT_EQ(report.outcomes, c.outcomes);
    EXPECT_EQ(report.error, std::nullopt);
    EXPECT_EQ(report.identity.has_value(), report.outcome(StatusStep::Identity) == R);
    EXPECT_EQ(report.date.has_value(), report.outcome(StatusStep::Date) == R);
    EXPECT_EQ(report.total.has_value(), report.outcome(StatusStep::Turnover) == R);
    EXPECT_EQ(report.lastSentDoc.has_value(), report.outcome(StatusStep::LastDocument) == R);
    // An address cut short still counts as read, so its outcome is R, but it must not match. The
    // string_view makes this a comparison of characters and not of pointers.
    EXPECT_EQ(report.online, c.request != std::string_view("0D GET par 1nraurl"))
        << "only a whole address of this reply matches";
    if (report.identity) {
        EXPECT_EQ(report.identity->FUN, "DT123456");
        EXPECT_EQ(report.identity->FiN, "02123456");
    } else {
        // A skipped step has to clear what the earlier query stored, or the old number would pass
        // for this device's.
        EXPECT_EQ(d.state.FUN, "") << "the earlier query's number left in the exchange state";
        EXPECT_EQ(d.state.FiN, "");
    }
    if (!report.date) {
        EXPECT_EQ(d.state.FuDate, std::nullopt) << "the earlier query's date left";
    }
}

// The cases sit on both sides of each limit. The identity's last byte is at position 67, so 67
// bytes are too few and 68 are enough. Eight turnover records of 13 bytes make 104, but the last
// byte is only a separator: 7 * 13 + 12 = 103 bytes are enough and 102 are not.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShortReply,
    ::testing::Values(
        ShortReplyCase{"IdentityWithoutData", "CMD 5A", 0, {S, R, R, R, R}},
        ShortReplyCase{"IdentityShortOfItsLastByte", "CMD 5A", 67, {S, R, R, R, R}},
        ShortReplyCase{"IdentityJustLongEnough", "CMD 5A", 68, {R, R, R, R, R}},
        ShortReplyCase{"DateWithoutData", "CMD 3E", 0, {R, S, R, R, R}},
        ShortReplyCase{"DateShortOfItsLastByte", "CMD 3E", 7, {R, S, R, R, R}},
        ShortReplyCase{"DateJustLongEnough", "CMD 3E", 8, {R, R, R, R, R}},
        ShortReplyCase{"TurnoverWithoutData", "CMD 41", 0, {R, R, S, R, R}},
        ShortReplyCase{"TurnoverShortOfItsLastByte", "CMD 41", 102, {R, R, S, R, R}},
        ShortReplyCase{"TurnoverWithoutItsLastSeparator", "CMD 41", 103, {R, R, R, R, R}},
        // The line steps read the payload of their own reply only.
        ShortReplyCase{"DumpWithoutPayload", "0D fbdata", 0, {R, R, R, S, R}},
        ShortReplyCase{"DumpWithoutTheMarker", "0D fbdata", 16, {R, R, R, S, R}},
        ShortReplyCase{"AddressWithoutPayload", "0D GET par 1nraurl", 0, {R, R, R, R, R}},
        ShortReplyCase{
            "AddressShortOfItsLastCharacter", "0D GET par 1nraurl", 42, {R, R, R, R, R}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StatusReport, InvalidDateIsTheReportedError) {
    SimulatedDevice d(withDate("31-04-24"));
    const fd::StatusReport report = fd::queryStatus(d.device(), kUrl);
    // The text shows full stops where the device sent hyphens: it is put together from the day,
    // month and year and is not the raw reply.
    EXPECT_EQ(report.error, "'31.04.24' is not a valid date");
    EXPECT_FALSE(d.state.FuDate.has_value());
}

TEST(StatusReport, ALinkThatFailsEndsTheQueryWithItsError) {
    SimulatedDevice d({});
    int requests = 0;
    // The device goes away while the turnover request waits for its reply.
    d.beforeReply = [&] {
        // Requests are counted from the start of the query: identity, date, then turnover as the
        // third. Closing the link from duringWait makes the failure come in the middle of the
        // wait, after the request was taken.
        if (++requests == 3) {
            d.fake->duringWait = [&] { d.link.Close(); };
        }
    };
    const fd::StatusReport report = fd::queryStatus(d.device(), kUrl);
    // Unlike a silent device, which only skips a step, a broken link fails the step and leaves the
    // later ones not run.
    EXPECT_EQ(report.outcomes, (std::array{R, R, F, N, N}));
    EXPECT_EQ(report.error, "Read error (Error: 5)");
}

// ---- Restart ----------------------------------------------------------------------------

using fd::RestartStep;

TEST(Restart, RunsEveryStepInOrderWithItsPausesAndReopens) {
    SimulatedDevice d({});
    d.link.Close();
    std::vector<RestartStep> steps;
    std::vector<milliseconds> times;
    int opens = 0;
    // Set after the constructor has opened the link, so that opening is not counted.
    d.link.AfterOpen = [&] { ++opens; };
    // The callback notes each step with the virtual time at which it is announced, which is before
    // the step does its work.
    fd::runRestart(d.device(), fd::SecretText(u"abcdefg1"), "ttyS3", [&](RestartStep s) {
        steps.push_back(s);
        times.push_back(d.clock.now());
    });

    std::vector<RestartStep> all;
    // Builds the expected list from the enumerators' values 0 to kRestartSteps - 1, so a step left
    // out, repeated or out of order fails the comparison.
    for (std::size_t i = 0; i < fd::kRestartSteps; ++i) {
        all.push_back(static_cast<RestartStep>(i));
    }
    EXPECT_EQ(steps, all);
    EXPECT_EQ(d.link.Port(), "ttyS3") << "a closed link opens on the given port";
    EXPECT_EQ(opens, 2) << "opened at the start and again at the end";
    EXPECT_TRUE(d.link.Connected());
    const auto index = [](RestartStep s) { return static_cast<std::size_t>(s); };
    // times runs parallel to steps, so with the steps in order an enumerator's value is also its
    // index. The time from a wait to the step after it must cover the whole pause; it may be
    // longer.
    EXPECT_GE(times[index(RestartStep::PingAfterBoot)] - times[index(RestartStep::WaitReboot)],
              fd::kRebootPause);
    EXPECT_GE(times[index(RestartStep::PingBack)] - times[index(RestartStep::WaitBack)],
              fd::kBackPause);
}

TEST(Restart, AnOpenLinkIsNotOpenedAgainAndALinkErrorEndsTheSequence) {
    SimulatedDevice d({});
    std::vector<RestartStep> steps;
    const auto run = [&] {
        fd::runRestart(d.device(), fd::SecretText(u"abcdefg1"), "ttyS3", [&](RestartStep s) {
            steps.push_back(s);
            // The link closes when the step is announced, so its first use within the step raises
            // the error. The error must come out of runRestart and not be taken for a missing
            // reply.
            if (s == RestartStep::Ping) {
                d.link.Close(); // the device goes away
            }
        });
    };
    try {
        run();
        // Records the failure without leaving the test, so the checks on steps still run.
        ADD_FAILURE() << "the closed link did not end the sequence";
    } catch (const fd::Error& e) {
        EXPECT_STREQ(e.what(), "Port Not Open (Error: 9)");
    }
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.front(), RestartStep::AccessCode) << "an open link is not opened again";
    EXPECT_EQ(steps.back(), RestartStep::Ping) << "nothing after the failed step";
}

} // namespace
