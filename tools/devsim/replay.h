#pragma once

#include "devsim/device.h"
#include "devsim/options.h"
#include "devsim/request_parser.h"

#include <chrono>
#include <deque>
#include <istream>
#include <map>
#include <optional>
#include <string>

namespace devsim {

/// The replies recorded in an exchange trace (as `app --trace` and `fdquery --trace`
/// write it), by request: the n-th request for a command gets the n-th reply recorded
/// for it.
class Replay {
public:
    /// Reads a trace. Masked exchanges (the service access code) carry no bytes and are
    /// left out. Throws UsageError when the text is no trace.
    explicit Replay(std::istream& trace);

    /// The next recorded reply to this request, with the delay it came after, or nothing
    /// when none is left for its command.
    std::optional<Reply> answer(const Request& request);

    /// How a request is named in notes: "CMD 5A", "0D fbdata", "1b ping".
    static std::string label(const Request& request);

    /// Recorded exchanges not yet replayed.
    std::size_t left() const;

private:
    struct Recorded {
        Bytes reply;
        milliseconds delay{0};
    };
    std::map<std::string, std::deque<Recorded>> replies_;
};

} // namespace devsim
