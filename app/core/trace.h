#pragma once

#include "core/secret.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fd {

using std::chrono::milliseconds;

/// What the link and the exchanges tell a trace: the port as it opens, each exchange as it
/// starts, the bytes each way, and the exchange's result as it ends.
class ExchangeTrace {
public:
    virtual ~ExchangeTrace() = default;
    /// The link opened port: a new run.
    virtual void opened(std::string_view port) = 0;
    /// kind is the exchange ("SendCMD", "Send0D", "SendCmd1b"), name its command.
    virtual void begin(std::string_view kind, std::string_view name) = 0;
    virtual void sent(std::span<const std::uint8_t> bytes) = 0;
    virtual void received(std::span<const std::uint8_t> bytes) = 0;
    virtual void end(long result) = 0;
    /// The exchange ended with an error of the link, which propagates.
    virtual void failed(std::string_view error) = 0;
};

/// A readable trace of the runs over a port, as text:
///
///     == fdlink trace 2, run 4711-1: app 0.1.0, port /dev/pts/3, 2026-12-21 04:50:44 UTC
///     4711-1 [    12 ms] SendCMD readFU
///     4711-1 [    12 ms]   > 01 25 21 5A 31 05 30 30 3D 36 03                  .%!Z1.00=6.
///     4711-1 [    45 ms]   < 01 5F 21 5A 2E 2E 2E 2E 2E 2E 2E 2E 2E 2E 2E 2E   ._!Z............
///     4711-1 [    45 ms]   = 70
///
/// A run starts with its header when the link opens a port; "2" is the format's version,
/// the run's id starts every line of the run, so that runs written at once into one file
/// (a port on each thread) can be told apart. The times are since the port opened.
/// Sixteen bytes a line, the printable ones beside; the bytes going one way in a row are
/// one run of bytes, stamped with the time its first byte moved. Each exchange is handed
/// to the sink whole when it ends, the header when the port opens. An exchange whose
/// command is the secret (the service access code) has its name and every byte it moved
/// masked, with the same length: "** **", "*****".
///
/// Format 1, which earlier versions wrote, had the header "== fdlink trace: ..." and the
/// lines without the run's id.
class TraceWriter final : public ExchangeTrace {
public:
    using Sink = std::function<void(std::string_view text)>;
    using Now = std::function<milliseconds()>;

    /// Ids of runs, unique among the runs of a file: "4711-1".
    using RunIds = std::function<std::string()>;

    /// program names the runs' headers; now is a steady clock; secret is never written (the
    /// writer keeps a copy of its own, wiped when the writer goes).
    TraceWriter(Sink sink, Now now, std::string program, const SecretText& secret);

    /// Where the runs' ids come from; by default "1", "2", ... of this writer alone.
    void setRunIds(RunIds ids) { runIds_ = std::move(ids); }

    void opened(std::string_view port) override;
    void begin(std::string_view kind, std::string_view name) override;
    void sent(std::span<const std::uint8_t> bytes) override;
    void received(std::span<const std::uint8_t> bytes) override;
    void end(long result) override;
    void failed(std::string_view error) override;

private:
    /// Bytes going one way are gathered into a run, written when the direction changes
    /// or the exchange ends, stamped with the time its first byte moved.
    void add(char direction, std::span<const std::uint8_t> data);
    void flushRun();
    void line(std::string_view text, milliseconds at);
    void finish(std::string_view last);
    milliseconds sinceStart() const { return now_() - start_; }

    Sink sink_;
    Now now_;
    std::string program_;
    RunIds runIds_;
    unsigned runs_ = 0;
    std::string linePrefix_; // the run's id and a space, before every line of the run
    milliseconds start_{0};
    SecretText secret_; // matched by the low bytes of its characters, as the line sends them
    std::string block_;
    bool masked_ = false;
    std::vector<std::uint8_t> run_;
    char runDirection_ = 0;
    milliseconds runStart_{0};
};

/// Runs one exchange on trace, if there is one: begun before run, ended with the result
/// run returns, or as failed with the error that leaves it.
template <typename Run>
auto traceExchange(ExchangeTrace* trace, std::string_view kind, std::string_view name, Run&& run)
    -> decltype(run()) {
    if (!trace) {
        return std::forward<Run>(run)();
    }
    trace->begin(kind, name);
    try {
        const auto result = std::forward<Run>(run)();
        trace->end(static_cast<long>(result));
        return result;
    } catch (const std::exception& e) {
        trace->failed(e.what());
        throw;
    }
}

/// The low bytes of a command's characters, as the link sends them: a trace's name.
std::string commandName(std::u16string_view command);

/// Field widths of a byte line, for readers of the trace.
inline constexpr std::size_t kTraceBytesPerLine = 16;

/// The version of the format TraceWriter writes, in each run's header.
inline constexpr int kTraceFormat = 2;

} // namespace fd
