// Metrics as data: the families and their samples, apart from the format that writes them
// (the Prometheus text file, a remote write).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace fd {

/// A metric family. Every family is a gauge.
struct MetricFamily {
    std::string_view name;
    std::string_view help;
    /// The decimals its values are exact to: 2 for an amount, 3 for seconds taken from
    /// milliseconds, 0 for counts, flags and whole seconds.
    int decimals = 0;
};

struct MetricLabel {
    std::string_view name;
    std::string value; ///< UTF-8, whatever the device sent
};

/// One sample of a family, without a timestamp: the writer stamps a run's samples.
struct MetricSample {
    std::string_view family;
    std::vector<MetricLabel> labels;
    double value = 0;
};

} // namespace fd
