/*
 * Turns each write on a FakeLink into timed reply chunks. The responder records the request's
 * label, runs onRequest and then calls answer, which feeds the bytes to the parser and asks the
 * device for a reply to each request found. The parser and the time of the last write persist
 * between calls, so a request may arrive in several writes.
 */
#include "support/sim_device.h"

#include "support/request_label.h"

#include <algorithm>
#include <stdexcept>
#include <variant>

namespace fdtest {

void SimDevice::fault(std::string_view command, devsim::Fault fault) {
    const auto names = devsim::commandNames();
    // A mistyped name would otherwise make a map entry for a command that does not exist, and the
    // test would run without its fault.
    if (std::find(names.begin(), names.end(), command) == names.end()) {
        throw std::invalid_argument("no such command: " + std::string(command));
    }
    options().faults[std::string(command)] = fault;
}

FakeLink::Responder SimDevice::responder(const VirtualClock& clock) {
    return [this, &clock](const Bytes& written) {
        const std::string label = requestLabel(written);
        received.push_back(label);
        if (onRequest) {
            onRequest(label);
        }
        return answer(written, clock.now());
    };
}

std::vector<Chunk> SimDevice::answer(const Bytes& written, milliseconds now) {
    std::vector<devsim::Scanned> scanned;
    // Done before the new bytes are fed, or the stale remainder would be joined to the front of
    // the new request.
    if (parser_.pending() && now - lastInput_ >= devsim::kStaleInput) {
        scanned = parser_.flush();
    }
    lastInput_ = now;
    for (auto& item : parser_.feed(written)) {
        scanned.push_back(std::move(item));
    }
    std::vector<Chunk> chunks;
    for (const devsim::Scanned& item : scanned) {
        const auto* request = std::get_if<devsim::Request>(&item);
        if (!request) {
            continue; // noise, dropped as devsim drops it
        }
        auto reply = device_.answer(*request, now);
        if (!reply) {
            continue; // unknown command, or rebooting
        }
        // With 10 bytes and atOnce 4, four bytes come after the delay and six follow from one gap
        // later.
        if (reply->atOnce > 0 && reply->atOnce < reply->bytes.size()) {
            // The first bytes together, then the rest one at a time.
            const auto split = reply->bytes.begin() + static_cast<long>(reply->atOnce);
            chunks.push_back(Chunk{reply->delay, Bytes(reply->bytes.begin(), split), {}});
            chunks.push_back(
                Chunk{reply->delay + reply->gap, Bytes(split, reply->bytes.end()), reply->gap});
        } else {
            chunks.push_back(Chunk{reply->delay, std::move(reply->bytes), reply->gap});
        }
        if (reply->hangup && onHangup) {
            onHangup();
        }
    }
    return chunks;
}

} // namespace fdtest
