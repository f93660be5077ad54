#include "reply_fuzzer.h"

#include <algorithm>

using namespace std::chrono_literals;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fdfuzz::Run run(data, size);
    const std::uint16_t n = fd::Send0D(run.dev, u"fbdata", run.state.buffer);
    run.check(n == fd::kLineFailed || n <= fd::kBufferSize, "result beyond buffer");
    // The status line may fill the first 255 places; past them and the payload, nothing.
    const std::size_t limit =
        n == fd::kLineFailed ? fd::kBufferSize : std::max<std::size_t>(n, 255);
    run.check(run.untouchedFrom(std::min(limit, fd::kBufferSize)), "byte stored past the payload");
    // Two lines of 255 characters with their line ends, the largest payload.
    run.checkDuration(300ms, 0ms, 2 + 257 + 2 + 257 + fd::kBufferSize + 1);
    return 0;
}
