#include "fdquery/prometheus.h"

#include <array>
#include <charconv>
#include <cmath>

namespace fdquery {

namespace {

/// Text as the format escapes it: backslash and line feed, and in a label value the double
/// quote too; everything else, any UTF-8, as it is.
std::string escaped(std::string_view text, bool labelValue) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '"' && labelValue) {
            out += "\\\"";
        } else {
            out += c;
        }
    }
    return out;
}

/// A value with the family's decimals, as the format spells numbers, whatever the locale.
std::string valueText(double value, int decimals) {
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value > 0 ? "+Inf" : "-Inf";
    }
    std::array<char, 400> digits{}; // enough for any double in fixed notation
    const auto [end, ec] = std::to_chars(digits.data(), digits.data() + digits.size(), value,
                                         std::chars_format::fixed, decimals);
    return std::string(digits.data(), ec == std::errc{} ? end : digits.data());
}

std::string sampleLine(const fd::MetricSample& sample, int decimals) {
    std::string line(sample.family);
    line += '{';
    for (std::size_t i = 0; i < sample.labels.size(); ++i) {
        line += i == 0 ? "" : ",";
        line += sample.labels[i].name;
        line += "=\"" + escaped(sample.labels[i].value, true) + "\"";
    }
    return line + "} " + valueText(sample.value, decimals) + "\n";
}

} // namespace

std::string textExposition(const RunMetrics& metrics) {
    std::string text;
    for (const fd::MetricFamily& family : metrics.families) {
        std::string samples;
        for (const fd::MetricSample& sample : metrics.samples) {
            if (sample.family == family.name) {
                samples += sampleLine(sample, family.decimals);
            }
        }
        if (samples.empty()) {
            continue;
        }
        const std::string name(family.name);
        text += "# HELP " + name + " " + escaped(family.help, false) + "\n";
        text += "# TYPE " + name + " gauge\n";
        text += samples;
    }
    return text;
}

std::string metricsText(const std::vector<PortStatus>& results) {
    return textExposition(runMetrics(results));
}

} // namespace fdquery
