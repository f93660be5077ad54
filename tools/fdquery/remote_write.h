#pragma once

#include "fdquery/push_format.h"
#include "fdquery/run_metrics.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace fdquery {

/// Prometheus's remote write 1.0: the body of remoteWriteBody, its headers
/// (Content-Type: application/x-protobuf, Content-Encoding: snappy,
/// X-Prometheus-Remote-Write-Version: 0.1.0), the statuses as kindOfStatus judges them; its
/// requests carry no mark in the spool, as all did before there were other formats.
const PushFormat& remoteWriteFormat();

/// What an HTTP status means for a remote-write request: 2xx Sent; 5xx, 429 and 408 Retry;
/// 401 and 403 AuthRefused; 400 and 422 Refused; another 4xx WrongSetUp; anything else (a
/// redirect, which is not followed) Failed.
Attempt::Kind kindOfStatus(int status);

/// A remote-write receiver's refusal (400) of samples for their times rather than what they
/// are: one without an out-of-order window, or a clock that is wrong, refuses them now and
/// may take them later.
bool refusedForTime(std::string_view reason);

/// A run's metrics as the body of one remote-write 1.0 request: a protobuf WriteRequest
/// with one series per sample, whose labels are __name__, the shop's job and instance and
/// the sample's own, sorted by name, each a valid UTF-8 text (a byte that is not becomes
/// U+FFFD) and none empty (a label of empty value is left out, as a scrape leaves it out);
/// and one sample each, stamped timestampMs (ms since the Unix epoch). Compressed in
/// snappy's block format, as the protocol's "Content-Encoding: snappy" wants.
std::string remoteWriteBody(const RunMetrics& metrics, const ShopLabels& shop,
                            std::int64_t timestampMs);

} // namespace fdquery
