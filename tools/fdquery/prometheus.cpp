#include "fdquery/prometheus.h"

#include "fdquery/status_values.h"

#include <algorithm>
#include <array>
#include <utility>

namespace fdquery {

namespace {

using fd::StepOutcome;

/// A label value: backslash, double quote and line feed escaped; everything else, any
/// UTF-8, as it is.
std::string labelValue(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\n':
            out += "\\n";
            break;
        default:
            out += c;
        }
    }
    return out;
}

using Labels = std::vector<std::pair<std::string_view, std::string>>;

/// One metric family: its series in the order added.
struct Family {
    std::string_view name;
    std::string_view help;
    std::string samples = {};

    void add(const PortStatus& status, const Labels& more, std::string_view value) {
        samples += name;
        samples += "{port=\"" + labelValue(status.port) + "\"";
        for (const auto& [label, text] : more) {
            samples += ',';
            samples += label;
            samples += "=\"";
            samples += labelValue(text);
            samples += '"';
        }
        samples += "} ";
        samples += value;
        samples += "\n";
    }
    void add(const PortStatus& status, std::string_view value) { add(status, {}, value); }
};

std::string flag(bool on) {
    return on ? "1" : "0";
}

/// Milliseconds as seconds with three decimals.
std::string seconds(long long ms) {
    const long long magnitude = ms < 0 ? -ms : ms;
    const long long thousandths = magnitude % 1000;
    std::string out = ms < 0 ? "-" : "";
    out += std::to_string(magnitude / 1000);
    out += thousandths < 10 ? ".00" : thousandths < 100 ? ".0" : ".";
    out += std::to_string(thousandths);
    return out;
}

/// StepOutcome by name, as the label outcome carries it.
constexpr std::array<std::pair<StepOutcome, std::string_view>, 4> kOutcomes = {{
    {StepOutcome::Read, "read"},
    {StepOutcome::Skipped, "skipped"},
    {StepOutcome::Failed, "failed"},
    {StepOutcome::NotRun, "not_run"},
}};

/// What became of the port's open, as the label state carries it.
std::string_view portState(const PortStatus& status) {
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

constexpr std::array<std::string_view, 6> kPortStates = {
    "opened", "busy", "missing", "no_permission", "not_a_port", "open_failed"};

} // namespace

std::string metricsText(const std::vector<PortStatus>& results) {
    Family info{"fdlink_device_info",
                "The device's number and second identifier, where its identity was read."};
    Family online{"fdlink_device_online",
                  "1 when the device is set to the expected monitoring server (Онлайн), 0 when "
                  "to another (Офлайн); absent when its address was not read."};
    Family turnover{"fdlink_turnover", "The device's total turnover; absent when not read."};
    Family lastDoc{"fdlink_last_sent_document",
                   "Number of the last document the device sent to its monitoring server; absent "
                   "when not read or not a number."};
    Family date{"fdlink_device_date_seconds",
                "The device's date, as the Unix time of its midnight UTC; absent when not read."};
    Family up{"fdlink_device_up", "1 when the device answered at least one request, else 0."};
    Family steps{"fdlink_step_outcome",
                 "What became of each step of the status query: 1 for its outcome (read, "
                 "skipped, failed, not_run), 0 for the others."};
    Family port{"fdlink_port_state",
                "What became of opening the port: 1 for its state (opened, busy, missing, "
                "no_permission, not_a_port, open_failed), 0 for the others."};
    Family held{"fdlink_port_held_seconds",
                "How long the port was held open; absent when it was not opened."};
    Family duration{"fdlink_query_duration_seconds",
                    "How long the port's turn took, from its start to its end."};
    Family error{"fdlink_query_error_info",
                 "What ended the port's query or kept the port from being opened; absent when "
                 "nothing did."};
    Family timestamp{"fdlink_query_timestamp_seconds", "When the port was queried, as Unix time."};

    for (const PortStatus& status : results) {
        const StatusValues v = statusValues(status);
        if (v.number && v.fin) {
            info.add(status, {{"number", *v.number}, {"fin", *v.fin}}, "1");
        }
        if (v.online) {
            online.add(status, flag(*v.online));
        }
        if (v.total) {
            turnover.add(status, *v.total);
        }
        if (v.lastSentDocNumber) {
            lastDoc.add(status, std::to_string(*v.lastSentDocNumber));
        }
        if (v.dateSeconds) {
            date.add(status, std::to_string(*v.dateSeconds));
        }
        const fd::StatusReport none;
        const fd::StatusReport& report = status.report ? *status.report : none;
        up.add(status, flag(std::any_of(report.outcomes.begin(), report.outcomes.end(),
                                        [](StepOutcome o) { return o == StepOutcome::Read; })));
        for (std::size_t i = 0; i < fd::kStatusSteps; ++i) {
            for (const auto& [outcome, name] : kOutcomes) {
                steps.add(status,
                          {{"step", std::string(fd::kStatusStepNames[i])},
                           {"outcome", std::string(name)}},
                          flag(report.outcomes[i] == outcome));
            }
        }
        const std::string_view state = portState(status);
        for (std::string_view s : kPortStates) {
            port.add(status, {{"state", std::string(s)}}, flag(s == state));
        }
        if (status.held) {
            held.add(status, seconds(status.held->count()));
        }
        duration.add(status, seconds(status.elapsed.count()));
        if (v.error) {
            error.add(status, {{"error", *v.error}}, "1");
        }
        const auto started = std::chrono::duration_cast<std::chrono::milliseconds>(
            status.started.time_since_epoch());
        timestamp.add(status, seconds(started.count()));
    }

    std::string text;
    for (const Family* f : {&info, &online, &turnover, &lastDoc, &date, &up, &steps, &port, &held,
                            &duration, &error, &timestamp}) {
        if (f->samples.empty()) {
            continue;
        }
        text += "# HELP " + std::string(f->name) + " " + std::string(f->help) + "\n";
        text += "# TYPE " + std::string(f->name) + " gauge\n";
        text += f->samples;
    }
    return text;
}

} // namespace fdquery
