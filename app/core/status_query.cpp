#include "core/status_query.h"

#include "core/error.h"

#include <algorithm>
#include <span>

namespace fd {

namespace {

/// Runs the steps in order, each returning its outcome; an fd::Error from a step marks it
/// failed and ends the query with its message.
class StepRunner {
public:
    explicit StepRunner(StatusReport& report) : report_(report) {}

    template <typename Step> void run(StatusStep step, Step&& body) {
        if (report_.error) {
            return;
        }
        StepOutcome& outcome = report_.outcomes[static_cast<std::size_t>(step)];
        try {
            outcome = body() ? StepOutcome::Read : StepOutcome::Skipped;
        } catch (const Error& e) {
            outcome = StepOutcome::Failed;
            report_.error = e.what();
        }
    }

private:
    StatusReport& report_;
};

} // namespace

StatusReport queryStatus(Device dev, std::u16string_view monitorServerUrl) {
    StatusReport report;
    tbuff& buffer = dev.state.buffer;
    StepRunner steps(report);

    steps.run(StatusStep::Identity, [&] {
        if (SendCMD(dev, readFU, buffer) == 0) {
            return false;
        }
        Identity id = identityFrom(buffer);
        dev.state.FUN = id.FUN;
        dev.state.FiN = id.FiN;
        report.identity = std::move(id);
        return true;
    });

    steps.run(StatusStep::Date, [&] {
        if (SendCMD(dev, readDT, buffer) == 0) {
            return false;
        }
        // Throws for an invalid date, which ends the query.
        report.date = deviceDate(std::span<const std::uint8_t>(buffer).first(8));
        dev.state.FuDate = report.date;
        return true;
    });

    steps.run(StatusStep::Turnover, [&] {
        if (SendCMD(dev, readvt, buffer) == 0) {
            return false;
        }
        report.total = turnoverTotal(buffer);
        return report.total.has_value();
    });

    steps.run(StatusStep::LastDocument, [&] {
        const std::uint16_t length = Send0D(dev, kStatusDump, buffer);
        if (length == kLineFailed) {
            return false;
        }
        const std::size_t n = std::min<std::size_t>(length, buffer.size());
        report.lastSentDoc = lastSentDoc(std::span<const std::uint8_t>(buffer).first(n));
        return report.lastSentDoc.has_value();
    });

    steps.run(StatusStep::ServerAddress, [&] {
        const std::uint16_t length = Send0D(dev, kServerAddress, buffer);
        if (length == kLineFailed) {
            return false;
        }
        report.online = addressMatches(dev.state.lead, buffer, length, monitorServerUrl);
        return true;
    });

    return report;
}

} // namespace fd
