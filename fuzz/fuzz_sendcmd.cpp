#include "reply_fuzzer.h"

using namespace std::chrono_literals;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fdfuzz::Run run(data, size);
    const std::uint8_t n = fd::SendCMD(run.dev, fd::readFU, run.state.buffer);
    run.check(n == 0 || n >= 11, "result between 1 and 10");
    run.check(run.untouchedFrom(n == 0 ? 0 : n - 11u), "byte stored past the reply's data");
    run.checkDuration(200ms, 0ms);
    return 0;
}
