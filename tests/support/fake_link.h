#pragma once

#include "core/clock.h"
#include "core/transport.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fdtest {

using fd::milliseconds;
using Bytes = std::vector<std::uint8_t>;

/// One thing the code under test did to the link or the clock, at a virtual time.
struct Event {
    enum class Kind { Open, Close, Clear, Write, Sleep, Abort };
    Kind kind;
    milliseconds at;
    Bytes bytes;           // Write: what went out
    milliseconds length{}; // Sleep: how long
    std::string port;      // Open: the port name
};

/// Virtual time: pauses and waits move it forward at once. Keeps the log of events.
class VirtualClock final : public fd::Clock {
public:
    void Sleep(milliseconds d) override;
    milliseconds now() const override { return now_; }
    void advanceTo(milliseconds t) { now_ = std::max(now_, t); }
    std::vector<Event> events;
    /// Runs inside each pause, as events that arrive while the real clock waits would.
    std::function<void()> duringSleep;

private:
    milliseconds now_{0};
};

/// A reply piece: bytes that arrive `delay` after the request was written, `gap` apart.
struct Chunk {
    milliseconds delay{0};
    Bytes bytes;
    milliseconds gap{0};
};

/// A scripted transport on virtual time, under a fd::SerialLink. On each write the
/// responder returns the reply pieces for that request; their bytes become readable at
/// their arrival times.
class FakeLink final : public fd::Transport {
public:
    using Responder = std::function<std::vector<Chunk>(const Bytes& request)>;

    explicit FakeLink(VirtualClock& clock) : clock_(clock) {}

    Responder responder;
    /// When set, opening fails with "Unable to open com port (Error: N)".
    std::optional<int> openError;
    /// Runs inside the next wait, as if something happened while the exchange waited.
    std::function<void()> duringWait;
    /// Until this time the line takes no output: written bytes stay queued and a write
    /// waits out its time-out. Queued bytes go to the device when the line drains.
    std::optional<milliseconds> outputStalledUntil;

    /// Requests written so far, in order.
    std::vector<Bytes> writes() const;
    /// What reached the device, one entry per handing over, in order.
    std::vector<Bytes> delivered;
    /// Bytes that arrived and were not read or cleared, plus those still in flight.
    std::size_t pending() const { return queue_.size(); }

    void open(const std::string& name) override;
    void close() noexcept override;
    void clear(bool input, bool output) override;
    std::size_t write(std::span<const std::uint8_t> bytes) override;
    std::size_t read(std::span<std::uint8_t> dest) override;
    bool wait(milliseconds timeout) override;
    void abort() override;

private:
    struct Arrival {
        milliseconds at;
        std::uint8_t byte;
    };
    void log(Event::Kind kind, Bytes bytes = {}, std::string port = {});
    bool stalledAt(milliseconds t) const { return outputStalledUntil && t < *outputStalledUntil; }
    /// Hands the queued output to the device at time t and schedules its replies.
    void deliver(milliseconds t);
    /// Delivers queued output once the line has drained by time t.
    void drainBy(milliseconds t);

    VirtualClock& clock_;
    bool open_ = false;
    Bytes outgoing_;            // written, not yet taken by the line
    std::deque<Arrival> queue_; // ordered by arrival time
};

/// A new FakeLink on clock, for a fd::SerialLink to own; keep points at it.
inline std::unique_ptr<FakeLink> makeFake(VirtualClock& clock, FakeLink*& keep) {
    auto fake = std::make_unique<FakeLink>(clock);
    keep = fake.get();
    return fake;
}

/// A responder that answers the n-th request with the n-th reply (nothing once they run out).
FakeLink::Responder inOrder(std::vector<std::vector<Chunk>> replies);

/// A whole reply arriving at once, `delay` after the write.
inline std::vector<Chunk> at(milliseconds delay, Bytes bytes) {
    return {Chunk{delay, std::move(bytes)}};
}

} // namespace fdtest
