#pragma once

// Shared frame of the reply-reader fuzz targets: the input is a reply the device sends,
// as pairs (gap in ms before the byte, byte), fed through the scripted link on virtual time.

#include "core/byte_reader.h"
#include "core/exchanges.h"
#include "support/fake_link.h"

#include <cstdio>
#include <cstdlib>

namespace fdfuzz {

using namespace fdtest;
using namespace std::chrono_literals;

inline constexpr std::uint8_t kSentinel = 0xA5;

struct Run {
    VirtualClock clock;
    FakeLink* fake = nullptr;
    fd::SerialLink link{makeFake(clock, fake)};
    fd::ExchangeState state;
    fd::Device dev{link, clock, state};
    std::size_t replyBytes = 0;

    Run(const std::uint8_t* data, std::size_t size) {
        std::vector<Chunk> reply;
        milliseconds at{0};
        for (std::size_t i = 0; i + 1 < size; i += 2) {
            at += milliseconds(data[i]);
            reply.push_back(Chunk{at, Bytes{data[i + 1]}});
        }
        replyBytes = reply.size();
        fake->responder = [reply](const Bytes&) { return reply; };
        link.Open();
        state.buffer.fill(kSentinel);
    }

    /// Each reply byte may take the whole gap a reply allows, plus the first-byte window
    /// and the fixed pauses; anything longer means the reader waited for nothing. And
    /// never past the deadline of the longest reply the exchange takes.
    void checkDuration(milliseconds window, milliseconds pauses, std::size_t longestReply) const {
        const milliseconds bound = window + pauses + fd::milliseconds(100) * (replyBytes + 1);
        check(clock.now() <= bound, "exchange took longer than its reply allows");
        const milliseconds deadline =
            window + pauses + fd::lineTime(longestReply) + fd::kReplyMargin;
        check(clock.now() <= deadline, "exchange went on past its deadline");
    }

    static void check(bool ok, const char* what) {
        if (!ok) {
            std::fprintf(stderr, "invariant broken: %s\n", what);
            std::abort();
        }
    }

    /// True when buffer holds v from position from to its end.
    bool untouchedFrom(std::size_t from, std::uint8_t v = kSentinel) const {
        for (std::size_t i = from; i < state.buffer.size(); ++i) {
            if (state.buffer[i] != v) {
                return false;
            }
        }
        return true;
    }
};

} // namespace fdfuzz
