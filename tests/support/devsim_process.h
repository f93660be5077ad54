#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace fdtest {

/// Path of the devsim program of this build.
const std::string& devsimBinary();

/// Runs the device simulator (devsim) for the life of the object.
///
///     DevsimProcess sim({"--number", "XY000001", "--fault", "readDT=silent"});
///     open(sim.port().c_str(), O_RDWR | O_NOCTTY);
///
/// The options are those of `devsim --help`. devsim's stderr (its notes) goes to the
/// caller's stderr. Not thread-safe; no Qt.
///
/// A Windows test under Wine cannot run the Linux simulator itself: there the object asks
/// the broker of scripts/windows/devsim_broker.py (its folder in FDTEST_DEVSIM_BROKER) to
/// run one, mapped to a COM port of the Wine prefix, and port() is that port ("COM21").
class DevsimProcess {
public:
    /// Starts devsim with args and waits up to startTimeout for the port path it prints.
    /// Throws std::runtime_error when it cannot be started, exits or prints nothing in time
    /// (for example on a bad option).
    explicit DevsimProcess(std::vector<std::string> args,
                           std::chrono::milliseconds startTimeout = std::chrono::seconds(5));
    /// Stops devsim (see stop()).
    ~DevsimProcess();

    DevsimProcess(const DevsimProcess&) = delete;
    DevsimProcess& operator=(const DevsimProcess&) = delete;

    /// The path to open: the pseudo-terminal's slave, or the --link path when given.
    const std::string& port() const { return port_; }
    pid_t pid() const { return pid_; }

    /// Sends SIGTERM (SIGKILL when devsim is still there 5 s later), reaps it and returns
    /// its exit code, or 128 + the signal number that ended it. A clean stop returns 0.
    /// Later calls return the same value.
    int stop();

private:
    pid_t pid_ = -1;
#ifdef _WIN32
    std::string request_; // the broker's request file, less its extension
#else
    int out_ = -1; // devsim's stdout, kept open so that its later lines have a reader
#endif
    std::string port_;
    std::optional<int> status_;
};

} // namespace fdtest
