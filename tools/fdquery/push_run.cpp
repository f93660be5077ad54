/*
 * Turns a run's port results into metric samples, encodes them as one request and hands it to
 * pushRun with the spool, an HTTP sender and a time bound. The report that comes back is put into
 * words: problems are returned as lines, while news of what went through goes to standard error at
 * once. The spool is opened before the request is encoded, because the samples also tell of the
 * spool's own state.
 */
#include "fdquery/push_run.h"

#include "cli/command_line.h"
#include "cli/usage.h"
#include "fdquery/push.h"
#include "fdquery/run_metrics.h"
#include "fdquery/spool.h"
#include "platform/qt_clock.h"
#include "store/user_folders.h"

#include <QDir>
#include <QString>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>

namespace fdquery {

namespace {

/// The whole push's bound. A build with the tests takes a shorter one from
/// FDLINK_PUSH_BOUND_MS, so that a test of a receiver that never answers need not wait out
/// the real one; a build without them has no such hook.
milliseconds pushBound() {
#ifdef FDLINK_PUSH_BOUND_HOOK
    // An unset variable or one that is no number leaves number false, and zero or a negative value
    // is passed over too; each falls through to kPushBound. "250" gives a bound of 250 ms.
    bool number = false;
    const long long ms = qEnvironmentVariable("FDLINK_PUSH_BOUND_MS").toLongLong(&number);
    if (number && ms > 0) {
        return milliseconds(ms);
    }
#endif
    return kPushBound;
}

std::string requests(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " request" : " requests");
}

/// The line of a push that stopped short, saying what to do for its kind of failure.
std::string failureLine(const PushReport& report, const std::string& url,
                        const std::string& folder) {
    // report.failure is dereferenced below, so the caller must have checked that it is set, as
    // described does.
    std::string why;
    switch (report.failedAs) {
    case Attempt::Kind::AuthRefused:
        why = "; the credential or its rights are refused: set it again with fdlink-setup "
              "remote-write";
        break;
    case Attempt::Kind::WrongSetUp:
        why = "; the receiver's address or set-up is wrong (its path, or a receiver "
              "without remote write): set the URL with fdlink-setup remote-write";
        break;
    case Attempt::Kind::Refused:
        why = "; the receiver has taken no request yet, so this may be its address or "
              "set-up rather than the request";
        break;
    // The other kinds, such as Retry and Failed, get no advice: the reason in the line has to
    // speak for itself.
    default:
        break;
    }
    return "the push to " + url + " failed: " + *report.failure + why + "; kept in the spool " +
           folder + " (" + requests(report.waiting) + "), sent first by the next run";
}

/// What became of the push, each one line; what went through but the user should know is
/// told on standard error at once.
std::vector<std::string> described(const PushReport& report, const std::string& url,
                                   const std::string& folder, const std::string& program) {
    // The checks below are independent, so one report can yield several lines, in this order. An
    // empty result means there is no problem to tell, though something may have been written to
    // standard error.
    std::vector<std::string> lines;
    if (report.restored > 0) {
        std::cerr << program
                  << ": the receiver's settings have changed: " << requests(report.restored)
                  << " set aside under the earlier ones " << (report.restored == 1 ? "goes" : "go")
                  << " again" << std::endl;
    }
    // A request that could not be kept is told in one of two ways: here, as a mere notice, if it
    // was sent all the same, or at the end as lost samples if it was not.
    if (report.notKept && report.ownSent) {
        std::cerr << program << ": this run's request could not be kept in the spool ("
                  << fd::cli::oneLine(*report.notKept) << "); it was sent from memory" << std::endl;
    }
    if (!report.setAside.empty()) {
        std::string files;
        for (const std::string& file : report.setAside) {
            files += (files.empty() ? "" : ", ") + file;
        }
        lines.push_back(
            "the receiver " + url + ", which takes other requests, refused " +
            requests(report.setAside.size()) +
            (report.setAside.size() == 1 ? " for what it holds (" : " for what they hold (") +
            report.refusal +
            "); set aside, counted in fdlink_push_requests_set_aside_total and "
            "sent again once the receiver's settings change: " +
            files);
    }
    if (report.tooOld > 0) {
        lines.push_back(
            "the receiver " + url + " refused " + requests(report.tooOld) +
            (report.tooOld == 1 ? " for its samples' times (" : " for their samples' times (") +
            report.tooOldReason + "); kept in the spool " + folder +
            ", sent again by the next run");
    }
    if (!report.leftAlone.empty()) {
        std::string entries;
        for (const std::string& entry : report.leftAlone) {
            entries += (entries.empty() ? "" : "; ") + entry;
        }
        lines.push_back("the spool " + folder + " holds " +
                        std::to_string(report.leftAlone.size()) +
                        (report.leftAlone.size() == 1 ? " entry" : " entries") +
                        " this run cannot read or does not take as its own, left there and "
                        "not sent: " +
                        entries + "; check each and remove it");
    }
    if (report.failure) {
        lines.push_back(failureLine(report, url, folder));
    }
    if (report.notKept && !report.ownSent) {
        lines.push_back("this run's request could neither be kept in the spool (" +
                        *report.notKept + ") nor sent to " + url + ": its samples are lost");
    }
    return lines;
}

} // namespace

std::vector<std::string> pushResults(const Push& push, const std::vector<PortStatus>& results,
                                     const std::string& program, const std::atomic<int>* stop) {
    // The samples are complete only after both add calls below; encode must come after them, as it
    // turns metrics into a finished body.
    RunMetrics metrics = runMetrics(results);
    Spool spool(std::filesystem::path(
        QDir::toNativeSeparators(fd::userDataFolder() + QStringLiteral("/spool"))
            .toStdU16String()));
    // These counts are taken before pushRun starts, so what this push itself sets aside cannot be
    // in the request it sends.
    addPushSamples(metrics, spool.dropped(), setAsideTotal(spool));
    addSpoolHealthSamples(metrics, spool, std::chrono::system_clock::now(),
                          fd::cli::versionNumber());
    // results must hold at least one port, since front() needs an element. The earliest start
    // stamps the whole run: ports started at 10:00:02 and 10:00:00 give 10:00:00 for every sample.
    auto started = results.front().started;
    for (const PortStatus& status : results) {
        started = std::min(started, status.started);
    }
    const std::int64_t at =
        std::chrono::duration_cast<milliseconds>(started.time_since_epoch()).count();
    // The request keeps the pointer to push.format, which must not be null and has to stay valid
    // until pushRun returns.
    const Request own = encode(*push.format, metrics, {"fdlink", push.shop}, at);
    // A user and password in the URL are never printed (nor sent).
    const std::string url = push.target.url.toString(QUrl::RemoveUserInfo).toStdString();
    const std::string folder = utf8(spool.folder());
    // The sender takes its own copy of the target but only the address of stop. It looks at stop
    // every 50 ms while it waits for an answer, and pushRun below gets the same pointer.
    HttpSender sender(push.target, stop);
    fd::QtClock clock;
    PushReport report;
    try {
        report = pushRun(spool, sender, own, clock, pushBound(), stop, push.receiver);
    } catch (const std::exception& error) {
        // After an exception there is no report to describe, so this one line takes the place of
        // all the others.
        return {"the push to " + url + " stopped: " + error.what() +
                "; what was not sent is in the spool " + folder};
    }
    return described(report, url, folder, program);
}

} // namespace fdquery
