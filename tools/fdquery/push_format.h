// A push's format: how a run's samples become a request's body, the headers that say what
// the body is, and what a receiver's answers to it mean. The push's policy (push.*), its
// spool (spool.*) and its HTTP client (push_client.*) hold no format of their own: each
// request carries its format, and a request kept in the spool is sent again in the format
// it was kept in.
#pragma once

#include "fdquery/run_metrics.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace fdquery {

using std::chrono::milliseconds;

/// What became of one request.
struct Attempt {
    enum class Kind {
        Sent,        ///< 2xx: the receiver took it
        Retry,       ///< 5xx, 429, no answer, the connection lost: worth another try
        AuthRefused, ///< 401, 403: the credential or its rights; kept until a person fixes it
        WrongSetUp,  ///< 404, 405, 413, another 4xx: the address or the receiver's set-up
                     ///< is wrong, no verdict on the samples; kept until a person fixes it
        Refused,     ///< 400, 422: refused for what the request holds
        Failed,      ///< a redirect, a certificate that does not verify, a proxy that wants
                     ///< a login, ...
    };
    Kind kind = Kind::Failed;
    /// One line: the HTTP status and the receiver's text, or the TLS or network error.
    std::string reason;
    /// The receiver's Retry-After, when it gave one.
    std::optional<milliseconds> retryAfter;
};

/// The labels that name a shop in every series it pushes, besides each sample's own.
struct ShopLabels {
    std::string job = "fdlink";
    /// The shop's name (fd::PushSettings::shop).
    std::string instance;
};

/// A header that says what a request's body is (Content-Type, Content-Encoding, a
/// protocol's version).
struct ContentHeader {
    std::string_view name;
    std::string_view value;
};

struct PushFormat {
    /// What a person calls it: "remote write 1.0".
    std::string_view name;
    /// What marks its requests in the spool's file names (Spool::add): a few lower-case
    /// letters or digits; empty for remote write 1.0, the format of every spool made before
    /// there were others.
    std::string_view spoolMark;
    /// Sent with each of its requests.
    std::span<const ContentHeader> headers;
    /// A run's samples as one request's body, stamped timestampMs (ms since the Unix epoch).
    std::string (*encode)(const RunMetrics& metrics, const ShopLabels& shop,
                          std::int64_t timestampMs);
    /// What a receiver's HTTP status means for one of its requests.
    Attempt::Kind (*kindOfStatus)(int status);
    /// Whether a receiver's refusal (its Attempt::reason) is for the samples' times rather
    /// than for what they are: it may take them once its window or the clock allows.
    bool (*refusedForTime)(std::string_view reason);
};

/// One request as it is handed to a Sender: its body, and the format that gives its
/// content headers and what the receiver's answers mean.
struct Request {
    const PushFormat* format = nullptr; ///< never null once handed on
    std::string body;
};

/// The run's samples as a request of format.
Request encode(const PushFormat& format, const RunMetrics& metrics, const ShopLabels& shop,
               std::int64_t timestampMs);

/// The formats this build sends, the first the one a push uses unless told another.
std::span<const PushFormat* const> pushFormats();

/// The format among formats whose requests carry that mark in the spool; null when none
/// does.
const PushFormat* formatMarked(std::span<const PushFormat* const> formats, std::string_view mark);

} // namespace fdquery
