#pragma once

#include "fdquery/port_query.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fdquery {

/// A port's values as every output of fdquery shows them (the text line, the JSON line and
/// the metrics), each formatted here and only here. UTF-8; a value is empty where its step
/// was not read.
struct StatusValues {
    /// The device's number and second identifier, decoded from the device's code page.
    std::optional<std::string> number;
    std::optional<std::string> fin;
    /// The total turnover: fd::formatAmount, two decimals and a full stop, "1235.00".
    std::optional<std::string> total;
    /// The last sent document as the window shows it (each byte a Latin-1 character).
    std::optional<std::string> lastSentDoc;
    /// The same document when it is a number: 1 to 15 decimal digits, which a double (and so
    /// a Prometheus sample) holds exactly.
    std::optional<std::uint64_t> lastSentDocNumber;
    /// The device is set to the expected monitoring server; empty when its address was not
    /// read.
    std::optional<bool> online;
    /// The device's date, "YYYY-MM-DD".
    std::optional<std::string> date;
    /// The same date as the Unix time of its midnight, UTC.
    std::optional<std::int64_t> dateSeconds;
    /// What ended the query or kept the port from being opened; empty when nothing did.
    std::optional<std::string> error;
    /// The steps not read, by name, in the order they run.
    std::vector<std::string_view> skipped;
};

StatusValues statusValues(const PortStatus& status);

} // namespace fdquery
