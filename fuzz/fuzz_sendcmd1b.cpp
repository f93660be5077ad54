/*
 * Sends ping through fd::SendCmd1b against a reply made from the fuzzer's input and aborts if the
 * result, buffer, Number or virtual time leaves its bounds.
 */
#include "reply_fuzzer.h"

using namespace std::chrono_literals;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fdfuzz::Run run(data, size);
    const std::uint8_t numberBefore = run.state.Number;
    const std::uint16_t n = fd::SendCmd1b(run.dev, u"ping", run.state.buffer);
    run.check(n == fd::kEscapeFailed || n <= fd::kBufferSize, "result beyond buffer");
    if (n != fd::kEscapeFailed) {
        // Past the data the buffer must hold zeros, not kSentinel.
        run.check(run.untouchedFrom(n, 0), "byte stored past the reply's data");
        // The cast keeps the sum in one byte: 255 is followed by 0.
        run.check(run.state.Number == static_cast<std::uint8_t>(numberBefore + 1),
                  "Number not counted");
    }
    // ESC ESC, sequence, "S", the length, the largest data, the check characters.
    run.checkDuration(1400ms, 400ms, 8 + fd::kBufferSize + 4);
    return 0;
}
