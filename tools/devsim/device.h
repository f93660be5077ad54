#pragma once

#include "devsim/options.h"
#include "devsim/replies.h"
#include "devsim/request_parser.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

/// The simulated device: which command a request is, the state the device is in, and what
/// it answers. No system calls and no clock of its own: the caller gives the time, so
/// that the pty program and the in-process test device drive the same model.
namespace devsim {

struct Reply {
    std::string command; ///< the command's name
    Bytes bytes;         ///< what to send; empty: nothing
    milliseconds delay{0};
    milliseconds gap{0};    ///< between the bytes, when they go one at a time
    std::size_t atOnce = 0; ///< with a gap: how many of the first bytes go together
    bool hangup = false;    ///< close the pty once the bytes are out
};

/// Names of the commands the device knows, which faults are set on.
std::span<const std::string_view> commandNames();

class Device {
public:
    Device() = default;
    explicit Device(Options options) : options_(std::move(options)) {}

    /// The reply to a request received at `now`, or nothing for an unknown command and
    /// while the device is rebooting. A "reboot" request starts the silence at the time
    /// its reply goes out.
    std::optional<Reply> answer(const Request& request, milliseconds now);
    bool rebooting(milliseconds now) const { return now < silentUntil_; }

    /// What the device answers with; changes apply from the next request on.
    Options& options() { return options_; }
    const Options& options() const { return options_; }

    /// The command's name, or empty for a command the device does not know.
    static std::string commandName(const Request& request);

private:
    Options options_;
    milliseconds silentUntil_{0};
};

/// Whether the request is a line command the device does not know by name: it takes any
/// such line for the service access code, whose text notes and logs must not show.
bool isUnnamedLine(const Request& request);

/// The request's bytes as notes and logs show them: upper-case hex, with the text of an
/// unnamed line command masked, "**" for each byte.
std::string shownHex(const Request& request);

/// Dropped bytes as notes show them: hex, with what follows a CR LF up to the next CR
/// masked, as it may be the text of a broken line command.
std::string shownHex(const Dropped& dropped);

/// What a garbage fault sends: none of SOH, CR or ESC starts it.
inline const Bytes kGarbage = {0x15, 'g', 'a', 'r', 'b', 'a', 'g', 'e', 0xFF, 0x00};

} // namespace devsim
