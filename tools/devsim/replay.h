#pragma once

#include "devsim/device.h"
#include "devsim/options.h"
#include "devsim/request_parser.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <istream>
#include <map>
#include <optional>
#include <string>

namespace devsim {

/// The replies recorded in an exchange trace (as `app --trace` and `fdquery --trace`
/// write it, format 1 or 2), by request: the n-th request for a command gets the n-th
/// reply recorded for it. The runs of the trace are replayed one after the other, each
/// whole, in the order they started, however their lines are interleaved in the file.
class Replay {
public:
    /// The longest line, the largest file and the longest delay of a reply that a trace
    /// may hold: a port's path and an error's text fit many times in the line; a file
    /// appended to by a status query every minute for months fits in the size; no
    /// exchange waits longer than 1.4 s for its reply's first byte.
    static constexpr std::size_t kMaxLine = 8192;
    static constexpr std::size_t kMaxBytes = std::size_t{64} << 20;
    static constexpr milliseconds kMaxDelay{10'000};

    /// Reads a trace; with a port, only the runs on that port. Masked exchanges (the
    /// service access code) carry no bytes and are left out. Throws UsageError, naming
    /// the line ("line 12: ..."), for a text that is no trace as the programs write it,
    /// and when it holds no exchange to replay.
    explicit Replay(std::istream& trace, const std::string& port = {});

    /// The next recorded reply to this request, with the delay it came after, or nothing
    /// when none is left for its command.
    std::optional<Reply> answer(const Request& request);

    /// How a request is named in notes: "CMD 5A", "0D fbdata", "1b ping"; a line command
    /// the device does not know by name (the access code is one) is masked, "0D ******".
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
