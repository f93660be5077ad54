#include "reply_fuzzer.h"

using namespace std::chrono_literals;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fdfuzz::Run run(data, size);
    const std::uint8_t n = fd::SendCMD(run.dev, fd::readFU, run.state.buffer);
    run.check(n == 0 || n >= 11, "result between 1 and 10");
    run.check(run.untouchedFrom(n == 0 ? 0 : n - 11u), "byte stored past the reply's data");
    // SOH, the most LEN counts (its byte less 0x20, modulo 256: 255 for 0x1F), BCC, ETX.
    run.checkDuration(200ms, 0ms, 1 + 0xFF + 5);
    return 0;
}
