// The push on its own: the remote-write request against the text file of the same run, the
// retries on virtual time against scripted receivers, and the spool on a real folder.
#include "core/error.h"
#include "fdquery/prometheus.h"
#include "fdquery/push.h"
#include "fdquery/push_client.h"
#include "fdquery/remote_write.h"
#include "fdquery/run_metrics.h"
#include "fdquery/spool.h"
#include "remote_write.pb-c.h"
#include "support/status_reports.h"

#ifndef _WIN32
#include "support/file_mode.h"

#include <sys/stat.h>
#include <unistd.h>
#endif

#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <array>
#include <charconv>
#include <cmath>
#include <deque>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <set>
#include <snappy.h>
#include <string>
#include <vector>

namespace {

using fdquery::Attempt;
using std::chrono::milliseconds;
using Kind = Attempt::Kind;

/// A series as a set of labels (name to value), __name__ among them.
using Labels = std::map<std::string, std::string>;

/// Each series of a request body: its labels, then its one sample's value and timestamp.
struct Decoded {
    // Kept as a list of pairs because a map would sort the names and swallow repeats, and both the
    // order on the wire and the absence of duplicates are things the tests check.
    std::vector<std::vector<std::pair<std::string, std::string>>> labels; // as sent
    // Keyed by the whole label set, so two series that differ in one label are two entries, and
    // comparing maps does not depend on the order the series were sent in.
    std::map<Labels, std::pair<double, std::int64_t>> samples;
};

// Undoes the body layer by layer: snappy's block format first, then the protobuf message, then one
// entry per series. Failures are recorded with EXPECT and ADD_FAILURE because the function returns
// a value, and gtest's ASSERT macros can only be used where the function returns void. A body that
// cannot be read gives an empty Decoded.
Decoded decode(const std::string& body) {
    std::string packed;
    EXPECT_TRUE(snappy::Uncompress(body.data(), body.size(), &packed))
        << "not snappy's block format";
    // With a null allocator protobuf-c uses malloc. The returned tree belongs to this function, so
    // what is needed from it is copied into strings and numbers before it is freed below.
    Remotewrite__WriteRequest* request = remotewrite__write_request__unpack(
        nullptr, packed.size(), reinterpret_cast<const std::uint8_t*>(packed.data()));
    Decoded decoded;
    // protobuf-c answers malformed input with null, so this return comes before any field is read
    // and leaves nothing to free.
    if (request == nullptr) {
        ADD_FAILURE() << "not a WriteRequest";
        return decoded;
    }
    for (std::size_t i = 0; i < request->n_timeseries; ++i) {
        const Remotewrite__TimeSeries* series = request->timeseries[i];
        std::vector<std::pair<std::string, std::string>> labels;
        for (std::size_t j = 0; j < series->n_labels; ++j) {
            labels.emplace_back(series->labels[j]->name, series->labels[j]->value);
        }
        decoded.labels.push_back(labels);
        EXPECT_EQ(series->n_samples, 1u);
        // The sample is read only when there is exactly one; with none, samples[0] would be
        // outside the array. The expectation above has already reported the other counts.
        if (series->n_samples == 1) {
            // A map keeps one entry per name, so a name sent twice makes the set smaller than the
            // list: three pairs with "port" twice give a set of two.
            const Labels set(labels.begin(), labels.end());
            EXPECT_EQ(set.size(), labels.size()) << "a label given twice";
            // emplace leaves an existing entry alone and returns false in second, which is how a
            // label set that occurs in two series is noticed instead of overwritten.
            EXPECT_TRUE(decoded.samples
                            .emplace(set, std::pair(series->samples[0]->value,
                                                    series->samples[0]->timestamp))
                            .second)
                << "a series given twice";
        }
    }
    // Frees the whole tree at once, series, labels and samples included; null names the same
    // default allocator the unpacking used.
    remotewrite__write_request__free_unpacked(request, nullptr);
    return decoded;
}

/// The text exposition's samples, as a collector reads them: labels unescaped, the value
/// as a number.
std::map<Labels, double> parseText(const std::string& text) {
    // Walks the text line by line. It expects the exposition's own shape: every line ends in a
    // line break, and every sample line has labels in braces, one space, then the value with no
    // timestamp after it.
    std::map<Labels, double> samples;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        // HELP and TYPE lines carry no sample. A line break inside a label value is escaped as a
        // backslash and n, so a value cannot start a line of its own here.
        if (line.empty() || line[0] == '#') {
            continue;
        }
        Labels labels;
        const std::size_t brace = line.find('{');
        labels["__name__"] = line.substr(0, brace);
        std::size_t i = brace + 1;
        // The closing brace is looked for only between labels. Inside a quoted value the loop
        // below consumes it, so a brace within a value does not end the label set.
        while (line[i] != '}') {
            const std::size_t equals = line.find("=\"", i);
            const std::string name = line.substr(i, equals - i);
            std::string value;
            // Starts two past the equals sign, over the sign and the opening quote. Only an
            // unescaped quote ends the value, because an escaped one is consumed together with its
            // backslash.
            for (i = equals + 2; line[i] != '"'; ++i) {
                if (line[i] == '\\') {
                    ++i;
                    // Only an escaped n changes its meaning; an escaped quote or backslash stands
                    // for itself. The text a\\n (two backslashes and an n) therefore reads as a
                    // backslash followed by the letter n, not as a line break.
                    value += line[i] == 'n' ? '\n' : line[i];
                } else {
                    value += line[i];
                }
            }
            labels[name] = value;
            // Here i is on the closing quote. A comma after it means another label, so both are
            // skipped; otherwise only the quote is, which leaves i on the closing brace and ends
            // the outer loop.
            i += line[i + 1] == ',' ? 2 : 1;
        }
        double value = 0;
        // Two past the closing brace: the brace itself and the space before the value.
        const std::string number = line.substr(i + 2);
        // from_chars ignores the locale, so a decimal point is read as one on any machine, and
        // gives the double nearest to the printed text. That lets the test compare values for
        // equality.
        std::from_chars(number.data(), number.data() + number.size(), value);
        samples[labels] = value;
    }
    return samples;
}

// A port whose device answered in full. Start and durations are fixed numbers so that the metrics
// made from them are the same in each run; the port and the device's number are what the tests
// vary, since both end up in labels.
fdquery::PortStatus answered(const std::string& port, const std::string& number) {
    fdquery::PortStatus status;
    status.port = port;
    status.report = fdtest::fullyRead({.number = number, .date = {2024, 3, 15}, .total = 1235.5});
    status.started = std::chrono::system_clock::time_point(milliseconds(1'797'843'460'724));
    status.elapsed = milliseconds(31);
    status.held = milliseconds(30);
    return status;
}

// A port that could not be opened: it has an error text and a failure kind but no report and no
// held time. Its start is one millisecond after that of answered, so a sample stamped with a
// port's own start instead of the request's time would stand out.
fdquery::PortStatus missing(const std::string& port) {
    fdquery::PortStatus status;
    status.port = port;
    status.error = "Unable to open com port (Error: 2)";
    status.openFailure = fd::OpenFailure::Missing;
    status.started = std::chrono::system_clock::time_point(milliseconds(1'797'843'460'725));
    status.elapsed = milliseconds(1);
    return status;
}

// Uses the text exposition as the yardstick for the binary request: both are made from the same
// metrics, the text is parsed back, adjusted for the differences a receiver expects, and the two
// maps must be equal. An error in a single value, label or escape shows up as a differing entry.
TEST(RemoteWrite, CarriesTheSeriesAndValuesOfTheTextFileWithTheShopsLabelsSortedAndStamped) {
    // A device that answers with a quote, a backslash and a line break in its number, one
    // whose number is empty (its label left out, as a scrape leaves it), and a missing
    // port with a Cyrillic name.
    const std::vector<fdquery::PortStatus> results = {answered("/dev/ttyUSB0", "DT\"12\\34\n56"),
                                                      answered("COM3", ""), missing("/dev/каса")};
    const fdquery::RunMetrics metrics = fdquery::runMetrics(results);
    // The timestamp is handed in rather than read from a clock, so each sample can be compared
    // with the exact number below.
    const Decoded sent =
        decode(fdquery::remoteWriteBody(metrics, {"fdlink", "Магазин №7"}, 1'797'843'460'724));

    std::map<Labels, double> expected;
    for (const auto& [text, value] : parseText(fdquery::textExposition(metrics))) {
        Labels labels = text;
        // An empty label value means the same as no label in Prometheus, and the request leaves
        // such labels out, while the text file writes them. Without this the device with the empty
        // number would differ in its keys alone.
        std::erase_if(labels, [](const auto& label) { return label.second.empty(); });
        labels["job"] = "fdlink";
        labels["instance"] = "Магазин №7";
        expected[labels] = value;
    }
    std::map<Labels, double> values;
    for (const auto& [labels, sample] : sent.samples) {
        values[labels] = sample.first;
        // The one timestamp of the request applies to every series, including those of the port
        // that started a millisecond later.
        EXPECT_EQ(sample.second, 1'797'843'460'724) << labels.at("__name__");
    }
    EXPECT_EQ(values, expected);
    // Comparing maps alone could hide a sample lost on both sides. The count ties the decoded
    // series to the metrics they were made from.
    EXPECT_EQ(sent.samples.size(), metrics.samples.size());
    for (const auto& labels : sent.labels) {
        ASSERT_FALSE(labels.empty());
        EXPECT_EQ(labels.front().first, "__name__");
        for (std::size_t i = 1; i < labels.size(); ++i) {
            // Strictly less than, so the check covers repeated names as well as the order. The
            // comparison is by bytes, in which the underscore of __name__ comes before lower-case
            // letters.
            EXPECT_LT(labels[i - 1].first, labels[i].first) << "labels not sorted by name";
            EXPECT_FALSE(labels[i].second.empty()) << labels[i].first;
        }
    }
}

