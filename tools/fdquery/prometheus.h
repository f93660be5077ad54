#pragma once

#include "fdquery/port_query.h"

#include <string>
#include <string_view>
#include <vector>

namespace fdquery {

/// The results of a status run in the Prometheus text exposition format (version 0.0.4),
/// as node_exporter's and windows_exporter's textfile collectors read it: every family with
/// its HELP and TYPE lines, every series labelled with its port, the values of
/// statusValues, label values escaped as the format wants whatever the device sent.
/// No timestamps (the collectors refuse them): fdlink_query_timestamp_seconds tells when.
std::string metricsText(const std::vector<PortStatus>& results);

} // namespace fdquery
