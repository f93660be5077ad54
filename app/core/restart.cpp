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

} // namespace

std::string_view restartStepName(RestartStep step) {
    static constexpr std::array<std::string_view, kRestartSteps> names{
        "open",           "access code", "ping 111", "info MOD VER FDIN FMIN",
        "ping reboot",    "reboot",      "wait 6 s", "ping reboot",
        "wait 3 s",       "ping reboot", "ping",     "identity",
        "info SN VER HW", "reopen"};
    return names[static_cast<std::size_t>(step)];
}

void runRestart(Device dev, std::u16string_view accessCode, const std::string& port,
                const RestartProgress& progress) {
    tbuff& buffer = dev.state.buffer;
    const auto step = [&](RestartStep s) {
        if (progress) {
            progress(s);
        }
    };

    if (!dev.link.Connected()) {
        step(RestartStep::Open);
        dev.link.SetPort(port);
        dev.link.Open();
    }
    step(RestartStep::AccessCode);
    Send0D(dev, accessCode, buffer);
    step(RestartStep::Ping111);
    SendCmd1b(dev, ping111, buffer);
    step(RestartStep::Info);
    SendCmd1b(dev, info1, buffer);
    step(RestartStep::PingReboot);
    SendCmd1b(dev, pr, buffer);
    step(RestartStep::Reboot);
    SendCmd1b(dev, rbt, buffer);

    step(RestartStep::WaitReboot);
    dev.clock.Sleep(kRebootPause);
    step(RestartStep::PingAfterBoot);
    SendCmd1b(dev, pr, buffer);
    step(RestartStep::WaitBack);
    dev.clock.Sleep(kBackPause);
    step(RestartStep::PingBack);
    SendCmd1b(dev, pr, buffer);
    step(RestartStep::Ping);
    SendCmd1b(dev, png, buffer);
    step(RestartStep::Identity);
    SendCMD(dev, readFU, buffer);
    step(RestartStep::InfoAfter);
    SendCmd1b(dev, info2, buffer);

    step(RestartStep::Reopen);
    dev.link.Close();
    dev.link.Open();
}

} // namespace fd
