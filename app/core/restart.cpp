/*
 * Drives the device through its restart as one blocking sequence: the access code as a line
 * command, then a fixed table of escape-framed commands, one framed request and pauses, then a
 * reopening of the link. The exchanges share one buffer and one sequence counter, so they must run
 * one after another.
 */
#include "core/restart.h"

#include <array>
#include <cstddef>

namespace fd {

namespace {

constexpr std::u16string_view ping111 = u"ping 111";
constexpr std::u16string_view info1 = u"info MOD VER FDIN FMIN";
constexpr std::u16string_view pr = u"ping reboot";
constexpr std::u16string_view rbt = u"reboot";
constexpr std::u16string_view png = u"ping";
constexpr std::u16string_view info2 = u"info SN VER HW";

/// One step between the access code and the reopening: an escape-framed command, the
/// framed identity request, or a pause.
struct Step {
    RestartStep step;
    enum class Kind { Escape, Identity, Pause } kind;
    std::u16string_view command{};
    milliseconds pause{0};
};

using K = Step::Kind;
// Run from top to bottom. These 11 entries and the three steps runRestart takes itself (Open,
// AccessCode, Reopen) make up the 14 of kRestartSteps.
constexpr std::array<Step, 11> kSteps = {{
    {RestartStep::Ping111, K::Escape, ping111},
    {RestartStep::Info, K::Escape, info1},
    {RestartStep::PingReboot, K::Escape, pr},
    {RestartStep::Reboot, K::Escape, rbt},
    {RestartStep::WaitReboot, K::Pause, {}, kRebootPause},
    {RestartStep::PingAfterBoot, K::Escape, pr},
    {RestartStep::WaitBack, K::Pause, {}, kBackPause},
    {RestartStep::PingBack, K::Escape, pr},
    {RestartStep::Ping, K::Escape, png},
    {RestartStep::Identity, K::Identity},
    {RestartStep::InfoAfter, K::Escape, info2},
}};

} // namespace

// Indexed by the enum's value, so the names must keep its order: WaitReboot is 6 and gives "wait 6
// s". The seconds are plain text and do not follow kRebootPause or kBackPause.
std::string_view restartStepName(RestartStep step) {
    static constexpr std::array<std::string_view, kRestartSteps> names{
        "open",           "access code", "ping 111", "info MOD VER FDIN FMIN",
        "ping reboot",    "reboot",      "wait 6 s", "ping reboot",
        "wait 3 s",       "ping reboot", "ping",     "identity",
        "info SN VER HW", "reopen"};
    return names[static_cast<std::size_t>(step)];
}

void runRestart(Device dev, const SecretText& accessCode, const std::string& port,
                const RestartProgress& progress) {
    tbuff& buffer = dev.state.buffer;
    const auto tell = [&](RestartStep s) {
        if (progress) {
            progress(s);
        }
    };

    // On a link that is already open, port is ignored and Open is not reported.
    if (!dev.link.Connected()) {
        tell(RestartStep::Open);
        dev.link.SetPort(port);
        dev.link.Open();
    }
    tell(RestartStep::AccessCode);
    Send0D(dev, accessCode.view(), buffer);
    // The replies are not looked at: each step goes on whatever came back.
    for (const Step& s : kSteps) {
        tell(s.step);
        switch (s.kind) {
        case K::Escape:
            // Zero-fills buffer first, so the previous step's reply is lost.
            SendCmd1b(dev, s.command, buffer);
            break;
        case K::Identity:
            SendCMD(dev, readFU, buffer);
            break;
        case K::Pause:
            dev.clock.Sleep(s.pause);
            break;
        }
    }
    tell(RestartStep::Reopen);
    dev.link.Close();
    dev.link.Open();
}

} // namespace fd
