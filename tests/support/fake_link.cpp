/*
 * Plays a serial device without real waiting. Written bytes gather in outgoing_ until the line
 * takes them; deliver then hands them to the responder and puts its reply bytes in queue_, each
 * with an arrival time. read takes what has arrived by the clock's now, and wait moves the clock
 * to the next arrival or to its deadline. Link and clock log into one event list, so a test sees
 * writes and pauses in their true order.
 */
#include "support/fake_link.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace fdtest {

void VirtualClock::Sleep(milliseconds d) {
    // Logged before time moves, so a pause of 20 ms at 100 has the time 100, while the hook
    // already sees 120.
    events.push_back(Event{Event::Kind::Sleep, now_, {}, d, {}});
    now_ += d;
    if (duringSleep) {
        duringSleep();
    }
}

void FakeLink::log(Event::Kind kind, Bytes bytes, std::string port) {
    clock_.events.push_back(Event{kind, clock_.now(), std::move(bytes), {}, std::move(port)});
}

std::vector<Bytes> FakeLink::writes() const {
    std::vector<Bytes> out;
    for (const auto& e : clock_.events) {
        if (e.kind == Event::Kind::Write) {
            out.push_back(e.bytes);
        }
    }
    return out;
}

void FakeLink::open(const std::string& name) {
    if (openError) {
        throw fd::TransportError(*openError);
    }
    open_ = true;
    log(Event::Kind::Open, {}, name);
}

void FakeLink::close() noexcept {
    open_ = false;
    outgoing_.clear();
    queue_.clear();
    log(Event::Kind::Close);
}

void FakeLink::deliver(milliseconds t) {
    // outgoing_ is emptied before the responder runs, so the same bytes are not handed over twice.
    Bytes request = std::exchange(outgoing_, {});
    delivered.push_back(request);
    if (!responder) {
        return;
    }
    for (const Chunk& c : responder(request)) {
        // With t = 100, a delay of 10 and a gap of 2, three bytes arrive at 110, 112 and 114.
        milliseconds at = t + c.delay;
        for (std::uint8_t b : c.bytes) {
            queue_.push_back({at, b});
            at += c.gap;
        }
    }
    // Replies to different requests may overlap in time. The stable sort keeps bytes with equal
    // times in the order they were queued.
    std::stable_sort(queue_.begin(), queue_.end(),
                     [](const Arrival& a, const Arrival& b) { return a.at < b.at; });
}

void FakeLink::drainBy(milliseconds t) {
    if (!outgoing_.empty() && !stalledAt(t)) {
        // Stalled bytes leave when the stall ends, which may be before now.
        deliver(outputStalledUntil.value_or(clock_.now()));
    }
}

void FakeLink::clear(bool input, bool output) {
    // A stall that has ended by now let its bytes out already, so they are delivered before the
    // output is discarded.
    drainBy(clock_.now());
    log(Event::Kind::Clear);
    if (output) {
        outgoing_.clear();
    }
    if (input) {
        // Only what has already arrived is discarded; bytes still on the wire come later.
        while (!queue_.empty() && queue_.front().at <= clock_.now()) {
            queue_.pop_front();
        }
    }
}

std::size_t FakeLink::write(std::span<const std::uint8_t> bytes) {
    drainBy(clock_.now());
    Bytes request(bytes.begin(), bytes.end());
    log(Event::Kind::Write, request);
    outgoing_.insert(outgoing_.end(), request.begin(), request.end());
    const milliseconds deadline = clock_.now() + fd::writeTimeout(bytes.size());
    // The bytes stay in outgoing_ although 0 is returned, and go out once the stall ends unless
    // clear, abort or close drops them first.
    if (stalledAt(deadline)) {
        // The line stays stalled past the write time-out: nothing of these went out.
        clock_.advanceTo(deadline);
        return 0;
    }
    if (stalledAt(clock_.now())) {
        clock_.advanceTo(*outputStalledUntil);
    }
    deliver(clock_.now());
    return bytes.size();
}

std::size_t FakeLink::read(std::span<std::uint8_t> dest) {
    drainBy(clock_.now());
    std::size_t n = 0;
    while (n < dest.size() && !queue_.empty() && queue_.front().at <= clock_.now()) {
        dest[n++] = queue_.front().byte;
        queue_.pop_front();
    }
    return n;
}

bool FakeLink::wait(milliseconds timeout) {
    if (duringWait) {
        // The hook is taken out before it runs, so it runs once and may set another for a later
        // wait.
        auto hook = std::exchange(duringWait, nullptr);
        hook();
        if (!open_) {
            throw fd::TransportError(5);
        }
    }
    const milliseconds deadline = clock_.now() + timeout;
    // A stall may end during the wait. From 100 with a timeout of 50, a stall until 120 and a
    // reply delay of 10 give an arrival at 130, and wait returns true there.
    drainBy(deadline);
    if (!queue_.empty() && queue_.front().at <= deadline) {
        clock_.advanceTo(queue_.front().at);
        return true;
    }
    clock_.advanceTo(deadline);
    return false;
}

void FakeLink::abort() {
    drainBy(clock_.now());
    log(Event::Kind::Abort);
    outgoing_.clear();
}

FakeLink::Responder inOrder(std::vector<std::vector<Chunk>> replies) {
    // std::function copies its target, so the script is shared and copies of the responder
    // continue at the same place.
    auto script = std::make_shared<std::deque<std::vector<Chunk>>>(replies.begin(), replies.end());
    return [script](const Bytes&) {
        if (script->empty()) {
            return std::vector<Chunk>{};
        }
        auto next = std::move(script->front());
        script->pop_front();
        return next;
    };
}

} // namespace fdtest
