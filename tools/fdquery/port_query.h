#pragma once

#include "core/restart.h"
#include "core/secret.h"
#include "core/status_query.h"
#include "platform/open_failure.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace fd {
class TraceFile;
}

namespace fdquery {

using std::chrono::milliseconds;

/// How long one port may take, past which its run is stopped (the exchange in progress
/// cut, the link closed, its lock released) and the port reported as a device that does
/// not answer. Each is what the work can take at most when every reply comes as late as
/// the exchanges allow, with room to spare:
///
/// - the status query: three framed exchanges (a 200 ms reply window each), two line
///   commands (300 ms each) and their replies at 115200 baud, of which the status dump may
///   fill the 32000-byte buffer (2.8 s): 4.3 s, bound at 10 s;
/// - the restart sequence: its pauses (6 s and 3 s), nine escape-framed exchanges of at
///   most 1.8 s each (300 ms before the write, a 1.4 s reply window, 100 ms after), the
///   access code and the identity (0.5 s): 25.7 s, then the status query: bound at 40 s.
///
/// Each exchange has a deadline of its own as well (see fd::ByteReader), with a second's
/// margin; a bound is reached only by a device that takes most of every exchange's margin.
inline constexpr milliseconds kStatusBound{10'000};
inline constexpr milliseconds kRestartBound{40'000};

/// What every port's query runs with.
struct QueryContext {
    std::u16string monitorServerUrl;
    /// Sent by the restart sequence only; never written to the trace.
    fd::SecretText accessCode;
    /// When set, each port's exchanges are appended to it, the port's run whole at its end.
    fd::TraceFile* trace = nullptr;
    /// The program named in the trace's headers.
    std::string program = "fdquery";
    /// When set and not 0, the number of a signal that asks every port to stop: each one
    /// ends its exchange in progress, closes its link and reports "stopped by SIG...".
    const std::atomic<int>* stop = nullptr;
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

/// What kept the port from being opened, or else what ended its query; empty when nothing
/// did.
std::optional<std::string> portError(const PortStatus& status);

} // namespace fdquery
