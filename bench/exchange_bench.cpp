// Times each exchange against the simulator over a pseudo-terminal with the real link and
// prints, per exchange, the median and 95th percentile beside the pauses it must keep and
// the time the fixed-pause timing would take for the same reply.
#include "core/exchanges.h"
#include "platform/qt_clock.h"
#include "platform/system_link.h"
#include "support/devsim_process.h"

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

using Steady = std::chrono::steady_clock;
constexpr int kRuns = 50;
constexpr int kSimDelayMs = 5;

struct Row {
    const char* name;
    std::function<std::size_t()> run; // returns the reply's data length
    double keptMs;                    // pauses kept before the write and after the abort
    std::function<double(std::size_t)> fixedMs;
};

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[i];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    fdtest::DevsimProcess sim({"--delay", std::to_string(kSimDelayMs)});
    const auto link = fd::makeSystemLink();
    fd::QtClock clock;
    fd::ExchangeState state;
    fd::Device dev{*link, clock, state};
    link->SetPort(sim.port());
    link->Open();

    const std::vector<Row> rows = {
        {"SendCMD readFU", [&] { return std::size_t{fd::SendCMD(dev, fd::readFU, state.buffer)}; },
         0, [](std::size_t) { return 200.0; }},
        {"Send0D fbdata", [&] { return std::size_t{fd::Send0D(dev, u"fbdata", state.buffer)}; }, 0,
         [](std::size_t) { return 300.0; }},
        // Fixed timing: 600 ms to the first poll, one 100 ms poll, then (L + 13) x 100 ms.
        {"SendCmd1b ping", [&] { return std::size_t{fd::SendCmd1b(dev, u"ping", state.buffer)}; },
         400, [](std::size_t l) { return 700.0 + 100.0 * static_cast<double>(l + 13); }},
    };

    std::printf("%-16s %8s %8s %8s %10s %12s\n", "exchange", "median", "p95", "kept", "over-sim*",
                "fixed-pause");
    for (const Row& row : rows) {
        std::vector<double> ms;
        std::size_t length = 0;
        for (int i = 0; i < kRuns; ++i) {
            const auto start = Steady::now();
            length = row.run();
            ms.push_back(std::chrono::duration<double, std::milli>(Steady::now() - start).count());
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
