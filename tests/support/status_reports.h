#pragma once

// A status report as a device gives it when every step of the status query was read, for
// the tests of what is made of one (the fields' texts, the status lines, the metrics).
#include "core/status_query.h"

#include <string>

namespace fdtest {

/// What the device answered; each test changes what it checks.
struct ReadValues {
    std::string number = "DT123456";
    std::string fin = "02123456";
    fd::Date date{2024, 3, 5};
    double total = 1235.0;
    std::string lastSentDoc = "1234";
};

/// A report with every step read, the values given and the device online.
inline fd::StatusReport fullyRead(const ReadValues& values = {}) {
    fd::StatusReport report;
    report.outcomes.fill(fd::StepOutcome::Read);
    report.identity = fd::Identity{values.number, values.fin};
    report.date = values.date;
    report.total = values.total;
    report.lastSentDoc = values.lastSentDoc;
    report.online = true;
    return report;
}

} // namespace fdtest
