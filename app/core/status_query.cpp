#include "core/status_query.h"

#include "core/error.h"

#include <algorithm>
#include <array>
#include <span>

namespace fd {

namespace {

/// What every step works on.
struct Query {
    Device dev;
    std::u16string_view monitorServerUrl;
    StatusReport& report;
    tbuff& buffer;
};

/// A step: true when its reply was read and its value is in the report. An fd::Error ends
/// the query.
using StepBody = bool (*)(Query& q);

/// Sends the framed request; true when the reply brought at least dataSize bytes of data,
/// all that the step reads.
bool framedReplyWith(Query& q, std::u16string_view request, std::size_t dataSize) {
    return framedDataSize(SendCMD(q.dev, request, q.buffer)) >= dataSize;
}

bool readIdentity(Query& q) {
    // Not an earlier device's, whatever this one answers.
    q.dev.state.FUN.clear();
    q.dev.state.FiN.clear();
    if (!framedReplyWith(q, readFU, kIdentityDataSize)) {
        return false;
    }
    Identity id = identityFrom(q.buffer);
    q.dev.state.FUN = id.FUN;
    q.dev.state.FiN = id.FiN;
    q.report.identity = std::move(id);
    return true;
}

bool readDate(Query& q) {
    q.dev.state.FuDate.reset();
    if (!framedReplyWith(q, readDT, kDateDataSize)) {
        return false;
    }
    // Throws for an invalid date, which ends the query.
    q.report.date = deviceDate(std::span<const std::uint8_t>(q.buffer).first(kDateDataSize));
    q.dev.state.FuDate = q.report.date;
    return true;
}

bool readTurnover(Query& q) {
    if (!framedReplyWith(q, readvt, kTurnoverDataSize)) {
        return false;
    }
    q.report.total = turnoverTotal(q.buffer);
    return q.report.total.has_value();
}

bool readLastDocument(Query& q) {
    const std::uint16_t length = Send0D(q.dev, kStatusDump, q.buffer);
    if (length == kLineFailed) {
        return false;
    }
    const std::size_t n = std::min<std::size_t>(length, q.buffer.size());
    q.report.lastSentDoc = lastSentDoc(std::span<const std::uint8_t>(q.buffer).first(n));
    return q.report.lastSentDoc.has_value();
}

bool readServerAddress(Query& q) {
    const std::uint16_t length = Send0D(q.dev, kServerAddress, q.buffer);
    if (length == kLineFailed) {
        return false;
    }
    q.report.online = addressMatches(q.dev.state.lead, q.buffer, length, q.monitorServerUrl);
    return true;
}

/// The steps, by StatusStep, in the order they run.
constexpr std::array<StepBody, kStatusSteps> kSteps = {readIdentity, readDate, readTurnover,
                                                       readLastDocument, readServerAddress};
static_assert(std::find(kSteps.begin(), kSteps.end(), nullptr) == kSteps.end(),
              "a step without its body");

} // namespace

StatusReport queryStatus(Device dev, std::u16string_view monitorServerUrl) {
    StatusReport report;
    Query query{dev, monitorServerUrl, report, dev.state.buffer};
    for (std::size_t i = 0; i < kStatusSteps && !report.error; ++i) {
        StepOutcome& outcome = report.outcomes[i];
        try {
            outcome = kSteps[i](query) ? StepOutcome::Read : StepOutcome::Skipped;
        } catch (const Error& e) {
            outcome = StepOutcome::Failed;
            report.error = e.what();
        }
    }
    return report;
}

} // namespace fd
