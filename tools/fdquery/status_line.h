#pragma once

#include "fdquery/port_query.h"

#include <string>

namespace fdquery {

/// One line for a person, tab-separated: port, number, second identifier, total turnover,
/// last sent document, Онлайн/Офлайн, the device date (YYYY-MM-DD) and, when the query was
/// not complete, what went wrong. A value that was not read shows as "-". UTF-8; a control
/// character (C0, DEL, C1) in the port name or a device text shows as "?", so that the line
/// stays one line of its fields.
std::string statusLine(const PortStatus& status);

/// One JSON object (no line break): port, number, fin, total, lastSentDoc, online, date,
/// error, skipped (the steps not read) and ms (the time the port took). A value that was
/// not read is null.
std::string statusJson(const PortStatus& status);

} // namespace fdquery
