#pragma once

#include "core/metrics.h"
#include "fdquery/port_query.h"

#include <vector>

namespace fdquery {

/// A status run's metrics: the families, in the order they are written, and every port's
/// samples, each labelled with its port first. The same for every format that carries them.
struct RunMetrics {
    std::vector<fd::MetricFamily> families;
    std::vector<fd::MetricSample> samples;
};

/// The status fields' metrics (fd::kStatusFields), then what became of each port: whether
/// its device answered, each step's outcome, the port's state, how long it was held and its
/// turn took, its error, and when it was queried.
RunMetrics runMetrics(const std::vector<PortStatus>& results);

} // namespace fdquery