// Protobuf strings have to be valid UTF-8, while error texts and instance names may hold any
// bytes. Two kinds are tried: 0xff, which occurs nowhere in UTF-8, and 0xc3, which opens a
// two-byte character that the text ends before completing.
TEST(RemoteWrite, ABytesThatIsNoUtf8BecomesAReplacementCharacter) {
    fdquery::RunMetrics metrics;
    // The sample has no family declared for it: the request is built from the samples, so none is
    // needed here.
    metrics.samples.push_back(
        {"fdlink_query_error_info", {{"port", "COM3"}, {"error", "a\xff"}}, 1});
    const Decoded sent = decode(fdquery::remoteWriteBody(metrics, {"fdlink", "shop\xc3"}, 1));
    ASSERT_EQ(sent.samples.size(), 1u);
    const Labels& labels = sent.samples.begin()->first;
    // The three bytes EF BF BD are U+FFFD in UTF-8. The letter before the bad byte survives, so
    // only the byte itself is replaced and the rest of the text stays readable.
    EXPECT_EQ(labels.at("error"), "a\xef\xbf\xbd");
    EXPECT_EQ(labels.at("instance"), "shop\xef\xbf\xbd");
}

// The kinds decide what happens to a request later: Retry is tried again within the run, Refused
// may set it aside, and the others keep it for a later run. The table therefore includes the edges
// of the ranges, such as 599 against 600, and the 4xx codes that are exceptions among their
// neighbours.
TEST(Push, WhatEachHttpStatusMeans) {
    const std::vector<std::pair<int, Kind>> cases = {
        {200, Kind::Sent},       {204, Kind::Sent},        {500, Kind::Retry},
        {503, Kind::Retry},      {599, Kind::Retry},       {429, Kind::Retry},
        {408, Kind::Retry},      {401, Kind::AuthRefused}, {403, Kind::AuthRefused},
        {400, Kind::Refused},    {422, Kind::Refused},     {404, Kind::WrongSetUp},
        {405, Kind::WrongSetUp}, {413, Kind::WrongSetUp},  {415, Kind::WrongSetUp},
        {301, Kind::Failed},     {307, Kind::Failed},      {100, Kind::Failed},
        {600, Kind::Failed},
    };
    for (const auto& [status, kind] : cases) {
        EXPECT_EQ(fdquery::kindOfStatus(status), kind) << status;
    }
}

// Secrets can come back in a receiver's error text, so the mask has to find them plain and
// percent-encoded. The cases pass them in an unhelpful order on purpose: masking "tok-1" first
// would turn "Bearer tok-1" into "Bearer [hidden]" and the longer secret would no longer match.
TEST(Push, SecretsAreMaskedInAnyFormAndWhole) {
    struct Case {
        std::string text;
        std::vector<QByteArray> secrets;
        std::string masked;
    };
    const std::vector<Case> cases = {
        // A secret inside a longer one: the longer one goes whole, whatever the order.
        {"you sent Bearer tok-1, tok-1", {"tok-1", "Bearer tok-1"}, "you sent [hidden], [hidden]"},
        // As a URL carries it.
        {"key=a%20b%2F%D0%A9&x", {"a b/\xd0\xa9"}, "key=[hidden]&x"},
        // An empty one masks nothing.
        {"the text as it was", {"", "absent"}, "the text as it was"},
        {"", {"tok"}, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fdquery::maskSecrets(c.text, c.secrets), c.masked) << c.text;
    }
}

