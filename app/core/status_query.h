#pragma once

#include "core/exchange_state.h"
#include "core/exchanges.h"
#include "core/status.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace fd {

/// The steps of the status query, in the order they run.
enum class StatusStep : std::size_t { Identity, Date, Turnover, LastDocument, ServerAddress };
inline constexpr std::size_t kStatusSteps = 5;

/// Each step's name, as the tools show it, by StatusStep.
inline constexpr std::array<std::string_view, kStatusSteps> kStatusStepNames = {
    "identity", "date", "turnover", "lastSentDoc", "serverAddress"};
static_assert(std::find(kStatusStepNames.begin(), kStatusStepNames.end(), std::string_view()) ==
                  kStatusStepNames.end(),
              "a step without its name");

constexpr std::string_view statusStepName(StatusStep step) {
    return kStatusStepNames[static_cast<std::size_t>(step)];
}

/// What became of one step.
enum class StepOutcome {
    Read, ///< the reply was read and its value is in the report
    /// the exchange failed, its reply was too short for the value or held none; the query
    /// went on
    Skipped,
    Failed, ///< this step ended the query with StatusReport::error
    NotRun, ///< an earlier step ended the query
};

/// What the status query found. A value is there exactly when its step was read.
struct StatusReport {
    std::array<StepOutcome, kStatusSteps> outcomes = [] {
        std::array<StepOutcome, kStatusSteps> none{};
        none.fill(StepOutcome::NotRun);
        return none;
    }();
    std::optional<Identity> identity;
    std::optional<Date> date;
    std::optional<double> total;
    std::optional<std::string> lastSentDoc;
    /// The device's server address is the expected one. False also when the address could
    /// not be read.
    bool online = false;
    /// The error that ended the query: an invalid device date, or a link that failed.
    std::optional<std::string> error;

    StepOutcome outcome(StatusStep step) const { return outcomes[static_cast<std::size_t>(step)]; }
};

/// Texts of the monitoring checks, sent with Send0D.
inline constexpr std::u16string_view kStatusDump = u"fbdata";
inline constexpr std::u16string_view kServerAddress = u"GET par 1nraurl";

/// Runs the status query on an open link: identity, date, turnover, then the monitoring
/// checks (last sent document, server address against monitorServerUrl). A step whose
/// exchange fails, or whose reply did not bring every byte the step reads, is skipped; an
/// invalid device date or a failing link (fd::Error) ends the query and is reported, not
/// thrown. Leaves the identity and the date in the exchange state as the window's exchanges
/// expect them, empty when they were not read.
StatusReport queryStatus(Device dev, std::u16string_view monitorServerUrl);

} // namespace fd
