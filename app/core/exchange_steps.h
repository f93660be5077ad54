#pragma once

// The steps every exchange takes around its own framing: clear the link, write the
// request, read the reply byte by byte, abort what is still pending.

#include "core/byte_reader.h"
#include "core/exchanges.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace fd {

/// The pauses and the waiting of one framing.
struct ExchangeTiming {
    /// How long the first reply byte may take after the write.
    milliseconds replyWindow;
    /// The most bytes a reply may hold before it says its length (see ByteReader).
    std::size_t headerSize;
    /// Pause between clearing the link and the write; none when zero.
    milliseconds beforeWrite{0};
    /// Pause after the abort; none when zero.
    milliseconds afterAbort{0};
    /// When false a failed reply ends the exchange at once, without the abort and its pause.
    bool abortOnFailure = true;
};

/// Clears the link, writes makeRequest() (the request, or a view of one that outlives the
/// exchange) and hands the reply to readReply(ByteReader&), which returns the reply or
/// nothing when it failed; that result is returned. The request
/// is made after the clear, so a frame that counts a sequence is counted only once the link
/// took the clear. Errors of the link propagate.
template <typename MakeRequest, typename ReadReply>
requires std::is_invocable_r_v<std::u16string_view, MakeRequest>
auto runExchange(Device dev, const ExchangeTiming& timing, MakeRequest makeRequest,
                 ReadReply readReply) -> std::invoke_result_t<ReadReply, ByteReader&> {
    dev.link.ClearBuffer(true, true);
    if (timing.beforeWrite > milliseconds::zero()) {
        dev.clock.Sleep(timing.beforeWrite);
    }
    dev.link.WriteStr(makeRequest());
    ByteReader in(dev.link, dev.clock, timing.replyWindow, timing.headerSize);
    auto reply = readReply(in);
    if (reply || timing.abortOnFailure) {
        dev.link.AbortAllAsync();
        if (timing.afterAbort > milliseconds::zero()) {
            dev.clock.Sleep(timing.afterAbort);
        }
    }
    return reply;
}

} // namespace fd
