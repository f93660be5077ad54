#include "fdquery/push.h"

#include "core/error.h"

#include <QDateTime>
#include <QString>
#include <QTimeZone>
#include <algorithm>
#include <charconv>
#include <map>
#include <set>
#include <sstream>

namespace fdquery {

namespace {

constexpr fd::MetricFamily kSpoolDropped{
    "fdlink_push_spool_dropped_total",
    "Requests the push spool dropped, oldest first, to stay within its bound, since it was "
    "made."};
constexpr fd::MetricFamily kSetAside{
    "fdlink_push_requests_set_aside_total",
    "Requests the push set aside, refused for what they hold by a receiver that takes others, "
    "since the spool was made."};
constexpr fd::MetricFamily kSpoolRequests{
    "fdlink_push_spool_requests", "Requests waiting in the push spool before this run's push."};
constexpr fd::MetricFamily kSpoolOldestAge{
    "fdlink_push_spool_oldest_age_seconds",
    "How old the oldest request waiting in the push spool is, by its run's time; 0 when none "
    "waits.",
    3};
constexpr fd::MetricFamily kLastSuccess{
    "fdlink_push_last_success_timestamp_seconds",
    "When a push last had a request taken by its receiver, in seconds since 1970 (UTC).", 3};
constexpr fd::MetricFamily kBuildInfo{"fdlink_build_info",
                                      "The program's version, as its label; always 1."};

/// Whole seconds, as a person reads a wait.
std::string secondsText(milliseconds ms) {
    // Rounds up, so 1500 ms reads "2 s" and a wait of 1 ms doesn't read "0 s".
    return std::to_string((ms.count() + 999) / 1000) + " s";
}

bool stopped(const std::atomic<int>* stop) {
    return stop != nullptr && stop->load() != 0;
}

/// Waits on clock until done, in steps short enough to see stop.
void waitFor(fd::Clock& clock, milliseconds wait, const std::atomic<int>* stop) {
    const milliseconds until = clock.now() + wait;
    while (!stopped(stop) && clock.now() < until) {
        clock.Sleep(std::min(until - clock.now(), milliseconds(50)));
    }
}

/// Waits on clock until the spool's lock is taken; why not, when it is not by the deadline
/// (or stop).
std::optional<std::string> awaitTurn(SpoolLock& lock, fd::Clock& clock, milliseconds deadline,
                                     const std::atomic<int>* stop, milliseconds bound) {
    try {
        while (!lock.tryTake()) {
            if (clock.now() >= deadline || stopped(stop)) {
                return "the spool was held by another run (" + lock.holder() +
                       ") for the whole of this push's " + secondsText(bound);
            }
            waitFor(clock, std::min(deadline - clock.now(), milliseconds(100)), stop);
        }
    } catch (const std::exception&) {
        // No lock file can be made (a full disk): the push goes on without one, since the
        // spool can hardly change then, and a request sent twice carries the same bytes.
    }
    return std::nullopt;
}

} // namespace

// Takes both forms of the header, seconds or a date, and gives a wait from 0 to one day. Empty
// when the text is neither, so that the caller falls back on its own backoff.
std::optional<milliseconds> parseRetryAfter(std::string_view value,
                                            std::chrono::system_clock::time_point now) {
    const QString text =
        QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())).trimmed();
    if (text.isEmpty()) {
        return std::nullopt;
    }
    bool number = false;
    const qlonglong seconds = text.toLongLong(&number);
    if (number) {
        if (seconds < 0 || text.startsWith(u'+')) {
            return std::nullopt;
        }
        // A day is more than any bound: the wait is not begun anyway.
        return milliseconds(std::min<qlonglong>(seconds, 86'400) * 1000);
    }
    // An HTTP date ends in "GMT", which Qt's RFC 2822 reader takes as the offset +0000.
    QString date = text;
    if (date.endsWith(QLatin1String(" GMT"))) {
        date.replace(date.size() - 3, 3, QStringLiteral("+0000"));
    }
    const QDateTime at = QDateTime::fromString(date, Qt::RFC2822Date);
    if (!at.isValid()) {
        return std::nullopt;
    }
    const auto nowMs = std::chrono::duration_cast<milliseconds>(now.time_since_epoch()).count();
    // A date already past gives 0, a retry at once.
    return milliseconds(std::clamp<qint64>(at.toMSecsSinceEpoch() - nowMs, 0, 86'400'000));
}

Attempt sendWithRetries(Sender& sender, const Request& request, fd::Clock& clock,
                        milliseconds deadline, const std::atomic<int>* stop, Pace* pace) {
    Pace ownPace;
    Pace& p = pace != nullptr ? *pace : ownPace;
    p.timedOut = false;
    Attempt last{Attempt::Kind::Retry, "the push's time was up before it was sent", std::nullopt};
    int tries = 0;
    const auto result = [&](const std::string& note = {}) {
        last.reason += note;
        if (tries > 1) {
            last.reason += " (" + std::to_string(tries) + " tries)";
        }
        return last;
    };
    milliseconds backoff = kFirstBackoff;
    for (;;) {
        const milliseconds left = deadline - clock.now();
        if (left <= milliseconds(0) || stopped(stop)) {
            return result();
        }
        const milliseconds limit = std::min(left, p.timeout);
        const milliseconds before = clock.now();
        last = sender.send(request, limit);
        const milliseconds took = clock.now() - before;
        ++tries;
        // A timer may fire a little early: a try that used nine tenths of its limit got no
        // answer within it, and the receiver may only be slow.
        p.timedOut = last.kind == Attempt::Kind::Retry && took >= limit - limit / 10;
        if (p.timedOut) {
            p.timeout = std::min<milliseconds>(p.timeout * 2, std::chrono::hours(24));
        } else if (last.kind == Attempt::Kind::Sent) {
            p.slowest = std::max(p.slowest, took);
        }
        if (last.kind != Attempt::Kind::Retry || stopped(stop)) {
            return result();
        }
        // A receiver that names a shorter wait than the backoff's (0, a date past) gets the
        // backoff's: it is no licence for a storm of requests.
        const milliseconds wait = std::max(last.retryAfter.value_or(backoff), backoff);
        backoff = std::min(backoff * 2, kMaxBackoff);
        if (clock.now() + wait >= deadline) {
            return result(last.retryAfter ? "; it asks to be retried after " + secondsText(wait) +
                                                ", past the push's bound"
                                          : "");
        }
        waitFor(clock, wait, stop);
    }
}

namespace {

// The push's notes in the spool, beside the requests.
/// How many requests it has set aside since the spool was made.
const std::string kSetAsideNote = "set-aside";
/// The receiver's settings under which the set-aside ones were.
const std::string kAsideUnderNote = "set-aside-under";
/// The receiver's settings under which a request was last taken.
const std::string kTakenNote = "taken";
/// The requests that got no answer in time, a line each: the runs they did not, a space,
/// the name.
const std::string kLateNote = "late";
/// How long the receiver took to answer its slowest request in the last run that sent one,
/// in ms, when that was long.
const std::string kSlowNote = "slow";
/// When a push last had a request taken, in ms since 1970.
const std::string kLastSuccessNote = "last-success";

std::uint64_t numberIn(const std::string& text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() ? value : 0;
}

/// A note is kept when it can be: on a full disk the push goes on without what it would
/// have told the next run.
void tryKeepNote(Spool& spool, const std::string& name, const std::string& text) {
    try {
        spool.keepNote(name, text);
    } catch (const std::exception&) {
    }
}

std::map<std::string, unsigned> lateRequests(const Spool& spool) {
    std::map<std::string, unsigned> late;
    std::istringstream lines(spool.note(kLateNote));
    unsigned runs = 0;
    std::string name;
    while (lines >> runs >> name) {
        late[name] = runs;
    }
    return late;
}

void keepLateRequests(Spool& spool, std::map<std::string, unsigned> late) {
    std::set<std::string> waiting;
    for (const std::filesystem::path& request : spool.waiting()) {
        waiting.insert(utf8(request.filename()));
    }
    std::string text;
    for (const auto& [name, runs] : late) {
        if (waiting.contains(name)) {
            text += std::to_string(runs) + " " + name + "\n";
        }
    }
    if (text != spool.note(kLateNote)) {
        tryKeepNote(spool, kLateNote, text);
    }
}

/// Requests set aside under other settings of the receiver go again, once: a refusal by
/// another receiver, or under another tenant, is no verdict for this one.
std::size_t restoreSetAside(Spool& spool, const std::string& under) {
    if (spool.note(kAsideUnderNote) == under) {
        return 0;
    }
    std::size_t restored = 0;
    for (const std::filesystem::path& aside : spool.refused()) {
        try {
            spool.restore(aside);
            ++restored;
        } catch (const std::exception&) {
        }
    }
    tryKeepNote(spool, kAsideUnderNote, under);
    return restored;
}

/// The requests in the order they go, the run's own (nullopt when it was not kept) among
/// them: oldest first, the run's own last, then those that got no answer in time in
/// kLateRuns runs, so that one that keeps the receiver busy past its limit holds back none
/// of the others.
std::vector<std::optional<std::filesystem::path>>
sendingOrder(const Spool& spool, bool ownKept, const std::map<std::string, unsigned>& late) {
    std::vector<std::optional<std::filesystem::path>> order;
    for (const std::filesystem::path& request : spool.waiting()) {
        order.emplace_back(request);
    }
    if (!ownKept) {
        order.emplace_back(std::nullopt);
    }
    std::stable_partition(order.begin(), order.end(), [&](const auto& request) {
        const auto found = request ? late.find(utf8(request->filename())) : late.end();
        return found == late.end() || found->second < kLateRuns;
    });
    return order;
}

} // namespace

PushReport pushRun(Spool& spool, Sender& sender, const Request& run, fd::Clock& clock,
                   milliseconds bound, const std::atomic<int>* stop, std::string_view receiver,
                   std::span<const PushFormat* const> formats) {
    const milliseconds deadline = clock.now() + bound;
    PushReport report;
    // A spool of another user's, or that others may write to, is neither written to nor sent
    // from.
    spool.refuseUnlessOwnFolder();
    // Kept before it is sent: a kill while it goes leaves it for the next run. Without room
    // for it, it goes from memory after the spool's.
    std::optional<std::filesystem::path> own;
    try {
        own = spool.add(run.body, std::chrono::system_clock::now(), run.format->spoolMark);
    } catch (const std::exception& error) {
        report.notKept = error.what();
    }
    SpoolLock lock(spool);
    if (const std::optional<std::string> busy = awaitTurn(lock, clock, deadline, stop, bound)) {
        report.failure = busy;
        report.failedAs = Attempt::Kind::Retry;
        report.waiting = spool.waiting().size();
        return report;
    }
    // Ends in a line feed, so that an empty fingerprint is a note too.
    const std::string settings = std::string(receiver) + "\n";
    report.restored = restoreSetAside(spool, settings);
    bool receiverTakes = spool.note(kTakenNote) == settings;
    std::map<std::string, unsigned> late = lateRequests(spool);
    const auto setAside = [&](const std::optional<std::filesystem::path>& request,
                              const std::string& why) {
        if (report.setAside.empty()) {
            report.refusal = why;
        }
        report.setAside.push_back(request ? utf8(spool.setAside(*request))
                                          : "this run's request, which was not kept");
        tryKeepNote(spool, kSetAsideNote, std::to_string(setAsideTotal(spool) + 1) + "\n");
    };
    for (const Spool::Stranger& stranger : spool.strangers()) {
        report.leftAlone.push_back(utf8(stranger.path) + ": " + stranger.why);
    }
    const milliseconds first = std::min(kAttemptTimeout, bound / 3);
    Pace pace;
    // A receiver that was slow in the last run gets twice that from the first try on.
    pace.timeout = std::clamp(milliseconds(numberIn(spool.note(kSlowNote))) * 2, first,
                              std::max(first, bound));
    using Entry = std::optional<std::filesystem::path>;
    // A 400 from a receiver that has taken none under these settings may say its address
    // or set-up is wrong as well as the request: the request is kept, and the next one
    // tried. Once one is taken, the receiver took others and the 400 was for the request;
    // a second 400 before that stops the push with both kept.
    std::optional<std::pair<Entry, Attempt>> unjudged;
    for (const Entry& request : sendingOrder(spool, own.has_value(), late)) {
        Request spooled;
        if (request) {
            // Sent with the headers of the format it was kept in, whatever the run's is.
            const std::string mark = Spool::markOf(*request);
            spooled.format =
                mark == run.format->spoolMark ? run.format : formatMarked(formats, mark);
            if (spooled.format == nullptr) {
                report.leftAlone.push_back(utf8(*request) + ": it is marked as a request in \"" +
                                           mark + "\", a format this version does not send");
                continue;
            }
            std::optional<std::string> kept;
            try {
                kept = spool.read(*request);
            } catch (const std::exception& error) {
                report.leftAlone.push_back(error.what());
                continue;
            }
            if (!kept) {
                continue; // gone meanwhile: the bound dropped it
            }
            spooled.body = std::move(*kept);
        }
        const Request& sending = request ? spooled : run;
        const Attempt attempt = sendWithRetries(sender, sending, clock, deadline, stop, &pace);
        if (attempt.kind == Attempt::Kind::Sent) {
            if (request) {
                spool.remove(*request);
                late.erase(utf8(request->filename()));
            } else {
                report.ownSent = true;
            }
            ++report.taken;
            if (!receiverTakes) {
                receiverTakes = true;
                tryKeepNote(spool, kTakenNote, settings);
            }
            if (unjudged) {
                setAside(unjudged->first, unjudged->second.reason);
                unjudged.reset();
            }
        } else if (attempt.kind == Attempt::Kind::Refused &&
                   sending.format->refusedForTime(attempt.reason)) {
            // Kept: the receiver may take it once its window or the clock allows, and the
            // newer ones may be taken meanwhile.
            if (report.tooOld++ == 0) {
                report.tooOldReason = attempt.reason;
            }
        } else if (attempt.kind == Attempt::Kind::Refused && receiverTakes) {
            // A receiver that takes others refuses this one for what it holds.
            setAside(request, attempt.reason);
        } else if (attempt.kind == Attempt::Kind::Refused && !unjudged) {
            unjudged.emplace(request, attempt);
        } else {
            if (pace.timedOut && request) {
                ++late[utf8(request->filename())];
            }
            report.failure = attempt.reason;
            report.failedAs = attempt.kind;
            break;
        }
    }
    if (unjudged && !report.failure) {
        report.failure = unjudged->second.reason;
        report.failedAs = Attempt::Kind::Refused;
    }
    keepLateRequests(spool, late);
    if (report.taken > 0) {
        tryKeepNote(spool, kLastSuccessNote,
                    std::to_string(std::chrono::duration_cast<milliseconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count()) +
                        "\n");
        tryKeepNote(spool, kSlowNote,
                    pace.slowest * 2 > first ? std::to_string(pace.slowest.count()) + "\n" : "");
    }
    report.waiting = spool.waiting().size();
    report.sent = !report.failure && report.setAside.empty() && report.tooOld == 0 &&
                  report.leftAlone.empty() && (own || report.ownSent);
    return report;
}

std::uint64_t setAsideTotal(const Spool& spool) {
    return numberIn(spool.note(kSetAsideNote));
}

void addPushSamples(RunMetrics& metrics, std::uint64_t spoolDropped, std::uint64_t setAside) {
    metrics.families.push_back(kSpoolDropped);
    metrics.samples.push_back({kSpoolDropped.name, {}, static_cast<double>(spoolDropped)});
    metrics.families.push_back(kSetAside);
    metrics.samples.push_back({kSetAside.name, {}, static_cast<double>(setAside)});
}

void addSpoolHealthSamples(RunMetrics& metrics, const Spool& spool,
                           std::chrono::system_clock::time_point now, std::string_view version) {
    const std::vector<std::filesystem::path> waiting = spool.waiting();
    double oldestAge = 0;
    std::optional<std::int64_t> oldest;
    for (const std::filesystem::path& request : waiting) {
        // "20261221T055144.724Z-...": the run's UTC time, to the millisecond.
        const QString name = QString::fromStdString(utf8(request.filename()));
        const QDateTime run(QDate::fromString(name.left(8), QStringLiteral("yyyyMMdd")),
                            QTime::fromString(name.mid(9, 10), QStringLiteral("HHmmss.zzz")),
                            QTimeZone::utc());
        if (run.isValid() && (!oldest || run.toMSecsSinceEpoch() < *oldest)) {
            oldest = run.toMSecsSinceEpoch();
        }
    }
    if (oldest) {
        const std::int64_t nowMs =
            std::chrono::duration_cast<milliseconds>(now.time_since_epoch()).count();
        oldestAge = static_cast<double>(std::max<std::int64_t>(0, nowMs - *oldest)) / 1000.0;
    }
    metrics.families.push_back(kSpoolRequests);
    metrics.samples.push_back({kSpoolRequests.name, {}, static_cast<double>(waiting.size())});
    metrics.families.push_back(kSpoolOldestAge);
    metrics.samples.push_back({kSpoolOldestAge.name, {}, oldestAge});
    if (const std::uint64_t last = numberIn(spool.note(kLastSuccessNote)); last > 0) {
        metrics.families.push_back(kLastSuccess);
        metrics.samples.push_back({kLastSuccess.name, {}, static_cast<double>(last) / 1000.0});
    }
    metrics.families.push_back(kBuildInfo);
    metrics.samples.push_back({kBuildInfo.name, {{"version", std::string(version)}}, 1.0});
}

} // namespace fdquery
