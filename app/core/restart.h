#pragma once

#include "core/exchanges.h"
#include "core/secret.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace fd {

/// The steps of the service restart sequence, in the order they run.
enum class RestartStep : std::size_t {
    Open,          ///< opens the link when it is closed (its after-open handler runs)
    AccessCode,    ///< the service access code, as a line command
    Ping111,       ///< "ping 111"
    Info,          ///< "info MOD VER FDIN FMIN"
    PingReboot,    ///< "ping reboot"
    Reboot,        ///< "reboot"
    WaitReboot,    ///< six seconds while the device restarts
    PingAfterBoot, ///< "ping reboot"
    WaitBack,      ///< three seconds more
    PingBack,      ///< "ping reboot"
    Ping,          ///< "ping"
    Identity,      ///< the identity, framed
    InfoAfter,     ///< "info SN VER HW"
    Reopen,        ///< closes and opens the link again (its handlers run)
};
inline constexpr std::size_t kRestartSteps = 14;

/// A short English name of a step for progress lines: "ping 111", "wait 6 s", ...
std::string_view restartStepName(RestartStep step);

/// Told before each step runs.
using RestartProgress = std::function<void(RestartStep)>;

inline constexpr milliseconds kRebootPause{6000};
inline constexpr milliseconds kBackPause{3000};

/// Runs the restart sequence. A closed link is first opened on port. The replies are not
/// looked at: each command is sent and the sequence goes on whatever came back. An
/// fd::Error from the link ends the sequence and propagates.
void runRestart(Device dev, const SecretText& accessCode, const std::string& port,
                const RestartProgress& progress);

} // namespace fd
