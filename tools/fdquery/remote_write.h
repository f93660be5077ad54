#pragma once

#include "fdquery/run_metrics.h"

#include <cstdint>
#include <string>

namespace fdquery {

/// The labels that name a shop in every series it pushes, besides each sample's own.
struct ShopLabels {
    std::string job = "fdlink";
    /// The shop's name (fd::PushSettings::shop).
    std::string instance;
};

/// A run's metrics as the body of one remote-write 1.0 request: a protobuf WriteRequest
/// with one series per sample, whose labels are __name__, the shop's job and instance and
/// the sample's own, sorted by name, each a valid UTF-8 text (a byte that is not becomes
/// U+FFFD) and none empty (a label of empty value is left out, as a scrape leaves it out);
/// and one sample each, stamped timestampMs (ms since the Unix epoch). Compressed in
/// snappy's block format, as the protocol's "Content-Encoding: snappy" wants.
std::string remoteWriteBody(const RunMetrics& metrics, const ShopLabels& shop,
                            std::int64_t timestampMs);

} // namespace fdquery
