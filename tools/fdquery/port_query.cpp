#include "fdquery/port_query.h"

#include "core/error.h"
#include "platform/qt_clock.h"
#include "platform/system_link.h"
#include "platform/trace_file.h"

#include <QThread>
#include <algorithm>
#include <csignal>
#include <memory>
#include <optional>
#include <string_view>

namespace fdquery {

namespace {

using Steady = std::chrono::steady_clock;

/// The longest a wait goes on before it looks again whether the port must stop.
constexpr milliseconds kStopCheck{50};

/// The bound a port's run gets. A build with the tests takes a shorter one from
/// FDLINK_QUERY_BOUND_MS, so that a test of the bound need not wait out the real one; a
/// build without them has no such hook.
milliseconds boundOf(milliseconds bound) {
#ifdef FDLINK_QUERY_BOUND_HOOK
    bool number = false;
    const long long ms = qEnvironmentVariable("FDLINK_QUERY_BOUND_MS").toLongLong(&number);
    if (number && ms > 0) {
        return milliseconds(ms);
    }
#endif
    return bound;
}

/// When one port's run must end: its time bound, or a stop signal.
class PortGuard {
public:
    PortGuard(milliseconds bound, const std::atomic<int>* stop)
        : bound_(boundOf(bound)), deadline_(Steady::now() + bound_), stop_(stop) {}

    /// Throws fd::Error when the port must stop: the exchange in progress ends there.
    void check() const {
        if (const int signal = stop_ ? stop_->load() : 0) {
            throw fd::Error(std::string("stopped by ") + (signal == SIGINT ? "SIGINT" : "SIGTERM"));
        }
        if (Steady::now() >= deadline_) {
            throw fd::Error("the device does not answer (stopped after " +
                            std::to_string(bound_.count() / 1000) + " s)");
        }
    }

    /// How long a wait may go on before the next check.
    milliseconds slice(milliseconds wanted) const {
        const auto left = std::chrono::ceil<milliseconds>(deadline_ - Steady::now());
        return std::clamp(std::min(wanted, kStopCheck), milliseconds(1),
                          std::max(left, milliseconds(1)));
    }

private:
    milliseconds bound_;
    Steady::time_point deadline_;
    const std::atomic<int>* stop_;
};

/// The machine's transport, checking the guard before each step an exchange takes and
/// through every wait, so that a port past its bound or asked to stop ends at once.
/// Closing, reading what came and aborting are never refused: they end a run cleanly.
class GuardedTransport final : public fd::Transport {
public:
    GuardedTransport(std::unique_ptr<fd::Transport> inner, const PortGuard& guard)
        : inner_(std::move(inner)), guard_(guard) {}

    void open(const std::string& name) override {
        guard_.check();
        inner_->open(name);
    }
    void close() noexcept override { inner_->close(); }
    void clear(bool input, bool output) override {
        guard_.check();
        inner_->clear(input, output);
    }
    std::size_t write(std::span<const std::uint8_t> bytes) override {
        guard_.check();
        return inner_->write(bytes);
    }
    std::size_t read(std::span<std::uint8_t> dest) override { return inner_->read(dest); }
    bool wait(milliseconds timeout) override {
        const auto until = Steady::now() + timeout;
        for (;;) {
            guard_.check();
            const auto left = std::chrono::ceil<milliseconds>(until - Steady::now());
            if (left <= milliseconds::zero()) {
                return false;
            }
            if (inner_->wait(guard_.slice(left))) {
                return true;
            }
        }
    }
    void abort() override { inner_->abort(); }

private:
    std::unique_ptr<fd::Transport> inner_;
    const PortGuard& guard_;
};

/// Pauses on the machine's clock that end early, with the guard's error, when the port
/// must stop.
class GuardedClock final : public fd::Clock {
public:
    explicit GuardedClock(const PortGuard& guard) : guard_(guard) {}

    void Sleep(milliseconds duration) override {
        const auto until = Steady::now() + duration;
        for (;;) {
            guard_.check();
            const auto left = std::chrono::ceil<milliseconds>(until - Steady::now());
            if (left <= milliseconds::zero()) {
                return;
            }
            clock_.Sleep(guard_.slice(left));
        }
    }