// The header has two forms, a count of seconds and a date, and both become a wait from now. A past
// date gives 0 rather than a negative wait, a huge count is cut to 86,400,000 ms, which is one
// day, and signs or words give no wait at all, which is different from a wait of 0.
TEST(Push, RetryAfterInSecondsOrAsAnHttpDate) {
    // Wed, 21 Oct 2015 07:28:00 GMT
    const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'445'412'480));
    const std::vector<std::pair<const char*, std::optional<milliseconds>>> cases = {
        {"5", milliseconds(5000)},
        {" 0 ", milliseconds(0)},
        {"Wed, 21 Oct 2015 07:28:30 GMT", milliseconds(30'000)},
        {"Wed, 21 Oct 2015 07:27:00 GMT", milliseconds(0)}, // past
        {"999999999", milliseconds(86'400'000)},
        {"-1", std::nullopt},
        {"+5", std::nullopt},
        {"soon", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, wait] : cases) {
        EXPECT_EQ(fdquery::parseRetryAfter(text, now), wait) << text;
    }
}

/// Time that passes only when the code waits or a request takes it.
class VirtualClock final : public fd::Clock {
public:
    // Advances the time and the total of waits together. Code under test that waits 30 seconds
    // returns at once, so the tests can check exact instants without taking that long.
    void Sleep(milliseconds duration) override {
        now_ += duration;
        slept += duration;
    }
    milliseconds now() const override { return now_; }
    // Time taken by a request rather than by a wait: it moves now but not slept, which lets a test
    // tell the two apart.
    void pass(milliseconds duration) { now_ += duration; }

    // The sum of all waits since the clock was made, public so that tests can read it directly.
    milliseconds slept{0};

private:
    milliseconds now_{0};
};

/// A receiver that answers each request with the next of its replies (the last one again
/// when they run out); a reply of kind Retry with no reason takes its whole timeout, as a
/// receiver that never answers.
class ScriptedSender final : public fdquery::Sender {
public:
    // Holds the clock by reference, and it has to be the one the retry code waits on; otherwise
    // the start times recorded here would not include the backoff. There must be at least one
    // reply.
    ScriptedSender(VirtualClock& clock, std::vector<Attempt> replies)
        : clock_(clock), replies_(std::move(replies)) {}

    Attempt send(const fdquery::Request& request, milliseconds timeout) override {
        // Recorded before the reply is chosen, because the number of bodies so far is the index of
        // the try.
        bodies.push_back(request.body);
        formats.push_back(request.format);
        // Taken before the clock moves, so this is the start of the try and not its end.
        sentAt.push_back(clock_.now());
        timeouts.push_back(timeout);
        // The count is cut to the last reply: with two replies the first try gets index 0, the
        // second index 1, and a third min(3, 2) - 1 = 1 again. A single reply thus scripts a
        // receiver that always answers the same.
        Attempt reply = replies_[std::min(bodies.size(), replies_.size()) - 1];
        if (reply.kind == Kind::Retry && reply.reason.empty()) {
            // The whole timeout passes on the clock, so a try limited to 10 s costs the run 10 s
            // of its bound.
            clock_.pass(timeout);
            reply.reason = "no answer";
        } else {
            // A small fixed cost per answered request. It is the 20 ms that appears in expected
            // start times such as 1020 and 3040.
            clock_.pass(milliseconds(20));
        }
        return reply;
    }

    std::vector<std::string> bodies;
    std::vector<const fdquery::PushFormat*> formats;
    std::vector<milliseconds> sentAt;
    std::vector<milliseconds> timeouts;

private:
    VirtualClock& clock_;
    std::vector<Attempt> replies_;
};

/// A remote-write request of that body.
fdquery::Request rw(std::string body) {
    return {&fdquery::remoteWriteFormat(), std::move(body)};
}

// The default reason is not empty on purpose: ScriptedSender reads a Retry with an empty reason as
// a receiver that never answers, so a test that means a timeout has to pass "" itself.
Attempt reply(Kind kind, std::string reason = "x", std::optional<milliseconds> after = {}) {
    return {kind, std::move(reason), after};
}

// Each case gives the replies and the exact start of every try. The doubling case runs as 0, then
// 20 ms for the request and 1 s of wait to 1020, 20 ms and 2 s to 3040, 20 ms and 4 s to 7060. The
// bound covers waits and requests together, so a wait that would reach past it is not begun.
TEST(Push, RetriesWithBackoffWithinTheBound) {
    const milliseconds s(1000);
    struct Case {
        const char* name;
        std::vector<Attempt> replies;
        Kind outcome;
        std::vector<milliseconds> sentAt; // each try's start
    };
    const std::vector<Case> cases = {
        {"503 then 200: one retry after a second",
         {reply(Kind::Retry, "HTTP 503"), reply(Kind::Sent)},
         Kind::Sent,
         {0 * s, s + milliseconds(20)}},
        {"a backoff that doubles",
         {reply(Kind::Retry), reply(Kind::Retry), reply(Kind::Retry), reply(Kind::Sent)},
         Kind::Sent,
         {0 * s, milliseconds(1020), milliseconds(3040), milliseconds(7060)}},
        {"429 with Retry-After: its wait, not the backoff",
         {reply(Kind::Retry, "HTTP 429", 5 * s), reply(Kind::Sent)},
         Kind::Sent,
         {0 * s, milliseconds(5020)}},
        // A wait shorter than the backoff's own step (0, a date past) gets the step.
        {"Retry-After: 0 waits as long as the backoff",
         {reply(Kind::Retry, "HTTP 503", 0 * s), reply(Kind::Retry, "HTTP 503", 0 * s),
          reply(Kind::Retry, "HTTP 503", s), reply(Kind::Sent)},
         Kind::Sent,
         {0 * s, milliseconds(1020), milliseconds(3040), milliseconds(7060)}},
        {"a Retry-After past the bound: not waited for",
         {reply(Kind::Retry, "HTTP 429", 60 * s), reply(Kind::Sent)},
         Kind::Retry,
         {0 * s}},
        {"401: never retried", {reply(Kind::AuthRefused, "HTTP 401")}, Kind::AuthRefused, {0 * s}},
        {"400: never retried", {reply(Kind::Refused, "HTTP 400")}, Kind::Refused, {0 * s}},
        {"a certificate that does not verify: never retried",
         {reply(Kind::Failed, "certificate")},
         Kind::Failed,
         {0 * s}},
        // Waits of 1, 2, 4, 8 and 8 s: the sixth try at 23 s, and 8 s more would pass 30.
        {"always 503: given up before the bound",
         {reply(Kind::Retry, "HTTP 503")},
         Kind::Retry,
         {0 * s, milliseconds(1020), milliseconds(3040), milliseconds(7060), milliseconds(15080),
          milliseconds(23100)}},
        // 10 s, then twice that cut to what is left, for a receiver that may be slow.
        {"a receiver that never answers", {reply(Kind::Retry, "")}, Kind::Retry, {0 * s, 11 * s}},
    };
    for (const Case& c : cases) {
        VirtualClock clock;
        // Clock and sender are made anew for each case, so every start time counts from 0.
        ScriptedSender sender(clock, c.replies);
        const Attempt result =
            fdquery::sendWithRetries(sender, rw("body"), clock, fdquery::kPushBound);
        EXPECT_EQ(result.kind, c.outcome) << c.name;
        EXPECT_EQ(sender.sentAt, c.sentAt) << c.name;
        // Looks at where the clock ended, whereas the loop below looks at where each try could
        // have ended had the receiver stayed silent.
        EXPECT_LE(clock.now(), fdquery::kPushBound) << c.name;
        for (std::size_t i = 0; i < sender.timeouts.size(); ++i) {
            // A try's timeout has to be cut to what is left, even if the answer came quickly. The
            // second try of the silent receiver starts at 11 s and may take 19 s, which ends at
            // the bound exactly.
            EXPECT_LE(sender.sentAt[i] + sender.timeouts[i], fdquery::kPushBound) << c.name;
        }
        // Once there was more than one try the reason tells how many, also when the last one
        // succeeded: six for the receiver that answers 503 throughout. A single try needs no such
        // note.
        if (c.sentAt.size() > 1) {
            EXPECT_NE(result.reason.find(std::to_string(c.sentAt.size()) + " tries"),
                      std::string::npos)
                << c.name << ": " << result.reason;
        }
    }
}

// The first backoff is one second and the stop arrives after half of it. For the push to end
// before the second is over, the wait has to be made of shorter sleeps with the flag looked at
// between them; one long sleep would bring slept to 1000 ms and fail the last check.
TEST(Push, AStopDuringTheWaitEndsItThere) {
    VirtualClock clock;
    std::atomic<int> stop{0};
    /// SIGTERM comes half a second into the wait after a 503.
    class StoppedClock final : public fd::Clock {
    public:
        StoppedClock(VirtualClock& clock, std::atomic<int>& stop) : clock_(clock), stop_(stop) {}
        void Sleep(milliseconds duration) override {
            // Passes the sleep on to the shared clock, which the sender uses too, before it looks
            // at the total; the flag is thus set during a sleep and seen only when the waiting
            // code runs again.
            clock_.Sleep(duration);
            if (clock_.slept >= milliseconds(500)) {
                // 15 is the number of SIGTERM. The flag holds a signal's number, with 0 for none.
                stop_.store(15);
            }
        }
        milliseconds now() const override { return clock_.now(); }

    private:
        VirtualClock& clock_;
        std::atomic<int>& stop_;
    } stopping(clock, stop);
    ScriptedSender sender(clock, {reply(Kind::Retry, "HTTP 503"), reply(Kind::Sent)});
    const Attempt result =
        fdquery::sendWithRetries(sender, rw("body"), stopping, fdquery::kPushBound, &stop);
    // The result is the last answer the receiver gave, not a kind of its own for a stop, so the
    // request counts as one to be tried again later.
    EXPECT_EQ(result.kind, Kind::Retry);
    EXPECT_EQ(sender.bodies.size(), 1u);
    EXPECT_GE(clock.slept, milliseconds(500));
    // The upper limit is what proves the early end; the 20 ms of the request are not in slept and
    // do not blur it.
    EXPECT_LT(clock.slept, milliseconds(1000));
}

// Reads in binary mode because request bodies may hold any byte and text mode would alter line
// endings on Windows. A file that cannot be opened gives an empty string, which then differs from
// the expected body.
std::string bytesOf(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Keeps the order of the paths, so comparing the result with a list checks the order of the
// requests as well as their bodies.
std::vector<std::string> contents(const std::vector<std::filesystem::path>& files) {
    std::vector<std::string> out;
    for (const auto& file : files) {
        out.push_back(bytesOf(file));
    }
    return out;
}

std::vector<std::filesystem::path> filesEnding(const std::filesystem::path& folder,
                                               const std::string& suffix) {
    // A directory iterator gives entries in no particular order, hence the sort. The spool's file
    // names begin with their time, so sorting by path puts the oldest first.
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename().string().ends_with(suffix)) {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Every case starts with old1 and old2 waiting and pushes "own". What differs is the answers, and
// with them where each request ends: taken, still waiting, or set aside as a .refused file. A
// failure stops the queue, while a refusal lets it go on until it is clear whether the receiver
// takes others.
TEST(Push, TheSpoolGoesFirstOldestFirstAndWhatIsNotTakenStays) {
    // A fixed moment, 20,000 days after the epoch, so that the file names and their order are the
    // same in every run.
    const auto t0 = std::chrono::system_clock::time_point(std::chrono::hours(480'000));
    struct Case {
        const char* name;
        std::vector<Attempt> replies;     // for old1, old2, then the run's own
        std::vector<std::string> waiting; // what stays, oldest first
        std::vector<std::string> aside;
        // True only when nothing was left behind: it is false in the cases where an older request
        // is refused, although the run's own was taken.
        bool sent;
        // Kind::Sent here means that the push had no failure to report, which can go together with
        // sent being false when a request was set aside or kept as too old.
        Kind failedAs;
    };
    const Attempt ok = reply(Kind::Sent);
    const std::vector<Case> cases = {
        {"all taken", {ok, ok, ok}, {}, {}, true, Kind::Sent},
        {"the receiver down: nothing removed, the run's own kept after the others",
         {reply(Kind::Retry, "", {})},
         {"old1", "old2", "own"},
         {},
         false,
         Kind::Retry},
        {"a wrong password keeps the spool",
         {reply(Kind::AuthRefused, "HTTP 401")},
         {"old1", "old2", "own"},
         {},
         false,
         Kind::AuthRefused},
        {"taken up to the one that failed",
         {ok, reply(Kind::Failed, "certificate")},
         {"old2", "own"},
         {},
         false,
         Kind::Failed},
        {"a 400, then another taken: the receiver takes others, so the 400 was for the "
         "request: set aside",
         {reply(Kind::Refused, "HTTP 400"), ok, ok},
         {},
         {"old1"},
         false,
         Kind::Sent},
        {"two 400s before any is taken: maybe a wrong set-up, all kept",
         {reply(Kind::Refused, "HTTP 400")},
         {"old1", "old2", "own"},
         {},
         false,
         Kind::Refused},
        {"a wrong address or set-up (404, 405, 413) keeps the spool",
         {ok, reply(Kind::WrongSetUp, "HTTP 404 Not Found: remote write receiver needs to be "
                                      "enabled")},
         {"old2", "own"},
         {},
         false,
         Kind::WrongSetUp},
        {"a 400 for samples too old: kept, the newer ones go on",
         {reply(Kind::Refused, "HTTP 400 Bad Request: out of bounds"), ok, ok},
         {"old1"},
         {},
         false,
         Kind::Sent},
        {"the run's own refused for good",
         {ok, ok, reply(Kind::Refused, "HTTP 400")},
         {},
         {"own"},
         false,
         Kind::Sent},
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        const std::filesystem::path folder =
            std::filesystem::path(dir.path().toStdString()) / "spool";
        // Each case has its own temporary folder, so requests that stay or are set aside in one
        // cannot reach the next.
        fdquery::Spool spool(folder);
        spool.add("old1", t0);
        spool.add("old2", t0 + std::chrono::minutes(5));
        VirtualClock clock;
        ScriptedSender sender(clock, c.replies);
        const fdquery::PushReport report = fdquery::pushRun(spool, sender, rw("own"), clock);
        EXPECT_EQ(contents(spool.waiting()), c.waiting) << c.name;
        EXPECT_EQ(contents(filesEnding(folder, ".refused")), c.aside) << c.name;
        EXPECT_EQ(report.sent, c.sent) << c.name;
        // The optional failure text and the kind must agree: there is a text exactly when failedAs
        // is something other than Sent.
        EXPECT_EQ(report.failure.has_value(), c.failedAs != Kind::Sent) << c.name;
        EXPECT_EQ(report.failedAs, c.failedAs) << c.name;
        EXPECT_EQ(report.waiting, c.waiting.size()) << c.name;
        EXPECT_EQ(report.setAside.size(), c.aside.size()) << c.name;
        // Oldest first, each once per try, the run's own last.
        const std::vector<std::string> order = {"old1", "old2", "own"};
        // Matches the bodies against the allowed order with an index that only moves forward. A
        // repeated body leaves it in place, so retries pass: old1, old1, old2, own gives 0, 0, 1,
        // 2. Had old1 come again after old2, the index would run to 3 and fail.
        for (std::size_t i = 0, next = 0; i < sender.bodies.size(); ++i) {
            while (next < order.size() && sender.bodies[i] != order[next]) {
                ++next;
            }
            EXPECT_LT(next, order.size()) << c.name << ": sent out of order";
        }
        EXPECT_LE(clock.now(), fdquery::kPushBound) << c.name;
    }
}

/// The runs that take turns on a spool: the other one holds its lock while this one waits.
TEST(Push, RunsSharingASpoolTakeTurnsOnIt) {
    // The lock is taken by the test before the push starts and let go, or not, at a time on the
    // virtual clock. In the first case the push has to wait 2 s and then look at the spool afresh;
    // in the second it gives up at the bound, having sent nothing but kept its own request.
    const auto t0 = std::chrono::system_clock::time_point(std::chrono::hours(480'000));
    // Twice the bound, a moment the clock does not reach while the push keeps within its bound.
    const milliseconds never = fdquery::kPushBound * 2;
    struct Case {
        const char* name;
        milliseconds otherEnds;           // when the other run lets the spool go
        std::vector<std::string> sent;    // what this run sends
        std::vector<std::string> waiting; // what stays
        bool failed;
    };
    const std::vector<Case> cases = {
        // The other run sent the old requests meanwhile: each goes once, this run's own next.
        {"the other run ends within the bound", milliseconds(2'000), {"own"}, {}, false},
        {"the other run holds the spool past the bound: this run's own is kept",
         never,
         {},
         {"old1", "old2", "own"},
         true},
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        fdquery::Spool spool(std::filesystem::path(dir.path().toStdString()) / "spool");
        spool.add("old1", t0);
        spool.add("old2", t0 + std::chrono::minutes(5));
        // Held through a pointer so that the callback below can end the lock in the middle of the
        // push, by destroying it.
        auto other = std::make_unique<fdquery::SpoolLock>(spool);
        ASSERT_TRUE(other->tryTake()) << c.name;
        /// The other run's push, as this one's clock sees it.
        class OtherRun final : public fd::Clock {
        public:
            OtherRun(VirtualClock& clock, std::function<void()> end, milliseconds at)
                : clock_(clock), end_(std::move(end)), at_(at) {}
            // The other run acts from inside this run's sleep: once the clock reaches the set time
            // the callback runs, and the waiting push goes on only after it has returned. No
            // second thread is needed.
            void Sleep(milliseconds duration) override {
                clock_.Sleep(duration);
                if (end_ && clock_.now() >= at_) {
                    // exchange empties the callback before calling it, so it runs once however
                    // many more sleeps follow.
                    std::exchange(end_, nullptr)();
                }
            }
            milliseconds now() const override { return clock_.now(); }

        private:
            VirtualClock& clock_;
            std::function<void()> end_;
            milliseconds at_;
        };
        VirtualClock clock;
        OtherRun otherRun(
            clock,
            [&] {
                for (const auto& request : spool.waiting()) {
                    // The waiting push has already put its own request into the spool by the time
                    // it waits for the lock, so the other run has to leave that one alone for this
                    // run to send it.
                    if (bytesOf(request) != "own") {
                        spool.remove(request);
                    }
                }
                // Gives up the lock. The old requests are gone by then, which is why this run
                // sends only its own.
                other.reset();
            },
            c.otherEnds);
        ScriptedSender sender(clock, {reply(Kind::Sent)});
        const fdquery::PushReport report = fdquery::pushRun(spool, sender, rw("own"), otherRun);
        EXPECT_EQ(sender.bodies, c.sent) << c.name;
        EXPECT_EQ(contents(spool.waiting()), c.waiting) << c.name;
        EXPECT_EQ(report.failure.has_value(), c.failed) << c.name;
        EXPECT_EQ(report.sent, !c.failed) << c.name;
        EXPECT_EQ(report.waiting, c.waiting.size()) << c.name;
        EXPECT_LE(clock.now(), fdquery::kPushBound) << c.name;
        // In the second case nothing is sent and there is no first time to look at.
        if (!sender.sentAt.empty()) {
            EXPECT_GE(sender.sentAt.front(), c.otherEnds) << c.name << ": sent before its turn";
        }
        // The message has to name the process that holds the spool, so that someone can look for
        // it. Here the lock was taken in the test's own process, hence its own id.
        if (report.failure) {
            const std::string process =
                "process " + std::to_string(QCoreApplication::applicationPid());
            EXPECT_NE(report.failure->find("held by another run"), std::string::npos)
                << *report.failure;
            EXPECT_NE(report.failure->find(process), std::string::npos) << *report.failure;
        }
    }
}

TEST(Push, ARequestGoneMeanwhileIsPassedOverAndIsNoFailure) {
    // Another run's bound drops the next request while this one sends the first.
    const auto t0 = std::chrono::system_clock::time_point(std::chrono::hours(480'000));
    QTemporaryDir dir;
    fdquery::Spool spool(std::filesystem::path(dir.path().toStdString()) / "spool");
    spool.add("old1", t0);
    // add returns the path of the new file, which the sender below needs in order to remove it
    // behind the push's back.
    const std::filesystem::path old2 = spool.add("old2", t0 + std::chrono::minutes(5));
    VirtualClock clock;
    class Dropping final : public fdquery::Sender {
    public:
        Dropping(ScriptedSender& sender, std::filesystem::path gone)
            : sender_(sender), gone_(std::move(gone)) {}
        Attempt send(const fdquery::Request& request, milliseconds timeout) override {
            // Runs before the answer to old1, when the push may already have listed old2 as
            // waiting. The later calls remove a file that is gone already, which
            // std::filesystem::remove answers with false and no exception.
            std::filesystem::remove(gone_);
            return sender_.send(request, timeout);
        }

    private:
        ScriptedSender& sender_;
        std::filesystem::path gone_;
    };
    ScriptedSender sender(clock, {reply(Kind::Sent)});
    Dropping dropping(sender, old2);
    const fdquery::PushReport report = fdquery::pushRun(spool, dropping, rw("own"), clock);
    // The missing request leaves no trace: nothing sent in its place, no failure, no entry left
    // alone, and the run still counts as sent in full.
    EXPECT_EQ(sender.bodies, (std::vector<std::string>{"old1", "own"}));
    EXPECT_TRUE(report.sent);
    EXPECT_FALSE(report.failure);
    EXPECT_TRUE(report.leftAlone.empty());
    EXPECT_TRUE(report.setAside.empty());
    EXPECT_TRUE(spool.waiting().empty());
}

#ifndef _WIN32
/// Root reads every file: where the test runs as root, the spool's folder is given to
/// another user (uid 65534) and the test runs as that one, so that a file it cannot read,
/// or one of another user's, can be made.
class AsAnotherUser {
public:
    static constexpr uid_t kUid = 65534;

    // Acts only when the effective user is root. The folder is given away first, because after the
    // switch the process may no longer change owners. Only the effective id changes; the real one
    // stays root, which is what allows the way back.
    explicit AsAnotherUser(const std::filesystem::path& dir) : root_(::geteuid() == 0) {
        if (root_) {
            EXPECT_EQ(::chown(dir.c_str(), kUid, kUid), 0);
            EXPECT_EQ(::seteuid(kUid), 0);
        }
    }
    // Returns to root, so that clean-up and the tests that follow run with the rights they started
    // with.
    ~AsAnotherUser() {
        if (root_) {
            EXPECT_EQ(::seteuid(0), 0);
        }
    }
    // One object stands for one switch of the whole process, so it cannot be copied: a copy's end
    // would bring root back while the original still counts on the other user.
    AsAnotherUser(const AsAnotherUser&) = delete;
    AsAnotherUser& operator=(const AsAnotherUser&) = delete;

    /// Makes what only another user can; false when that cannot be done here.
    bool asOther(const std::function<void()>& make) const {
        if (!root_) {
            return false;
        }
        // Goes back to root for the one call, so the files made in it belong to uid 0, and then
        // returns to the unprivileged id before the caller goes on.
        EXPECT_EQ(::seteuid(0), 0);
        make();
        EXPECT_EQ(::seteuid(kUid), 0);
        return true;
    }

private:
    bool root_;
};
#endif

// Puts entries with names like the spool's own, but of the wrong kind, mode or owner, beside one
// real request. The push has to pass over each, name it with its reason, and still send the real
// request and its own. The entries depend on the platform and on the rights of the test's user, so
// only those that could be made are checked.
TEST(Spool, AnEntryThatIsNoRequestOfTheUsersIsLeftAndNamedAndTheOthersGo) {
    QTemporaryDir dir;
    const std::filesystem::path base(dir.path().toStdString());
    const std::filesystem::path folder = base / "spool";
#ifndef _WIN32
    // Declared after the temporary folder and before the spool: the spool's folder is then made by
    // the user the test runs as, and at the end root is back before the temporary folder is
    // removed.
    const AsAnotherUser user(base);
#endif
    fdquery::Spool spool(folder);
    const auto t0 = std::chrono::system_clock::time_point(std::chrono::hours(480'000));
    // Besides leaving a real request, this makes the spool's folder, in which the entries below
    // are then created.
    spool.add("old", t0);
    // The target of the symbolic link. It lies outside the spool and must be neither sent nor
    // changed.
    std::ofstream(base / "planted") << "planted";
    struct Entry {
        const char* name;
        std::function<bool(const std::filesystem::path&)> make; // false: cannot be made here
        // A part of the message the push gives for this entry; it is looked for together with the
        // entry's path.
        std::string why;
    };
    const std::vector<Entry> entries = {
        {"a symbolic link to a file of the user's",
         [&](const auto& path) {
             std::error_code error;
             std::filesystem::create_symlink(base / "planted", path, error);
             return !error;
         },
         "it is a symbolic link"},
        {"a folder", [](const auto& path) { return std::filesystem::create_directory(path); },
         "it is no regular file"},
#ifndef _WIN32
        {"a file that cannot be read",
         [](const auto& path) {
             std::ofstream(path) << "unread";
             // Mode 0 takes the right to read from the owner too, though not from root, which is
             // why the test runs as another user when it is started as root.
             return fdtest::setMode(QString::fromStdString(path.string()), 0);
         },
         "Permission denied"},
        {"a file others may write to",
         [](const auto& path) {
             std::ofstream(path) << "open";
             return fdtest::setMode(QString::fromStdString(path.string()), 0666);
         },
         "other users may write to it (mode 0666)"},
        {"a file of another user's",
         [&](const auto& path) {
             return user.asOther([&] {
                 std::ofstream(path) << "theirs";
                 // Readable by everyone and writable only by its owner, so the owner is the one
                 // thing left to object to.
                 fdtest::setMode(QString::fromStdString(path.string()), 0644);
             });
         },
         "it belongs to another user (uid 0)"},
#endif
    };
    std::vector<std::pair<const Entry*, std::filesystem::path>> made;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        char name[64];
        // Named as a request of the year 2000, so these come before "old" in the spool's order:
        // the push meets them first and must not stop at them. The index at the end keeps the
        // names apart.
        std::snprintf(name, sizeof name, "20000101T000000.000Z-1-%06zu.req", i);
        if (entries[i].make(folder / name)) {
            made.emplace_back(&entries[i], folder / name);
        }
    }
    VirtualClock clock;
    ScriptedSender sender(clock, {reply(Kind::Sent)});
    const fdquery::PushReport report = fdquery::pushRun(spool, sender, rw("own"), clock);
    EXPECT_EQ(sender.bodies, (std::vector<std::string>{"old", "own"}));
    // Entries left alone make the push incomplete, so sent is false, but they are no failure of
    // the receiver, so there is no failure text.
    EXPECT_FALSE(report.sent);
    EXPECT_FALSE(report.failure);
    EXPECT_TRUE(report.setAside.empty());
    EXPECT_EQ(report.leftAlone.size(), made.size());
    // Leaving alone differs from setting aside: the entries must not be renamed to .refused.
    EXPECT_TRUE(filesEnding(folder, ".refused").empty());
    for (const auto& [entry, path] : made) {
        std::error_code error;
        // symlink_status looks at the link itself. Plain status would follow it and tell about its
        // target instead.
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(path, error)))
            << entry->name << ": not left where it was";
        const std::string file = path.string();
        EXPECT_TRUE(std::any_of(report.leftAlone.begin(), report.leftAlone.end(),
                                [&](const std::string& line) {
                                    // Path and reason have to be in the same line of the report,
                                    // otherwise a reason could belong to another entry.
                                    return line.find(file) != std::string::npos &&
                                           line.find(entry->why) != std::string::npos;
                                }))
            << entry->name << ": not named with \"" << entry->why << "\"";
    }
    // Nothing was written through the link to its target.
    EXPECT_EQ(bytesOf(base / "planted"), "planted");
}

// The checks of the test above are for single entries; here the folder itself is wrong, and then
// the whole push is refused with an exception before anything is read or written. The planted
// request shows that nothing was sent, the count of .req files that nothing was added.
TEST(Spool, AFolderThatIsNotTheUsersAloneIsNeitherWrittenToNorSentFrom) {
    struct Case {
        const char* name;
        std::function<bool(const std::filesystem::path& folder)> make;
        std::string why;
    };
#ifdef _WIN32
    // Empty, so that the loop further down still compiles on Windows, where it is not reached:
    // GTEST_SKIP returns from the test.
    const std::vector<Case> cases;
    GTEST_SKIP() << "the folders' modes and owners are POSIX's here";
#else
    const auto withMode = [](mode_t mode) {
        // The mode is captured by value, since the outer lambda has returned long before the inner
        // one is called.
        return [mode](const std::filesystem::path& folder) {
            // The mode is set after the folder is made because the umask takes bits away at
            // creation: with the common 022, a folder asked for as 0777 would come out as 0755.
            return std::filesystem::create_directory(folder) &&
                   fdtest::setMode(QString::fromStdString(folder.string()), mode);
        };
    };
    const std::vector<Case> cases = {
        {"others may write to it", withMode(0777), "other users may write to it (mode 0777)"},
        {"its group may write to it", withMode(0770), "other users may write to it (mode 0770)"},
        {"another user's",
         [](const std::filesystem::path& folder) {
             // Only root can give a folder away, so for other users this is false at the first
             // condition and the case is skipped with a note. Mode 0700 leaves the owner as the
             // only reason.
             return ::geteuid() == 0 && std::filesystem::create_directory(folder) &&
                    ::chown(folder.c_str(), 65534, 65534) == 0 &&
                    fdtest::setMode(QString::fromStdString(folder.string()), 0700);
         },
         "it belongs to another user (uid 65534)"},
    };
#endif
    for (const Case& c : cases) {
        QTemporaryDir dir;
        const std::filesystem::path folder = std::filesystem::path(dir.path().toStdString()) / "s";
        if (!c.make(folder)) {
            std::cout << "skipped, cannot be made here: " << c.name << "\n";
            continue;
        }
        // A request already in it, as another user could have put there.
        std::ofstream(folder / "20000101T000000.000Z-1-000000.req") << "planted";
        fdquery::Spool spool(folder);
        VirtualClock clock;
        ScriptedSender sender(clock, {reply(Kind::Sent)});
        try {
            fdquery::pushRun(spool, sender, rw("own"), clock);
            // Reached only when pushRun returned normally, which is itself the failure.
            ADD_FAILURE() << c.name << ": pushed";
        } catch (const fd::Error& error) {
            const std::string message = error.what();
            // The message has to name the folder as well as the reason, so that the user knows
            // which one to put right.
            EXPECT_NE(message.find(folder.string()), std::string::npos) << message;
            EXPECT_NE(message.find(c.why), std::string::npos) << message;
        }
        EXPECT_TRUE(sender.bodies.empty()) << c.name;
        // One .req file is the planted one; a second would be the run's own, written into a folder
        // others can reach.
        EXPECT_EQ(filesEnding(folder, ".req").size(), 1u) << c.name << ": written to";
    }
}

/// A receiver whose answer depends on the request: what it answers and how long it takes
/// to; one that would take longer than the try's limit gets no answer in it.
class ReceiverOf final : public fdquery::Sender {
public:
    using Answer = std::function<std::pair<Attempt, milliseconds>(const std::string& body)>;
    ReceiverOf(VirtualClock& clock, Answer answer) : clock_(clock), answer_(std::move(answer)) {}

    // Asks the answer function for a reply and a duration, then compares the duration with the
    // try's timeout. An answer that takes longer, say 11 s against 10 s, costs the timeout and
    // counts as no answer; one that takes exactly the timeout still arrives.
    Attempt send(const fdquery::Request& request, milliseconds timeout) override {
        const std::string& body = request.body;
        bodies.push_back(body);
        formats.push_back(request.format);
        // An absolute time on the clock, so that tests can compare it with the end of a run rather
        // than with a duration.
        limits.push_back(clock_.now() + timeout);
        const auto [attempt, takes] = answer_(body);
        if (takes > timeout) {
            clock_.pass(timeout);
            return reply(Kind::Retry, "no answer");
        }
        clock_.pass(takes);
        if (attempt.kind == Kind::Sent) {
            // Only requests answered with Sent in time are listed, while bodies has every try.
            taken.push_back(body);
        }
        return attempt;
    }

    std::vector<std::string> bodies;
    std::vector<const fdquery::PushFormat*> formats;
    std::vector<std::string> taken;
    std::vector<milliseconds> limits; // when each try gave up at the latest

private:
    VirtualClock& clock_;
    Answer answer_;
};

/// A spool in a folder of its own, with requests already waiting, oldest first.
struct SpoolWith {
    // The requests are five minutes apart from the same fixed moment, so the first in the list is
    // the oldest: three of them lie at 0, 5 and 10 minutes. An empty list leaves the spool without
    // requests.
    explicit SpoolWith(const std::vector<std::string>& waiting)
        : folder(std::filesystem::path(dir.path().toStdString()) / "spool"), spool(folder) {
        const auto t0 = std::chrono::system_clock::time_point(std::chrono::hours(480'000));
        for (std::size_t i = 0; i < waiting.size(); ++i) {
            spool.add(waiting[i], t0 + std::chrono::minutes(5 * i));
        }
    }
    std::vector<std::string> aside() const { return contents(filesEnding(folder, ".refused")); }

    // The order of these members matters: the temporary folder is made first, the path is made
    // from it, and the spool from the path. At the end they go in reverse, the folder last.
    QTemporaryDir dir;
    std::filesystem::path folder;
    fdquery::Spool spool;
};

// Follows one bad request through four runs. It is set aside once "old" shows that the receiver
// takes others, stays aside while the settings are the same, and is tried again once when they
// change, because the settings may have been what was wrong. The total counts each setting aside,
// so it is 2 for one request refused twice.
TEST(Push, A400SetsARequestAsideOnlyWhenTheReceiverTakesOthersAndOnceMoreUnderOtherSettings) {
    SpoolWith s({"bad", "old"});
    VirtualClock clock;
    // Captured by reference in the receiver, so clearing it later turns the same receiver into one
    // that takes everything.
    std::set<std::string> refused = {"bad"};
    ReceiverOf receiver(clock, [&](const std::string& body) {
        return std::pair(refused.contains(body) ? reply(Kind::Refused, "HTTP 400: bad labels")
                                                : reply(Kind::Sent),
                         milliseconds(20));
    });
    // One spool, receiver and clock serve all the runs; only the list of bodies starts anew, so
    // that each step can be compared with what that run sent.
    const auto run = [&](const std::string& own, std::string_view settings) {
        receiver.bodies.clear();
        return fdquery::pushRun(s.spool, receiver, rw(own), clock, fdquery::kPushBound, nullptr,
                                settings);
    };
    struct Step {
        const char* what;
        // Compared with those the request was set aside under; the tests use plain letters since
        // only a difference matters.
        std::string_view settings;
        std::vector<std::string> sent;
        std::vector<std::string> aside;
        std::uint64_t counted;
    };
    const std::vector<Step> steps = {
        // Refused before the receiver took any: judged once "old" is taken.
        {"the first run", "A", {"bad", "old", "own1"}, {"bad"}, 1},
        {"the same settings: not sent again", "A", {"own2"}, {"bad"}, 1},
        {"other settings: sent again, refused again", "B", {"bad", "own3"}, {"bad"}, 2},
        // Taken under B before, so this 400 is judged at once.
        {"B again", "B", {"own4"}, {"bad"}, 2},
    };
    for (const Step& step : steps) {
        // The last body expected in a step is the run's own, so the table needs no column for it.
        const fdquery::PushReport report = run(std::string(step.sent.back()), step.settings);
        EXPECT_EQ(receiver.bodies, step.sent) << step.what;
        EXPECT_EQ(s.aside(), step.aside) << step.what;
        EXPECT_TRUE(s.spool.waiting().empty()) << step.what;
        EXPECT_EQ(fdquery::setAsideTotal(s.spool), step.counted) << step.what;
        // The report lists what this run set aside, unlike the total, which goes on: in the second
        // and fourth steps it is empty while the file is still there.
        EXPECT_EQ(report.setAside.size(), step.sent.front() == "bad" ? 1u : 0u) << step.what;
    }
    // A receiver that takes it, under settings of its own.
    refused.clear();
    // Under new settings the request goes back among the waiting and is taken this time, which the
    // report counts as restored.
    EXPECT_EQ(run("own5", "C").restored, 1u);
    EXPECT_EQ(receiver.bodies, (std::vector<std::string>{"bad", "own5"}));
    EXPECT_TRUE(s.aside().empty());

    // The count goes out with the next push, labelled only by the shop.
    fdquery::RunMetrics metrics;
    fdquery::addPushSamples(metrics, 3, fdquery::setAsideTotal(s.spool));
    const Decoded sent = decode(fdquery::remoteWriteBody(metrics, {"fdlink", "shop"}, 1));
    const Labels labels = {{"__name__", "fdlink_push_requests_set_aside_total"},
                           {"job", "fdlink"},
                           {"instance", "shop"}};
    // A fatal check, because at on the next line would throw for a missing key.
    ASSERT_TRUE(sent.samples.contains(labels));
    // Still 2 after the request was restored and taken: the total counts events and does not go
    // down.
    EXPECT_EQ(sent.samples.at(labels).first, 2.0);
}

/// The spool's health samples at now, as the receiver gets them: value by series name.
std::map<std::string, double> healthAt(const fdquery::Spool& spool,
                                       std::chrono::system_clock::time_point now) {
    // Goes through the same encoding and decoding as a real push instead of reading the samples
    // directly, so the labels are those a receiver sees. now is a parameter, which makes the ages
    // exact.
    fdquery::RunMetrics metrics;
    fdquery::addSpoolHealthSamples(metrics, spool, now, "0.1.0");
    std::map<std::string, double> values;
    for (const auto& [labels, sample] :
         decode(fdquery::remoteWriteBody(metrics, {"fdlink", "shop"}, 1)).samples) {
        Labels rest = labels;
        const std::string name = rest.at("__name__");
        // The name has become the key, and what remains must be the shop's two labels, with the
        // version on the build information alone. Any further label would make another series of
        // the same metric.
        rest.erase("__name__");
        Labels expected = {{"job", "fdlink"}, {"instance", "shop"}};
        if (name == "fdlink_build_info") {
            expected["version"] = "0.1.0";
        }
        EXPECT_EQ(rest, expected) << name;
        values[name] = sample.first;
    }
    return values;
}

// Follows one spool through a time before any push, a failing push, a success and another failure.
// The receiver fails with 404, which is not retried, so each failing run ends after one try.
TEST(Push, TheShopsHealthTellsItsWaitingRequestsTheOldestsAgeAndItsLastSuccess) {
    // Requests of runs at t0, t0 + 5 min and t0 + 10 min (SpoolWith), looked at an hour on.
    SpoolWith s({"a", "b", "c"});
    const auto t0 = std::chrono::system_clock::time_point(std::chrono::hours(480'000));
    const std::map<std::string, double> before = healthAt(s.spool, t0 + std::chrono::hours(1));
    EXPECT_EQ(before.at("fdlink_push_spool_requests"), 3.0);
    // The age is that of the oldest request, a at t0, and not of the latest: one hour is 3600 s.
    EXPECT_EQ(before.at("fdlink_push_spool_oldest_age_seconds"), 3600.0);
    EXPECT_EQ(before.at("fdlink_build_info"), 1.0);
    // Before the first success the series is absent rather than 0, which would read as a success
    // in 1970.
    EXPECT_FALSE(before.contains("fdlink_push_last_success_timestamp_seconds"))
        << "no push has succeeded yet";

    // A receiver that is down: still no success, and every request waits.
    VirtualClock clock;
    bool up = false;
    ReceiverOf receiver(clock, [&](const std::string&) {
        return std::pair(up ? reply(Kind::Sent) : reply(Kind::WrongSetUp, "HTTP 404"),
                         milliseconds(20));
    });
    fdquery::pushRun(s.spool, receiver, rw("own1"), clock);
    const std::map<std::string, double> down = healthAt(s.spool, t0 + std::chrono::hours(2));
    // The three from the start and own1, which the failing push kept. The oldest is still a, so
    // two hours after t0 the age is 7200.
    EXPECT_EQ(down.at("fdlink_push_spool_requests"), 4.0);
    EXPECT_EQ(down.at("fdlink_push_spool_oldest_age_seconds"), 7200.0);
    EXPECT_FALSE(down.contains("fdlink_push_last_success_timestamp_seconds"));

    // Once it takes them, the next run carries the time of that push and an empty spool.
    up = true;
    const auto seconds = [](std::chrono::system_clock::time_point at) {
        return std::chrono::duration<double>(at.time_since_epoch()).count();
    };
    // Rounded down because the time may be kept in whole seconds: a success at 10.4 s recorded as
    // 10 would otherwise seem to lie before the push began. The push runs on the virtual clock,
    // but its last success is a time of the system clock.
    const double sentFrom = std::floor(seconds(std::chrono::system_clock::now()));
    ASSERT_TRUE(fdquery::pushRun(s.spool, receiver, rw("own2"), clock).sent);
    const double sentBy = seconds(std::chrono::system_clock::now());
    const std::map<std::string, double> after = healthAt(s.spool, t0 + std::chrono::hours(3));
    EXPECT_EQ(after.at("fdlink_push_spool_requests"), 0.0);
    // With nothing waiting there is no oldest request, and the age is given as 0 instead of being
    // left out.
    EXPECT_EQ(after.at("fdlink_push_spool_oldest_age_seconds"), 0.0);
    ASSERT_TRUE(after.contains("fdlink_push_last_success_timestamp_seconds"));
    EXPECT_GE(after.at("fdlink_push_last_success_timestamp_seconds"), sentFrom);
    EXPECT_LE(after.at("fdlink_push_last_success_timestamp_seconds"), sentBy);

    // A later failing push leaves the last success as it was.
    up = false;
    fdquery::pushRun(s.spool, receiver, rw("own3"), clock);
    // Asked at t0, long before the success, and the value is the same: it is what was noted at the
    // push and does not depend on the time of asking.
    EXPECT_EQ(healthAt(s.spool, t0).at("fdlink_push_last_success_timestamp_seconds"),
              after.at("fdlink_push_last_success_timestamp_seconds"));
}

// A 404 says something about the address and nothing about the request, so no run may be set aside
// for it, however often it happens. Each of the three runs stops at its first try and adds its own
// to the queue.
TEST(Push, AWrongAddressKeepsEveryRunUntilItIsMendedThenSendsThemAll) {
    SpoolWith s({});
    VirtualClock clock;
    bool mended = false;
    ReceiverOf receiver(clock, [&](const std::string&) {
        return std::pair(mended ? reply(Kind::Sent)
                                : reply(Kind::WrongSetUp, "HTTP 404 Not Found: 404 page not found"),
                         milliseconds(20));
    });
    for (const char* own : {"run1", "run2", "run3"}) {
        const fdquery::PushReport report = fdquery::pushRun(s.spool, receiver, rw(own), clock,
                                                            fdquery::kPushBound, nullptr, "wirte");
        EXPECT_EQ(report.failedAs, Kind::WrongSetUp);
        EXPECT_TRUE(report.setAside.empty());
    }
    mended = true;
    // Once the address is right a single run sends the whole queue, oldest first and its own last,
    // with nothing to be restored by hand.
    const fdquery::PushReport report = fdquery::pushRun(s.spool, receiver, rw("run4"), clock,
                                                        fdquery::kPushBound, nullptr, "write");
    EXPECT_TRUE(report.sent) << report.failure.value_or("");
    EXPECT_EQ(receiver.taken, (std::vector<std::string>{"run1", "run2", "run3", "run4"}));
    EXPECT_TRUE(s.spool.waiting().empty());
    EXPECT_TRUE(s.aside().empty());
}

// In the first run old1 gets no answer in 10 s, waits 1 s, and is taken on the second try at 22 s;
// the 8 s left are too short for another. The later runs start with a longer limit and fit two
// requests of 11 s each. Two taken for each one added means the queue gets shorter: 3, 2, 1.
TEST(Push, ASlowReceiverGetsLongerTriesWithinTheBoundAndTheSpoolShrinks) {
    // It answers each request after 11 s, past the first try's 10 s.
    SpoolWith s({"old1", "old2", "old3"});
    VirtualClock clock;
    ReceiverOf receiver(clock, [](const std::string&) {
        return std::pair(reply(Kind::Sent), milliseconds(11'000));
    });
    std::vector<std::size_t> taken;
    std::vector<std::size_t> waiting;
    for (int run = 1; run <= 3; ++run) {
        // The clock goes on from run to run, so each bound is counted from the run's own start.
        const milliseconds started = clock.now();
        const fdquery::PushReport report =
            fdquery::pushRun(s.spool, receiver, rw("own" + std::to_string(run)), clock);
        taken.push_back(report.taken);
        waiting.push_back(report.waiting);
        EXPECT_LE(clock.now(), started + fdquery::kPushBound) << run;
        for (const milliseconds limit : receiver.limits) {
            EXPECT_LE(limit, started + fdquery::kPushBound) << run;
        }
        // Emptied after each run, because the limits of an earlier run would pass the next one's
        // check without saying anything.
        receiver.limits.clear();
    }
    // The first run learns that it is slow (10 s, then 19), the next ones start with 22 s.
    EXPECT_EQ(taken, (std::vector<std::size_t>{1, 2, 2}));
    EXPECT_EQ(waiting, (std::vector<std::size_t>{3, 2, 1}));
    EXPECT_EQ(receiver.taken, (std::vector<std::string>{"old1", "old2", "old3", "own1", "own2"}));
}

// One request without an answer uses up the whole bound, and at the head of the queue it would
// block all the others for good. So after two runs with nothing taken it goes behind the newer
// ones: the third run sends old and the three own requests first and spends what is left on it.
TEST(Push, ARequestThatKeepsGettingNoAnswerGoesAfterTheNewerOnes) {
    // The receiver never answers one request, and the others at once.
    SpoolWith s({"stuck", "old"});
    VirtualClock clock;
    bool stuck = true;
    ReceiverOf receiver(clock, [&](const std::string& body) {
        return std::pair(reply(Kind::Sent),
                         body == "stuck" && stuck ? std::chrono::hours(1) : milliseconds(20));
    });
    std::vector<std::vector<std::string>> taken;
    for (int run = 1; run <= 3; ++run) {
        receiver.taken.clear();
        fdquery::pushRun(s.spool, receiver, rw("own" + std::to_string(run)), clock);
        taken.push_back(receiver.taken);
    }
    // Two runs find it in the way; the third sends it after the others.
    EXPECT_EQ(taken,
              (std::vector<std::vector<std::string>>{{}, {}, {"old", "own1", "own2", "own3"}}));
    EXPECT_EQ(contents(s.spool.waiting()), std::vector<std::string>{"stuck"});
    // Moved back but not given up: it is still the last one tried.
    EXPECT_EQ(receiver.bodies.back(), "stuck");
    stuck = false;
    receiver.taken.clear();
    fdquery::pushRun(s.spool, receiver, rw("own4"), clock);
    // The place behind the others outlasts the run that gave it: even when the receiver would take
    // it, it goes after own4. After that the spool is empty.
    EXPECT_EQ(receiver.taken, (std::vector<std::string>{"own4", "stuck"}));
    EXPECT_TRUE(s.spool.waiting().empty());
}

// Not being able to keep the request must not stop it from being sent. The two rounds show both
// ends: with the receiver up, the request arrives and only the note about the spool remains; with
// it down, there is a failure as well.
TEST(Push, ARequestTheSpoolCannotKeepIsSentFromMemory) {
    // The spool's folder cannot be made: a file is where its parent should be.
    QTemporaryDir dir;
    const std::filesystem::path file = std::filesystem::path(dir.path().toStdString()) / "file";
    std::ofstream(file) << "x";
    // A path below a regular file cannot be made by any user, root included, so the test needs no
    // special rights.
    fdquery::Spool spool(file / "spool");
    for (const bool up : {true, false}) {
        VirtualClock clock;
        ScriptedSender sender(clock, {up ? reply(Kind::Sent) : reply(Kind::Retry, "HTTP 503")});
        const fdquery::PushReport report = fdquery::pushRun(spool, sender, rw("own"), clock);
        ASSERT_TRUE(report.notKept.has_value()) << up;
        // The note names the path that is in the way.
        EXPECT_NE(report.notKept->find(fdquery::utf8(file)), std::string::npos) << *report.notKept;
        EXPECT_EQ(report.ownSent, up);
        EXPECT_EQ(report.sent, up);
        EXPECT_EQ(report.failure.has_value(), !up);
        EXPECT_EQ(sender.bodies.front(), "own");
    }
}

/// A second format, as a test's: headers of its own, a spool mark, and a judging of 500 that
/// is not remote write's.
constexpr std::array<fdquery::ContentHeader, 2> kOtherHeaders = {{
    {"Content-Type", "application/x-other"},
    {"X-Other-Version", "2"},
}};
// The fields are given in order: name, the mark used in spool file names, headers, body, and the
// judging of a status and of a refusal's text. Its body ignores the metrics, and only 500 is
// judged in its own way, so a test can tell whether this format's functions were used or remote
// write's.
const fdquery::PushFormat kOther{
    "another format",
    "other",
    kOtherHeaders,
    [](const fdquery::RunMetrics&, const fdquery::ShopLabels&, std::int64_t) {
        return std::string("other body");
    },
    [](int status) { return status == 500 ? Kind::Failed : fdquery::kindOfStatus(status); },
    [](std::string_view) { return false; }};
// Passed to pushRun to make both formats known to it; a run without this list knows remote write
// alone.
const std::array<const fdquery::PushFormat*, 2> kBothFormats = {&fdquery::remoteWriteFormat(),
                                                                &kOther};

fdquery::Request other(std::string body) {
    return {&kOther, std::move(body)};
}

std::vector<std::string> formatNames(const std::vector<const fdquery::PushFormat*>& formats) {
    std::vector<std::string> names;
    for (const fdquery::PushFormat* format : formats) {
        // A missing format is shown as text instead of being dereferenced, so a wrong result
        // appears as a failed comparison and not as a crash.
        names.emplace_back(format != nullptr ? format->name : "(none)");
    }
    return names;
}

/// A receiver on loopback that answers each request with its status, and keeps what came:
/// each request's headers (their names in lower case) and body.
class WireReceiver {
public:
    // Port 0 lets the system choose a free one, so tests running side by side do not collide; url
    // reads the number back.
    explicit WireReceiver(int status) : status_(status) {
        EXPECT_TRUE(server_.listen(QHostAddress::LocalHost, 0)) << "no loopback port";
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            // A loop, because several connections may be waiting by the time the signal is
            // handled.
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket,
                                 [this, socket] { read(*socket); });
                // The socket is deleted later and not at once, since its own signal is still being
                // delivered here.
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    QUrl url() const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1/api/v1/write").arg(server_.serverPort()));
    }

    struct Seen {
        std::map<std::string, std::string> headers;
        std::string body;
    };
    std::vector<Seen> seen;

private:
    // Called for each piece that arrives. The pieces are collected per socket, and nothing is
    // answered until the headers and the whole body are there, because TCP may split a request
    // anywhere.
    void read(QTcpSocket& socket) {
        QByteArray& bytes = pending_[&socket];
        bytes += socket.readAll();
        const qsizetype end = bytes.indexOf("\r\n\r\n");
        if (end < 0) {
            return;
        }
        Seen request;
        // mid(1) leaves out the request line. The carriage return that stays at the end of each
        // line after splitting at the line feed goes with trimmed.
        for (const QByteArray& line : bytes.left(end).split('\n').mid(1)) {
            // The first colon only, so a value with colons of its own, such as a host with its
            // port, stays whole.
            const qsizetype colon = line.indexOf(':');
            request.headers[line.left(colon).trimmed().toLower().toStdString()] =
                line.mid(colon + 1).trimmed().toStdString();
        }
        // A request without the header gets an empty entry, which converts to 0: it then counts as
        // having no body.
        const qsizetype length =
            QByteArray::fromStdString(request.headers["content-length"]).toLongLong();
        // The 4 is the length of the blank line's bytes, which separate headers and body. With
        // headers up to byte 100 and a length of 10, 114 bytes are needed.
        if (bytes.size() < end + 4 + length) {
            return;
        }
        request.body = bytes.mid(end + 4, length).toStdString();
        seen.push_back(std::move(request));
        // bytes refers to this entry, so the body is copied out before the entry is erased.
        pending_.erase(&socket);
        // The length of 0 and the closing connection tell the client that the answer is complete
        // and that the next request needs a new connection.
        socket.write("HTTP/1.1 " + QByteArray::number(status_) +
                     " Answer\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        socket.disconnectFromHost();
    }

    int status_;
    QTcpServer server_;
    std::map<QTcpSocket*, QByteArray> pending_;
};

TEST(Push, TheSenderSendsTheRequestsFormatsHeadersAndJudgesByItsFormat) {
    // QCoreApplication keeps a reference to argc and uses argv for as long as it lives, so both
    // are variables declared before it. Qt needs the application object for the event loop that
    // the network code runs on.
    int argc = 1;
    char program[] = "push_test";
    char* argv[] = {program, nullptr};
    const QCoreApplication application(argc, argv);
    using Headers = std::map<std::string, std::string>;
    const Headers remoteWrite = {{"content-type", "application/x-protobuf"},
                                 {"content-encoding", "snappy"},
                                 {"x-prometheus-remote-write-version", "0.1.0"}};
    const Headers otherFormat = {{"content-type", "application/x-other"}, {"x-other-version", "2"}};
    struct Case {
        const fdquery::PushFormat* format;
        int status;
        Kind kind;
        Headers headers;
    };
    const std::vector<Case> cases = {
        {&fdquery::remoteWriteFormat(), 204, Kind::Sent, remoteWrite},
        {&fdquery::remoteWriteFormat(), 500, Kind::Retry, remoteWrite},
        {&kOther, 204, Kind::Sent, otherFormat},
        // Its own judging: a 500 is no retry for it.
        {&kOther, 500, Kind::Failed, otherFormat},
    };
    // Holds the header names of both formats, so that one format's header sent with the other's
    // request shows up as an extra entry. Headers that Qt adds itself are not compared.
    const std::set<std::string> contentHeaders = {
        "content-type", "content-encoding", "x-prometheus-remote-write-version", "x-other-version"};
    for (const Case& c : cases) {
        const std::string name = std::string(c.format->name) + ", " + std::to_string(c.status);
        // Receiver and sender share one thread: the receiver's slots run while send handles
        // events, so the real exchange over loopback needs no second thread.
        WireReceiver receiver(c.status);
        fdquery::PushTarget target;
        target.url = receiver.url();
        target.authorization = "Bearer token";
        target.headers = {{"X-Scope-OrgID", "shop-7"}};
        fdquery::HttpSender sender(target);
        // The length is given because the body has a zero byte in the middle: built from the
        // literal alone the string would end after "body", and a sender that treated the body as
        // text would lose the rest.
        const Attempt attempt =
            sender.send({c.format, std::string("body\0bytes", 10)}, milliseconds(5000));
        EXPECT_EQ(attempt.kind, c.kind) << name << ": " << attempt.reason;
        // Exactly one even for a 500: the sender makes a single try, and repeating is left to
        // sendWithRetries.
        ASSERT_EQ(receiver.seen.size(), 1u) << name << ": " << attempt.reason;
        const WireReceiver::Seen& seen = receiver.seen.front();
        EXPECT_EQ(seen.body, std::string("body\0bytes", 10)) << name;
        Headers content;
        for (const auto& [header, value] : seen.headers) {
            if (contentHeaders.contains(header)) {
                content[header] = value;
            }
        }
        EXPECT_EQ(content, c.headers) << name;
        // The target's own beside them.
        EXPECT_EQ(seen.headers.at("authorization"), "Bearer token") << name;
        // Looked up in lower case, as the receiver stores the names, since HTTP header names do
        // not depend on case.
        EXPECT_EQ(seen.headers.at("x-scope-orgid"), "shop-7") << name;
        EXPECT_EQ(seen.headers.at("user-agent"), "fdlink-query") << name;
    }
}

// The files from before have no format mark in their names, and a request without one has to be
// read as remote write even when the run now sends another format. Upgrading and changing the
// format at once therefore loses nothing.
TEST(Spool, ASpoolOfTheEarlierVersionIsSentAsRemoteWriteWhateverTheRunsFormat) {
    // The files a spool holds from before there were formats, made by hand: a request
    // waiting, one set aside, and the push's notes beside them.
    QTemporaryDir dir;
    const std::filesystem::path folder = std::filesystem::path(dir.path().toStdString()) / "spool";
    fdquery::Spool spool(folder);
    // The first write to the spool, which makes its folder; the streams below could not do that.
    // The note is the total of requests set aside, read back as 3 further down.
    spool.keepNote("set-aside", "3\n");
    std::ofstream(folder / "20261221T055144.724Z-4711-000000.req", std::ios::binary) << "waiting";
    std::ofstream(folder / "20261221T060000.000Z-4711-000001.refused", std::ios::binary) << "aside";
    // The run below passes other settings than the ones noted here, which is what brings the
    // request set aside back into the queue.
    std::ofstream(folder / "set-aside-under", std::ios::binary) << "earlier settings\n";
    std::ofstream(folder / "taken", std::ios::binary) << "earlier settings\n";
    EXPECT_EQ(fdquery::setAsideTotal(spool), 3u);
    VirtualClock clock;
    ScriptedSender sender(clock, {reply(Kind::Sent)});
    // The run's own in another format, as after the setting changed.
    const fdquery::PushReport report = fdquery::pushRun(
        spool, sender, other("own"), clock, fdquery::kPushBound, nullptr, "settings", kBothFormats);
    // The one set aside takes its place by the time in its name, 06:00 after 05:51, and not at the
    // end of the queue.
    EXPECT_EQ(sender.bodies, (std::vector<std::string>{"waiting", "aside", "own"}));
    EXPECT_EQ(formatNames(sender.formats),
              (std::vector<std::string>{"remote write 1.0", "remote write 1.0", "another format"}));
    EXPECT_EQ(report.restored, 1u);
    EXPECT_TRUE(report.sent) << report.failure.value_or("");
    EXPECT_TRUE(report.leftAlone.empty());
    EXPECT_TRUE(spool.waiting().empty());
    EXPECT_TRUE(spool.refused().empty());
}

// The format travels with the file as a mark in its name, through waiting, setting aside and
// restoring. The body alone would not tell how it was encoded, so a request with a mark the run
// does not know stays where it is and is named in the report.
TEST(Spool, ARequestIsSentInTheFormatItWasKeptInAndOneOfAnUnknownFormatIsLeft) {
    SpoolWith s({});
    const auto t0 = std::chrono::system_clock::time_point(std::chrono::hours(480'000));
    s.spool.add("kept", t0, "other");
    s.spool.add("bad", t0 + std::chrono::minutes(5), "other");
    // A mark this build knows no format of (a later version's): never sent as another.
    s.spool.add("unknown", t0 + std::chrono::minutes(10), "later");
    // The mark becomes a part of the file name between dots, as in ".later.req", so one with a dot
    // would be ambiguous. Capitals are refused as well.
    EXPECT_THROW(s.spool.add("x", t0, "Other"), fd::Error);
    EXPECT_THROW(s.spool.add("x", t0, "a.b"), fd::Error);
    VirtualClock clock;
    std::set<std::string> refused = {"bad"};
    ReceiverOf receiver(clock, [&](const std::string& body) {
        return std::pair(refused.contains(body) ? reply(Kind::Refused, "HTTP 400")
                                                : reply(Kind::Sent),
                         milliseconds(20));
    });
    // The run's own in remote write, as after the setting changed back.
    fdquery::PushReport report = fdquery::pushRun(s.spool, receiver, rw("own"), clock,
                                                  fdquery::kPushBound, nullptr, "a", kBothFormats);
    // "bad" is refused after "kept" was taken, so it is set aside, and the unknown one is skipped
    // without holding up the run's own.
    EXPECT_EQ(receiver.bodies, (std::vector<std::string>{"kept", "bad", "own"}));
    EXPECT_EQ(formatNames(receiver.formats),
              (std::vector<std::string>{"another format", "another format", "remote write 1.0"}));
    ASSERT_EQ(report.leftAlone.size(), 1u);
    EXPECT_NE(report.leftAlone[0].find(".later.req"), std::string::npos) << report.leftAlone[0];
    EXPECT_NE(report.leftAlone[0].find("\"later\""), std::string::npos) << report.leftAlone[0];
    EXPECT_EQ(contents(s.spool.waiting()), std::vector<std::string>{"unknown"});
    // Set aside and restored with its mark: sent again in its own format.
    ASSERT_EQ(report.setAside.size(), 1u);
    EXPECT_TRUE(report.setAside[0].ends_with(".other.refused")) << report.setAside[0];
    refused.clear();
    receiver.bodies.clear();
    receiver.formats.clear();
    // Settings "b" instead of "a", so the request set aside is tried again, now by a receiver that
    // takes it.
    report = fdquery::pushRun(s.spool, receiver, rw("own2"), clock, fdquery::kPushBound, nullptr,
                              "b", kBothFormats);
    EXPECT_EQ(report.restored, 1u);
    EXPECT_EQ(receiver.bodies, (std::vector<std::string>{"bad", "own2"}));
    EXPECT_EQ(formatNames(receiver.formats),
              (std::vector<std::string>{"another format", "remote write 1.0"}));
    // A build that sends remote write alone leaves the other format's requests too.
    s.spool.add("other", t0 + std::chrono::minutes(15), "other");
    receiver.bodies.clear();
    // Without the list of formats the mark "other" is as unknown as "later", so both requests are
    // left and named.
    report =
        fdquery::pushRun(s.spool, receiver, rw("own3"), clock, fdquery::kPushBound, nullptr, "b");
    EXPECT_EQ(receiver.bodies, std::vector<std::string>{"own3"});
    EXPECT_EQ(report.leftAlone.size(), 2u);
    EXPECT_EQ(contents(s.spool.waiting()), (std::vector<std::string>{"unknown", "other"}));
}

// The bound is on bytes, here 100, with requests of 40: two fit and a third makes 120, so the
// oldest goes. Of the five added, a, b and c are dropped one after another and d and e stay.
TEST(Spool, DropsTheOldestPastItsBoundAndCountsThem) {
    QTemporaryDir dir;
    const std::filesystem::path folder = std::filesystem::path(dir.path().toStdString()) / "spool";
    fdquery::Spool spool(folder, 100);
    const auto t0 = std::chrono::system_clock::time_point(std::chrono::hours(480'000));
    EXPECT_EQ(spool.dropped(), 0u);
    spool.add(std::string(40, 'a'), t0);
    // A file that a kill left half written beside the requests is none of them.
    std::ofstream(folder / ".20261221T000000.000Z-1-000000.req.tmp-0badf00d") << "half";
    // The letters b to e, five minutes apart, so that each body tells which request it is.
    for (int i = 1; i < 5; ++i) {
        spool.add(std::string(40, static_cast<char>('a' + i)), t0 + std::chrono::minutes(5 * i));
    }
    EXPECT_EQ(contents(spool.waiting()),
              (std::vector<std::string>{std::string(40, 'd'), std::string(40, 'e')}));
    EXPECT_EQ(spool.dropped(), 3u);
    // Set-aside requests count against the bound too, and go first when they are older.
    spool.setAside(spool.waiting().front());
    // Waiting and set aside together hold 80 bytes, d and e. Adding f drops d, the older one
    // though it is set aside, and adding g drops e, which brings the count from 3 to 5.
    spool.add(std::string(40, 'f'), t0 + std::chrono::minutes(30));
    spool.add(std::string(40, 'g'), t0 + std::chrono::minutes(35));
    EXPECT_EQ(contents(spool.waiting()),
              (std::vector<std::string>{std::string(40, 'f'), std::string(40, 'g')}));
    EXPECT_EQ(spool.dropped(), 5u);
    // Many in the same millisecond keep their order.
    fdquery::Spool same(folder / "same");
    // Twelve and not ten, because that takes the count past 9: names compared as text would put 10
    // before 2 if their numbers were not padded.
    for (int i = 0; i < 12; ++i) {
        same.add(std::to_string(i), t0);
    }
    std::vector<std::string> expected;
    for (int i = 0; i < 12; ++i) {
        expected.push_back(std::to_string(i));
    }
    EXPECT_EQ(contents(same.waiting()), expected);
#ifndef _WIN32
    // Sales figures and device numbers are for the user alone: the folder is closed to group and
    // others, and so is each file in it, whatever the umask.
    EXPECT_EQ(fdtest::modeOf(QString::fromStdString(folder.string())), 0700);
    for (const auto& file : spool.waiting()) {
        EXPECT_EQ(fdtest::modeOf(QString::fromStdString(file.string())), 0600);
    }
#endif
}

} // namespace
