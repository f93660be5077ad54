#pragma once

#include "fdquery/port_query.h"
#include "fdquery/run_metrics.h"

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

} // namespace fdquery