    milliseconds now() const override { return clock_.now(); }

private:
    fd::QtClock clock_;
    const PortGuard& guard_;
};

/// A link, a clock and an exchange state of one port, on the calling thread, guarded by
/// the port's bound and the stop signal; each exchange goes to the trace file as it ends.
struct PortSession {
    PortSession(const QueryContext& context, milliseconds bound)
        : guard(bound, context.stop), clock(guard) {
        if (context.trace) {
            fd::TraceFile& file = *context.trace;
            writer_.emplace([&file](std::string_view text) { file.write(text); }, fd::steadyNow,
                            context.program, context.accessCode);
            writer_->setRunIds([&file] { return file.newRunId(); });
            link->SetTrace(&*writer_);
        }
    }
    ~PortSession() { link->SetTrace(nullptr); }
    PortSession(const PortSession&) = delete;
    PortSession& operator=(const PortSession&) = delete;

    PortGuard guard;
    std::unique_ptr<fd::SerialLink> link = std::make_unique<fd::SerialLink>(
        std::make_unique<GuardedTransport>(fd::makeSystemTransport(), guard));
    GuardedClock clock;
    fd::ExchangeState state;

    fd::Device device() { return {*link, clock, state}; }

private:
    std::optional<fd::TraceWriter> writer_;
};

/// Runs body on the port's session and fills in the timing and any error; the link is
/// closed on every way out, and a failure to close is reported only when nothing went
/// wrong before.
template <typename Body>
PortStatus onPort(const std::string& port, const QueryContext& context, milliseconds bound,
                  Body&& body) {
    PortStatus status;
    status.port = port;
    status.started = std::chrono::system_clock::now();
    const auto started = Steady::now();
    // The time the port is held open: from each open to its close (a restart reopens).
    std::optional<Steady::time_point> openSince;
    Steady::duration held{};
    bool opened = false;
    try {
        PortSession session(context, bound);
        session.link->SetPort(port);
        session.link->AfterOpen = [&] {
            opened = true;
            openSince = Steady::now();
        };
        session.link->AfterClose = [&] {
            held += Steady::now() - openSince.value_or(Steady::now());
            openSince.reset();
        };
        try {
            body(session, status);
        } catch (const fd::LinkError& e) {
            status.error = e.what();
            if (!opened) {
                status.openFailure = fd::openFailure(e.code());
            }
        } catch (const std::exception& e) {
            status.error = e.what();
        }
        try {
            session.link->Close();
        } catch (const std::exception& e) {
            if (!status.error) {
                status.error = e.what();
            }
        }
    } catch (const std::exception& e) {
        status.error = e.what();
    }
    status.elapsed = std::chrono::duration_cast<milliseconds>(Steady::now() - started);
    if (opened) {
        status.held = std::chrono::duration_cast<milliseconds>(held);
    }
    return status;
}

} // namespace

bool PortStatus::complete() const {
    return !error && report && !report->error &&
           std::all_of(report->outcomes.begin(), report->outcomes.end(),
                       [](fd::StepOutcome o) { return o == fd::StepOutcome::Read; });
}

PortStatus queryPort(const std::string& port, const QueryContext& context) {
    return onPort(port, context, kStatusBound, [&](PortSession& session, PortStatus& status) {
        session.link->Open();
        status.report = fd::queryStatus(session.device(), context.monitorServerUrl);
    });
}

std::vector<PortStatus> queryPorts(const std::vector<std::string>& ports,
                                   const QueryContext& context) {
    std::vector<PortStatus> results(ports.size());
    std::vector<std::unique_ptr<QThread>> threads;
    threads.reserve(ports.size());
    for (std::size_t i = 0; i < ports.size(); ++i) {
        // A QThread, not a bare thread: the link waits in local event loops.
        threads.emplace_back(QThread::create(
            [&results, &ports, &context, i] { results[i] = queryPort(ports[i], context); }));
        threads.back()->start();
    }
    for (auto& thread : threads) {
        thread->wait();
    }
    return results;
}

PortStatus restartPort(const std::string& port, const QueryContext& context,
                       const std::function<void(fd::RestartStep)>& progress) {
    return onPort(port, context, kRestartBound, [&](PortSession& session, PortStatus& status) {
        fd::runRestart(session.device(), context.accessCode, port, progress);
        status.report = fd::queryStatus(session.device(), context.monitorServerUrl);
    });
}

std::optional<std::string> portError(const PortStatus& status) {
    if (status.error) {
        return status.error;
    }
    return status.report ? status.report->error : std::nullopt;
}

} // namespace fdquery
