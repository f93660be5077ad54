// Times each exchange against the simulator over a pseudo-terminal with the real link and
// prints, per exchange, the median and 95th percentile beside the pauses it must keep and
// the time the fixed-pause timing would take for the same reply. Every exchange must get its
// whole reply; one that does not ends the run with exit status 1.
//
//   exchange_bench [--smoke]    (--smoke: each exchange once, to see that it works)
#include "core/exchanges.h"
#include "platform/qt_clock.h"
#include "platform/system_link.h"
#include "support/devsim_process.h"

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using Steady = std::chrono::steady_clock;
constexpr int kRuns = 50;
constexpr int kSimDelayMs = 5;

struct Row {
    const char* name;
    std::function<std::optional<std::size_t>()> run; // the reply's length; none: no whole reply
    double keptMs; // pauses kept before the write and after the abort
    std::function<double(std::size_t)> fixedMs;
};

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[i];
}

} // namespace

int main(int argc, char** argv) {
    const bool smoke = argc == 2 && std::strcmp(argv[1], "--smoke") == 0;
    if (argc > 1 && !smoke) {
        std::fprintf(stderr, "usage: exchange_bench [--smoke]\n");
        return 2;
    }
    QCoreApplication app(argc, argv);
    fdtest::DevsimProcess sim({"--delay", std::to_string(kSimDelayMs)});
    const auto link = fd::makeSystemLink();
    fd::QtClock clock;
    fd::ExchangeState state;
    fd::Device dev{*link, clock, state};
    link->SetPort(sim.port());
    link->Open();

    // An exchange's result, or none when it is the exchange's failure value.
    auto reply = [](std::size_t result, std::size_t failed) {
        return result == failed ? std::nullopt : std::optional<std::size_t>(result);
    };
    const std::vector<Row> rows = {
        {"SendCMD readFU", [&] { return reply(fd::SendCMD(dev, fd::readFU, state.buffer), 0); }, 0,
         [](std::size_t) { return 200.0; }},
        {"Send0D fbdata",
         [&] { return reply(fd::Send0D(dev, u"fbdata", state.buffer), fd::kLineFailed); }, 0,
         [](std::size_t) { return 300.0; }},
        // Fixed timing: 600 ms to the first poll, one 100 ms poll, then (L + 13) x 100 ms.
        {"SendCmd1b ping",
         [&] { return reply(fd::SendCmd1b(dev, u"ping", state.buffer), fd::kEscapeFailed); }, 400,
         [](std::size_t l) { return 700.0 + 100.0 * static_cast<double>(l + 13); }},
    };
    const int runs = smoke ? 1 : kRuns;

    std::printf("%-16s %8s %8s %8s %10s %12s\n", "exchange", "median", "p95", "kept", "over-sim*",
                "fixed-pause");
    for (const Row& row : rows) {
        std::vector<double> ms;
        std::size_t length = 0;
        for (int i = 0; i < runs; ++i) {
            const auto start = Steady::now();
            const auto result = row.run();
            ms.push_back(std::chrono::duration<double, std::milli>(Steady::now() - start).count());
            if (!result) {
                std::fprintf(stderr, "exchange_bench: %s: no whole reply in run %d\n", row.name,
                             i + 1);
                return 1;
            }
            length = *result;
        }
        const double median = percentile(ms, 0.5);
        std::printf("%-16s %8.1f %8.1f %8.0f %10.1f %12.0f\n", row.name, median,
                    percentile(ms, 0.95), row.keptMs, median - row.keptMs - kSimDelayMs,
                    row.fixedMs(length));
    }
    std::printf("* median less the kept pauses and the simulator's %d ms reply delay: the time the "
                "exchange takes past the simulator's reply (ms)\n",
                kSimDelayMs);
    link->Close();
    return 0;
}
