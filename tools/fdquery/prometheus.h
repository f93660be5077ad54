#pragma once

#include "fdquery/port_query.h"
#include "fdquery/run_metrics.h"

#include <QString>
#include <string>
#include <string_view>
#include <vector>

namespace fdquery {

/// Metrics in the Prometheus text exposition format (version 0.0.4), as node_exporter's and
/// windows_exporter's textfile collectors read it: every family that has samples with its
/// HELP and TYPE lines, each value with its family's decimals, label values escaped as the
/// format wants whatever the device sent. No timestamps (the collectors refuse them):
/// fdlink_query_timestamp_seconds tells when.
std::string textExposition(const RunMetrics& metrics);

/// The results of a status run, runMetrics, in the text exposition format.
std::string metricsText(const std::vector<PortStatus>& results);

/// Writes text to the file at path whole, never in part: into a new file in the same folder,
/// which is then renamed over path, so that a reader sees the old content or the new one.
/// Throws fd::Error saying why when that fails; path is then left as it was.
void writeWhole(const QString& path, std::string_view text);

} // namespace fdquery
