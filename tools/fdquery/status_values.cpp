/*
 * Turns the result of one port's query into values ready for output. statusValues goes through the
 * report once, passes the readings it finds to the small helpers above it, and leaves the others
 * empty. It keeps no state between calls.
 */
#include "fdquery/status_values.h"

#include "core/status.h"
#include "platform/device_text.h"

#include <QString>
#include <algorithm>
#include <chrono>
#include <cstdio>

namespace fdquery {

namespace {

using fd::StatusStep;
using fd::StepOutcome;

/// FUN and FiN: device bytes in the device's code page.
std::string deviceText(const std::string& bytes) {
    return fd::deviceText(bytes).toStdString();
}

// No byte can fail to decode: 0xE4 becomes U+00E4, which is C3 A4 in UTF-8.
std::string latin1(const std::string& bytes) {
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size())).toStdString();
}

// The checks come before std::stoull, which would throw on an empty or too long text and accept a
// sign or "12a" as a number. "000123" gives 123; 16 digits give nothing.
std::optional<std::uint64_t> documentNumber(const std::string& text) {
    constexpr std::size_t kExactDigits = 15;
    if (text.empty() || text.size() > kExactDigits ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    return std::stoull(text);
}

std::string isoDate(const fd::Date& d) {
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", d.year, d.month, d.day);
    return text;
}

// Counts whole days from 1970-01-01 with no time zone applied: 1970-01-02 gives 86400.
std::int64_t midnightSeconds(const fd::Date& d) {
    using namespace std::chrono;
    const sys_days day{year{d.year} / month{static_cast<unsigned>(d.month)} /
                       std::chrono::day{static_cast<unsigned>(d.day)}};
    return duration_cast<seconds>(day.time_since_epoch()).count();
}

} // namespace

StatusValues statusValues(const PortStatus& status) {
    StatusValues v;
    if (status.error) {
        v.error = *status.error;
    }
    // Must outlive r, which refers to it when the port has no report.
    const fd::StatusReport empty;
    const fd::StatusReport& r = status.report ? *status.report : empty;
    // The port's own error wins over the report's.
    if (!v.error && r.error) {
        v.error = *r.error;
    }
    if (r.identity) {
        v.number = deviceText(r.identity->FUN);
        v.fin = deviceText(r.identity->FiN);
    }
    if (r.total) {
        v.total = fd::formatAmount(*r.total);
    }
    if (r.lastSentDoc) {
        v.lastSentDoc = latin1(*r.lastSentDoc);
        v.lastSentDocNumber = documentNumber(*r.lastSentDoc);
    }
    // The step's outcome decides, so an address not read leaves online empty instead of false.
    if (r.outcome(StatusStep::ServerAddress) == StepOutcome::Read) {
        v.online = r.online;
    }
    if (r.date) {
        v.date = isoDate(*r.date);
        v.dateSeconds = midnightSeconds(*r.date);
    }
    for (std::size_t i = 0; i < fd::kStatusSteps; ++i) {
        if (r.outcomes[i] != StepOutcome::Read) {
            v.skipped.push_back(fd::kStatusStepNames[i]);
        }
    }
    return v;
}

} // namespace fdquery
