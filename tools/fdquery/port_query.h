#pragma once

#include "core/restart.h"
#include "core/status_query.h"
#include "platform/open_failure.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace fd {
class TraceFile;
}

namespace fdquery {

/// What every port's query runs with.
struct QueryContext {
    std::u16string monitorServerUrl;
    /// Sent by the restart sequence only; never written to the trace.
    std::u16string accessCode;
    /// When set, each port's exchanges are appended to it, the port's run whole at its end.
    fd::TraceFile* trace = nullptr;
    /// The program named in the trace's headers.
    std::string program = "fdquery";
};

/// What became of one port: the status query's report, or the error that kept the port
/// from being opened.
struct PortStatus {
    std::string port;
    std::optional<fd::StatusReport> report;
    /// The port could not be opened, or closing it failed.
    std::optional<std::string> error;
    /// Why the system refused to open the port; empty when it opened.
    std::optional<fd::OpenFailure> openFailure;
    /// When the port's turn began.
    std::chrono::system_clock::time_point started;
    /// From the start of the port's turn to its end.
    std::chrono::milliseconds elapsed{0};
    /// How long the port was held open; empty when it never opened.
    std::optional<std::chrono::milliseconds> held;

    /// Every step read and no error.
    bool complete() const;
};

/// Opens port on the machine's serial link (115200 8N1, exclusive), runs the status query
/// and closes it. Never throws for what the port or the device does: that is in the result.
PortStatus queryPort(const std::string& port, const QueryContext& context);

/// queryPort on each port at once, each on a thread of its own with its own link; the
/// results in the order of ports.
std::vector<PortStatus> queryPorts(const std::vector<std::string>& ports,
                                   const QueryContext& context);

/// Runs the restart sequence on port, telling each step to progress as it starts, and
/// then the status query on the reopened link.
PortStatus restartPort(const std::string& port, const QueryContext& context,
                       const std::function<void(fd::RestartStep)>& progress);

} // namespace fdquery
