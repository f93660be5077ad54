#pragma once

// The device simulator's model as the device at the other end of a FakeLink: requests go
// through devsim's own request parser and device, on virtual time.

#include "devsim/device.h"
#include "devsim/options.h"
#include "devsim/request_parser.h"
#include "support/fake_link.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace fdtest {

/// Answers what is written to a FakeLink as devsim answers on its pty: each write is fed to
/// the request parser, each request found to the device, and the reply's bytes arrive the
/// device's delay after the write. Incomplete bytes are given up as devsim gives them up,
/// once no write followed them for the parser's stale-input time.
///
/// A hangup fault sends the first half of the reply and then calls onHangup; nothing closes
/// the link by itself.
class SimDevice {
public:
    SimDevice() = default;
    explicit SimDevice(devsim::Options options) : device_(std::move(options)) {}

    /// What the device reports and the faults it has; changes apply from the next request.
    devsim::Options& options() { return device_.options(); }
    /// Sets a fault on one command, named as devsim names it ("readFU", "fbdata", ...).
    void fault(std::string_view command, devsim::Fault fault);

    /// A responder for a FakeLink on clock; the device must outlive it.
    FakeLink::Responder responder(const VirtualClock& clock);

    /// Labels of the requests received, in order (see requestLabel).
    std::vector<std::string> received;
    /// Runs on each request before the reply is made.
    std::function<void(const std::string& label)> onRequest;
    /// Runs when a reply with a hangup fault has been scheduled.
    std::function<void()> onHangup;

private:
    std::vector<Chunk> answer(const Bytes& written, milliseconds now);

    devsim::Device device_;
    devsim::RequestParser parser_;
    milliseconds lastInput_{0};
};

} // namespace fdtest
