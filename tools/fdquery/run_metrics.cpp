/*
 * Turns the results of a status run into metric families and samples, without writing them out.
 * runMetrics takes the ports in order and adds for each its status fields' samples, then those
 * that addPortSamples makes about the port itself. States and outcomes become one series per
 * possible name, 1 for the current one and 0 for the rest, so a change shows as values moving and
 * not as series coming and going.
 */
#include "fdquery/run_metrics.h"

#include "core/status_fields.h"
#include "platform/device_text.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

namespace fdquery {

namespace {

using fd::MetricFamily;
using fd::MetricLabel;
using fd::StepOutcome;

constexpr MetricFamily kUp{"fdlink_device_up",
                           "1 when the device answered at least one request, else 0."};
constexpr MetricFamily kSteps{"fdlink_step_outcome",
                              "What became of each step of the status query: 1 for its outcome "
                              "(read, skipped, failed, not_run), 0 for the others."};
constexpr MetricFamily kPortState{"fdlink_port_state",
                                  "What became of opening the port: 1 for its state (opened, "
                                  "busy, missing, no_permission, not_a_port, open_failed), 0 for "
                                  "the others."};
constexpr MetricFamily kHeld{"fdlink_port_held_seconds",
                             "How long the port was held open; absent when it was not opened.", 3};
constexpr MetricFamily kDuration{"fdlink_query_duration_seconds",
                                 "How long the port's turn took, from its start to its end.", 3};
constexpr MetricFamily kError{"fdlink_query_error_info",
                              "What ended the port's query or kept the port from being opened; "
                              "absent when nothing did."};
constexpr MetricFamily kTimestamp{"fdlink_query_timestamp_seconds",
                                  "When the port was queried, as Unix time.", 3};

/// StepOutcome by name, as the label outcome carries it.
constexpr std::array<std::pair<StepOutcome, std::string_view>, 4> kOutcomes = {{
    {StepOutcome::Read, "read"},
    {StepOutcome::Skipped, "skipped"},
    {StepOutcome::Failed, "failed"},
    {StepOutcome::NotRun, "not_run"},
}};

/// What became of the port's open, as the label state carries it.
std::string_view portState(const PortStatus& status) {
    // A held time is the sign that the port was opened, so it is looked at before the failure.
    if (status.held) {
        return "opened";
    }
    if (!status.openFailure) {
        return "open_failed";
    }
    switch (*status.openFailure) {
    case fd::OpenFailure::Missing:
        return "missing";
    case fd::OpenFailure::Busy:
        return "busy";
    case fd::OpenFailure::NoPermission:
        return "no_permission";
    case fd::OpenFailure::NotAPort:
        return "not_a_port";
    case fd::OpenFailure::Other:
        break;
    }
    return "open_failed";
}

// Each name portState returns has to be in this list: one left out would give the port 0 in all
// its state series.
constexpr std::array<std::string_view, 6> kPortStates = {
    "opened", "busy", "missing", "no_permission", "not_a_port", "open_failed"};

double seconds(std::chrono::milliseconds ms) {
    return static_cast<double>(ms.count()) / 1000;
}

double flag(bool on) {
    return on ? 1 : 0;
}

/// The samples of what became of one port, after its status fields'.
void addPortSamples(const PortStatus& status, const std::vector<MetricLabel>& port,
                    std::vector<fd::MetricSample>& out) {
    const auto add = [&](const MetricFamily& family, double value,
                         std::vector<MetricLabel> more = {}) {
        std::vector<MetricLabel> labels = port;
        labels.insert(labels.end(), more.begin(), more.end());
        out.push_back({family.name, std::move(labels), value});
    };
    // A port without a report is given a default one, so its step series are still written.
    const fd::StatusReport none;
    const fd::StatusReport& report = status.report ? *status.report : none;
    // One step read is enough; a port that opened but whose steps all failed gives 0.
    add(kUp, flag(std::any_of(report.outcomes.begin(), report.outcomes.end(),
                              [](StepOutcome o) { return o == StepOutcome::Read; })));
    for (std::size_t i = 0; i < fd::kStatusSteps; ++i) {
        // Four series for a step: one that failed gives read 0, skipped 0, failed 1 and not_run 0.
        for (const auto& [outcome, name] : kOutcomes) {
            add(kSteps, flag(report.outcomes[i] == outcome),
                {{"step", std::string(fd::kStatusStepNames[i])}, {"outcome", std::string(name)}});
        }
    }
    const std::string_view state = portState(status);
    for (std::string_view s : kPortStates) {
        add(kPortState, flag(s == state), {{"state", std::string(s)}});
    }
    if (status.held) {
        add(kHeld, seconds(*status.held));
    }
    add(kDuration, seconds(status.elapsed));
    if (const auto error = portError(status)) {
        // The text is in the label, so the value is a constant 1, and a different error makes a
        // different series.
        add(kError, 1, {{"error", *error}});
    }
    // Cut to whole milliseconds first: 1'234'567 microseconds after the epoch gives 1.234.
    add(kTimestamp, seconds(std::chrono::duration_cast<std::chrono::milliseconds>(
                        status.started.time_since_epoch())));
}

} // namespace

RunMetrics runMetrics(const std::vector<PortStatus>& results) {
    RunMetrics metrics{fd::fieldMetricFamilies(), {}};
    // Families are listed even when no port has a sample for them, such as kHeld when no port was
    // opened.
    metrics.families.insert(metrics.families.end(),
                            {kUp, kSteps, kPortState, kHeld, kDuration, kError, kTimestamp});
    const fd::StatusReport none;
    for (const PortStatus& status : results) {
        const std::vector<MetricLabel> port = {{"port", status.port}};
        // The samples end up grouped by port and not by family; output that needs a family's
        // samples together has to gather them itself.
        fd::addFieldSamples(status.report ? *status.report : none, fd::deviceTextUtf8, port,
                            metrics.samples);
        addPortSamples(status, port, metrics.samples);
    }
    return metrics;
}

} // namespace fdquery
