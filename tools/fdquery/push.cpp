#include "fdquery/push.h"

#include "core/error.h"

#include <QDateTime>
#include <QString>
#include <algorithm>

namespace fdquery {

namespace {

constexpr fd::MetricFamily kSpoolDropped{
    "fdlink_push_spool_dropped_total",
    "Requests the push spool dropped, oldest first, to stay within its bound, since it was "
    "made."};

/// Whole seconds, as a person reads a wait.
std::string secondsText(milliseconds ms) {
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
    } catch (const std::exception& error) {
        return error.what();
    }
    return std::nullopt;
}

} // namespace

Attempt::Kind kindOfStatus(int status) {
    if (status >= 200 && status < 300) {
        return Attempt::Kind::Sent;
    }
    if (status >= 500 || status == 429) {
        return status < 600 ? Attempt::Kind::Retry : Attempt::Kind::Failed;
    }
    if (status == 401 || status == 403) {
        return Attempt::Kind::AuthRefused;
    }
    return status >= 400 ? Attempt::Kind::Refused : Attempt::Kind::Failed;
}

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
    return milliseconds(std::clamp<qint64>(at.toMSecsSinceEpoch() - nowMs, 0, 86'400'000));
}

Attempt sendWithRetries(Sender& sender, const std::string& body, fd::Clock& clock,
                        milliseconds deadline, const std::atomic<int>* stop) {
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
        last = sender.send(body, std::min(left, kAttemptTimeout));
        ++tries;
        if (last.kind != Attempt::Kind::Retry || stopped(stop)) {
            return result();
        }
        const milliseconds wait = last.retryAfter.value_or(backoff);
        backoff = std::min(backoff * 2, kMaxBackoff);
        if (clock.now() + wait >= deadline) {
            return result(last.retryAfter ? "; it asks to be retried after " + secondsText(wait) +
                                                ", past the push's bound"
                                          : "");
        }
        waitFor(clock, wait, stop);
    }
}

PushReport pushRun(Spool& spool, Sender& sender, const std::string& body, fd::Clock& clock,
                   milliseconds bound, const std::atomic<int>* stop) {
    const milliseconds deadline = clock.now() + bound;
    // Kept before it is sent: a kill while it goes leaves it for the next run.
    spool.add(body, std::chrono::system_clock::now());
    PushReport report;
    SpoolLock lock(spool);
    if (const std::optional<std::string> busy = awaitTurn(lock, clock, deadline, stop, bound)) {
        report.failure = busy;
        report.failedAs = Attempt::Kind::Retry;
        report.waiting = spool.waiting().size();
        return report;
    }
    const auto setAside = [&](const std::filesystem::path& request, const std::string& why) {
        if (report.setAside.empty()) {
            report.refusal = why;
        }
        report.setAside.push_back(utf8(spool.setAside(request)));
    };
    for (const Spool::Stranger& stranger : spool.strangers()) {
        report.leftAlone.push_back(utf8(stranger.path) + ": " + stranger.why);
    }
    for (const std::filesystem::path& request : spool.waiting()) {
        std::optional<std::string> kept;
        try {
            kept = spool.read(request);
        } catch (const std::exception& error) {
            report.leftAlone.push_back(error.what());
            continue;
        }
        if (!kept) {
            continue; // the bound dropped it meanwhile
        }
        const std::string& bytes = *kept;
        const Attempt attempt = sendWithRetries(sender, bytes, clock, deadline, stop);
        if (attempt.kind == Attempt::Kind::Sent) {
            spool.remove(request);
            ++report.taken;
        } else if (attempt.kind == Attempt::Kind::Refused) {
            setAside(request, attempt.reason);
        } else {
            report.failure = attempt.reason;
            report.failedAs = attempt.kind;
            break;
        }
    }
    report.waiting = spool.waiting().size();
    report.sent = !report.failure && report.setAside.empty() && report.leftAlone.empty();
    return report;
}

void addPushSamples(RunMetrics& metrics, std::uint64_t spoolDropped) {
    metrics.families.push_back(kSpoolDropped);
    metrics.samples.push_back({kSpoolDropped.name, {}, static_cast<double>(spoolDropped)});
}

} // namespace fdquery
