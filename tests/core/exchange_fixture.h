#pragma once

#include "core/error.h"
#include "core/exchanges.h"
#include "devsim/replies.h"
#include "support/fake_link.h"

#include <gtest/gtest.h>

namespace fdtest {

/// An open link on a FakeLink on virtual time, its exchange state, and a Device over them.
struct ExchangeFixture : ::testing::Test {
    VirtualClock clock;
    FakeLink* fake = nullptr;
    fd::SerialLink link{makeFake(clock, fake)};
    fd::ExchangeState state;
    fd::Device dev{link, clock, state};

    void SetUp() override {
        link.Open();
        clock.events.clear();
    }

    /// Answers every request with the same pieces.
    void replyWith(std::vector<Chunk> chunks) {
        fake->responder = [chunks](const Bytes&) { return chunks; };
    }

    /// The kinds of events logged since SetUp, in order.
    std::vector<Event::Kind> kinds() const {
        std::vector<Event::Kind> out;
        for (const auto& e : clock.events) {
            out.push_back(e.kind);
        }
        return out;
    }

    /// Virtual time at which the last write went out.
    milliseconds lastWriteAt() const {
        for (auto it = clock.events.rbegin(); it != clock.events.rend(); ++it) {
            if (it->kind == Event::Kind::Write) {
                return it->at;
            }
        }
        return milliseconds{-1};
    }
};

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

/// The bytes of frame from position `from` on.
inline Bytes from(const Bytes& frame, std::size_t pos) {
    return Bytes(frame.begin() + pos, frame.end());
}

} // namespace fdtest
