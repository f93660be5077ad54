#include "fdquery/port_query.h"

#include "core/error.h"
#include "platform/qt_clock.h"
#include "platform/system_link.h"
#include "platform/trace_file.h"

#include <QThread>
#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>

namespace fdquery {

namespace {

using Clock = std::chrono::steady_clock;

/// A link, a clock and an exchange state of one port, on the calling thread, and the
/// port's trace, gathered and appended to the trace file whole when the session ends.
struct PortSession {
    explicit PortSession(const QueryContext& context) : context_(context) {
        if (context_.trace) {
            writer_.emplace([this](std::string_view text) { traced_ += text; }, fd::steadyNow,
                            context_.program, context_.accessCode);
            link->SetTrace(&*writer_);
        }
    }
    ~PortSession() {
        link->SetTrace(nullptr);
        if (context_.trace && !traced_.empty()) {
            context_.trace->write(traced_);
        }
    }
    PortSession(const PortSession&) = delete;
    PortSession& operator=(const PortSession&) = delete;

    std::unique_ptr<fd::SerialLink> link = fd::makeSystemLink();
    fd::QtClock clock;
    fd::ExchangeState state;

    fd::Device device() { return {*link, clock, state}; }

private:
    const QueryContext& context_;
    std::string traced_;
    std::optional<fd::TraceWriter> writer_;
};

/// Runs body on the port's session and fills in the timing and any error; a failure
/// to close is reported only when nothing went wrong before.
template <typename Body>
PortStatus onPort(const std::string& port, const QueryContext& context, Body&& body) {
    PortStatus status;
    status.port = port;
    status.started = std::chrono::system_clock::now();
    const auto started = Clock::now();
    // The time the port is held open: from each open to its close (a restart reopens).
    std::optional<Clock::time_point> openSince;
    Clock::duration held{};
    bool opened = false;
    try {
        PortSession session(context);
        session.link->SetPort(port);
        session.link->AfterOpen = [&] {
            opened = true;
            openSince = Clock::now();
        };
        session.link->AfterClose = [&] {
            held += Clock::now() - openSince.value_or(Clock::now());
            openSince.reset();
        };
        try {
            body(session, status);
        } catch (const fd::LinkError& e) {
            status.error = e.what();
            if (!opened) {
                status.openFailure = fd::openFailure(e.code());
            }
        } catch (const fd::Error& e) {
            status.error = e.what();
        }
        try {
            session.link->Close();
        } catch (const fd::Error& e) {
            if (!status.error) {
                status.error = e.what();
            }
        }
    } catch (const std::exception& e) {
        status.error = e.what();
    }
    status.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    if (opened) {
        status.held = std::chrono::duration_cast<std::chrono::milliseconds>(held);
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
    return onPort(port, context, [&](PortSession& session, PortStatus& status) {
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
    return onPort(port, context, [&](PortSession& session, PortStatus& status) {
        fd::runRestart(session.device(), context.accessCode, port, progress);
        status.report = fd::queryStatus(session.device(), context.monitorServerUrl);
    });
}

} // namespace fdquery
