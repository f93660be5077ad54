#pragma once

#include "fdquery/port_query.h"

#include <string>
#include <string_view>

namespace fdquery {

/// One line for a person, tab-separated: the port, each status field (fd::kStatusFields)
/// as the window shows it, in the table's order, and, when the query was not complete, what
/// went wrong. A value that was not read shows as "-", or as its field's unread text. UTF-8;
/// a control character (C0, DEL, C1) in the port name or a device text shows as "?", so that
/// the line stays one line of its fields.
std::string statusLine(const PortStatus& status);

/// One JSON object (no line break): port, each status field by its key, error, skipped (the
/// steps not read) and ms (the time the port took). A value that was not read is null; an
/// amount is a number as exact as the text line's, never with an exponent below 2^63; the
/// keys in the order QJsonObject keeps them, which is by name.
std::string statusJson(const PortStatus& status);

/// text with "{fields}" replaced by the status fields' titles and "{keys}" by their JSON
/// keys, ", " between them, each line that held one wrapped at 88 columns at its indent: the
/// usage text's lists of what the lines hold.
std::string withFieldLists(std::string_view text);

} // namespace fdquery
