// Sending a run's samples to a receiver, in a push format (push_format.h): the retries
// within a bound, and the spool that keeps what could not be sent for the next run. The HTTP client
// is behind Sender (push_client.* is the real one), the time behind fd::Clock, so that the policy
// runs on virtual time in the tests.
#pragma once

#include "core/clock.h"
#include "fdquery/push_format.h"
#include "fdquery/run_metrics.h"
#include "fdquery/spool.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fdquery {

using std::chrono::milliseconds;

/// Sends one request to the receiver: its body with its format's content headers, its
/// answer judged as its format judges it.
class Sender {
public:
    virtual ~Sender() = default;
    /// Gives up once timeout has passed (Retry, "no answer within ..."), or stop is set.
    virtual Attempt send(const Request& request, milliseconds timeout) = 0;
};

/// The wait a Retry-After header asks for: a number of seconds, or an HTTP date (one that is
/// past asks for none); empty when it is neither.
std::optional<milliseconds> parseRetryAfter(std::string_view value,
                                            std::chrono::system_clock::time_point now);

/// The time a whole push may take, its retries and waits included; a request that is not
/// sent by then waits in the spool for the next run.
inline constexpr milliseconds kPushBound{30'000};
/// A try's first limit within it (at most a third of a shorter bound): a receiver that
/// never answers leaves time for another try. Each try that gets no answer within its
/// limit doubles the next one's, up to what the bound leaves, for a receiver that is slow.
inline constexpr milliseconds kAttemptTimeout{10'000};
/// The wait before the first retry, doubled at each next one up to kMaxBackoff.
inline constexpr milliseconds kFirstBackoff{1'000};
inline constexpr milliseconds kMaxBackoff{8'000};

/// What a push learns of its receiver's pace, carried from one request to the next.
struct Pace {
    /// The next try's limit.
    milliseconds timeout = kAttemptTimeout;
    /// The longest a receiver took to answer a request it took.
    milliseconds slowest{0};
    /// The last try got no answer within its limit.
    bool timedOut = false;
};

/// Sends request until it is taken, refused, or the deadline (on clock) has passed: a Retry is
/// tried again after kFirstBackoff, doubled each time, or after the receiver's Retry-After
/// when that is longer; a wait that would end past the deadline is not begun. Each try
/// waits for its answer at most pace's timeout (or what is left), which doubles after a try
/// that used all of it. The last attempt's result, its reason telling how many were made
/// when more than one was.
Attempt sendWithRetries(Sender& sender, const Request& request, fd::Clock& clock,
                        milliseconds deadline, const std::atomic<int>* stop = nullptr,
                        Pace* pace = nullptr);

/// What became of a run's push.
struct PushReport {
    /// Every request was taken: the spool's and the run's own.
    bool sent = false;
    /// Requests the receiver took in this push, the run's own among them.
    std::size_t taken = 0;
    /// Why the push stopped short, when it did; one line.
    std::optional<std::string> failure;
    /// What the request that could not be sent got (Retry, AuthRefused, WrongSetUp, Refused
    /// by a receiver that has taken none yet, or Failed).
    Attempt::Kind failedAs = Attempt::Kind::Sent;
    /// Requests refused for their content by a receiver that takes others, and set aside, as
    /// the files that hold them now.
    std::vector<std::string> setAside;
    /// Why the first of those was.
    std::string refusal;
    /// Requests refused as too old or out of order for the receiver, kept in the spool;
    /// why the first of them was.
    std::size_t tooOld = 0;
    std::string tooOldReason;
    /// Set-aside requests sent again, as the receiver's settings changed.
    std::size_t restored = 0;
    /// Why the run's own request could not be kept in the spool, when it could not; it was
    /// then sent from memory, after the spool's, or lost when ownSent is false.
    std::optional<std::string> notKept;
    bool ownSent = false;
    /// Entries of the spool left where they are, not sent: requests that cannot be read,
    /// and entries that are not the user's own files (Spool::strangers); each one line that
    /// names the file and why.
    std::vector<std::string> leftAlone;
    /// Requests waiting in the spool once the push is over.
    std::size_t waiting = 0;
};

/// A request that got no answer in time in this many runs goes after the newer ones.
inline constexpr unsigned kLateRuns = 2;

/// Keeps own in the spool, marked with its format, waits its turn on the spool's lock (SpoolLock;
/// another run that holds it is sending the same requests), then sends the spool's requests, oldest
/// first (own last), each in the format it was kept in, within bound, the wait included: each one
/// taken is removed, one that is gone meanwhile passed over; once one cannot be sent (the receiver
/// down, a 401 or 403, a wrong address or set-up, a certificate that does not verify), it and every
/// later one stay for the next run, as all do when the turn did not come within bound. A request
/// refused for its content (400) is set aside only when the receiver takes others (in this
/// run, or in an earlier one under the same settings), and counted; one refused as too old
/// stays. A request that got no answer in time in kLateRuns runs goes after the newer ones,
/// so that it holds none back. receiver identifies the receiver's settings: requests set
/// aside under other settings are sent again, once. A request that cannot be read, one of a
/// format neither own's nor among formats, and an entry that is no file of the user's, is
/// left where it is and named. The spool is only
/// ever changed by whole files, so a kill at any point leaves every request that was not
/// taken in it, with its bytes. When own cannot be kept (a full disk), it is sent from
/// memory after the spool's. Throws fd::Error when the spool's folder is not the user's
/// alone: nothing is then sent.
PushReport pushRun(Spool& spool, Sender& sender, const Request& own, fd::Clock& clock,
                   milliseconds bound = kPushBound, const std::atomic<int>* stop = nullptr,
                   std::string_view receiver = {},
                   std::span<const PushFormat* const> formats = pushFormats());

/// How many requests the push has set aside in spool since it was made.
std::uint64_t setAsideTotal(const Spool& spool);

/// The push's own samples, after the run's: how many requests the spool has dropped, oldest
/// first, to stay within its bound (fdlink_push_spool_dropped_total), and how many the push
/// set aside (fdlink_push_requests_set_aside_total), each labelled only by the shop.
void addPushSamples(RunMetrics& metrics, std::uint64_t spoolDropped, std::uint64_t setAside = 0);

/// The shop's own health, as the spool is before this run's push, so that one whose pushes
/// keep failing shows before its spool fills: the requests waiting
/// (fdlink_push_spool_requests), how old the oldest is at now by the time in its name
/// (fdlink_push_spool_oldest_age_seconds, 0 when none waits), when a push last had a request
/// taken (fdlink_push_last_success_timestamp_seconds, absent before the first), and the
/// program's version (fdlink_build_info{version=...} 1).
void addSpoolHealthSamples(RunMetrics& metrics, const Spool& spool,
                           std::chrono::system_clock::time_point now, std::string_view version);

} // namespace fdquery
