#include "fdquery/port_query.h"

#include "core/error.h"
#include "qt/qt_clock.h"
#include "qt/system_link.h"

#include <QThread>
#include <algorithm>
#include <memory>

namespace fdquery {

namespace {

using Clock = std::chrono::steady_clock;

/// A link, a clock and an exchange state of one port, on the calling thread.
struct PortSession {
    std::unique_ptr<fd::SerialLink> link = fd::makeSystemLink();
    fd::QtClock clock;
    fd::ExchangeState state;

    fd::Device device() { return {*link, clock, state}; }
};

/// Runs body on the port's session and fills in the timing and any error; a failure
/// to close is reported only when nothing went wrong before.
template <typename Body> PortStatus onPort(const std::string& port, Body&& body) {
    PortStatus status;
    status.port = port;
    const auto started = Clock::now();
    try {
        PortSession session;
        session.link->SetPort(port);
        try {
            body(session, status);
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
    return status;
}

} // namespace

bool PortStatus::complete() const {
    return !error && report && !report->error &&
           std::all_of(report->outcomes.begin(), report->outcomes.end(),
                       [](fd::StepOutcome o) { return o == fd::StepOutcome::Read; });
}

PortStatus queryPort(const std::string& port, const std::u16string& monitorServerUrl) {
    return onPort(port, [&](PortSession& session, PortStatus& status) {
        session.link->Open();
        status.report = fd::queryStatus(session.device(), monitorServerUrl);
    });
}

std::vector<PortStatus> queryPorts(const std::vector<std::string>& ports,
                                   const std::u16string& monitorServerUrl) {
    std::vector<PortStatus> results(ports.size());
    std::vector<std::unique_ptr<QThread>> threads;
    threads.reserve(ports.size());
    for (std::size_t i = 0; i < ports.size(); ++i) {
        // A QThread, not a bare thread: the link waits in local event loops.
        threads.emplace_back(QThread::create([&results, &ports, &monitorServerUrl, i] {
            results[i] = queryPort(ports[i], monitorServerUrl);
        }));
        threads.back()->start();
    }
    for (auto& thread : threads) {
        thread->wait();
    }
    return results;
}

PortStatus restartPort(const std::string& port, const std::u16string& monitorServerUrl,
                       const std::u16string& accessCode,
                       const std::function<void(fd::RestartStep)>& progress) {
    return onPort(port, [&](PortSession& session, PortStatus& status) {
        fd::runRestart(session.device(), accessCode, port, progress);
        status.report = fd::queryStatus(session.device(), monitorServerUrl);
    });
}

} // namespace fdquery
