// The fields of the status report, each described once. The window, fdlink-query's text
// and JSON lines, its metrics and its usage text all take them from this table, in its
// order.
#pragma once

#include "core/metrics.h"
#include "core/status.h"
#include "core/status_query.h"
#include "core/translatable.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace fd {

/// 8-bit text in the device's code page (FUN, FiN).
struct CodePageText {
    std::string bytes;
};
/// 8-bit text whose every byte is the character of the same code (the status dump's).
struct Latin1Text {
    std::string bytes;
};
/// A sum of money.
struct Amount {
    double value = 0;
};

/// A field's value as its step read it. Its type says how every output writes it:
///
/// | type         | text (window, text line)  | JSON   | metric value                   |
/// |--------------|---------------------------|--------|--------------------------------|
/// | CodePageText | decoded from its code page | string | a whole number of 1..15 digits |
/// | Latin1Text   | each byte a character     | string | a whole number of 1..15 digits |
/// | Amount       | formatAmount: "1235.00"   | number | the amount to the cent         |
/// | bool         | the field's words         | bool   | 1 or 0                         |
/// | Date         | "YYYY-MM-DD"              | string | Unix time of its midnight UTC  |
///
/// A text that is no such number has no sample; a field that is a label has its text as
/// the label's value.
using FieldValue = std::variant<CodePageText, Latin1Text, Amount, bool, Date>;

/// A field's metric: a family of its own whose sample's value is the field's, or a label
/// of a family that other fields share, whose one sample is 1 when every label was read.
struct FieldMetric {
    std::string_view name;       ///< the family; empty: the field has no metric
    std::string_view help;       ///< given on the family's first field only
    std::string_view label = {}; ///< empty: the field's value is the sample's
    int decimals = 0;            ///< see MetricFamily
};

struct StatusField {
    /// Its name in the JSON line.
    std::string_view key;
    /// What its column of the text line holds, for the usage text.
    std::string_view title;
    /// The step that reads it.
    StatusStep step;
    /// Its value from a report whose step was read.
    std::optional<FieldValue> (*value)(const StatusReport&);
    /// A flag's words for false and true, as the text line writes them.
    std::array<std::string_view, 2> words = {};
    /// What the text line shows when the value was not read; empty: "-".
    std::string_view unread = {};
    /// The flag's words as the window shows them: English, which the window translates
    /// (fd::kShownContext).
    std::array<const char*, 2> shownWords = {};
    /// What the window shows when the field's step ran without a value, translated as
    /// shownWords; null: the window leaves the widget as it was.
    const char* shownUnread = nullptr;
    /// The window shows it right-aligned in at least this many characters.
    std::size_t width = 0;
    FieldMetric metric = {};
};

inline constexpr auto kStatusFields = std::to_array<StatusField>({
    {.key = "number",
     .title = "number",
     .step = StatusStep::Identity,
     .value = [](const StatusReport& r) -> std::optional<FieldValue> {
         if (!r.identity) {
             return std::nullopt;
         }
         return CodePageText{r.identity->FUN};
     },
     .metric = {.name = "fdlink_device_info",
                .help = "The device's number and second identifier, where its identity was "
                        "read.",
                .label = "number"}},
    {.key = "fin",
     .title = "second identifier",
     .step = StatusStep::Identity,
     .value = [](const StatusReport& r) -> std::optional<FieldValue> {
         if (!r.identity) {
             return std::nullopt;
         }
         return CodePageText{r.identity->FiN};
     },
     .metric = {.name = "fdlink_device_info", .help = {}, .label = "fin"}},
    {.key = "total",
     .title = "total turnover",
     .step = StatusStep::Turnover,
     .value = [](const StatusReport& r) -> std::optional<FieldValue> {
         if (!r.total) {
             return std::nullopt;
         }
         return Amount{*r.total};
     },
     .width = kTotalWidth,
     .metric = {.name = "fdlink_turnover",
                .help = "The device's total turnover; absent when not read.",
                .decimals = 2}},
    {.key = "lastSentDoc",
     .title = "last document sent to the monitoring server",
     .step = StatusStep::LastDocument,
     .value = [](const StatusReport& r) -> std::optional<FieldValue> {
         if (!r.lastSentDoc) {
             return std::nullopt;
         }
         return Latin1Text{*r.lastSentDoc};
     },
     .metric = {.name = "fdlink_last_sent_document",
                .help = "Number of the last document the device sent to its monitoring server; "
                        "absent when not read or not a number."}},
    // As the window's indicator: a device whose address cannot be read shows "Офлайн".
    {.key = "online",
     .title = "Онлайн/Офлайн (whether the device is set to the expected monitoring server)",
     .step = StatusStep::ServerAddress,
     .value = [](const StatusReport& r) -> std::optional<FieldValue> { return r.online; },
     .words = {"Офлайн", "Онлайн"},
     .unread = "Офлайн",
     .shownWords = {FD_TRANSLATABLE("fd::core", "Offline"), FD_TRANSLATABLE("fd::core", "Online")},
     .shownUnread = FD_TRANSLATABLE("fd::core", "Offline"),
     .metric = {.name = "fdlink_device_online",
                .help = "1 when the device is set to the expected monitoring server (Онлайн), 0 "
                        "when to another (Офлайн); absent when its address was not read."}},
    {.key = "date",
     .title = "date (YYYY-MM-DD)",
     .step = StatusStep::Date,
     .value = [](const StatusReport& r) -> std::optional<FieldValue> {
         if (!r.date) {
             return std::nullopt;
         }
         return *r.date;
     },
     .metric = {.name = "fdlink_device_date_seconds",
                .help = "The device's date, as the Unix time of its midnight UTC; absent when "
                        "not read."}},
});

/// The field of that key; a key that is no field's does not compile.
consteval const StatusField& statusField(std::string_view key) {
    for (const StatusField& field : kStatusFields) {
        if (field.key == key) {
            return field;
        }
    }
    throw "no status field of that key";
}

/// Decodes 8-bit text in the device's code page to UTF-8; which code page is the platform's
/// choice (fd::deviceTextUtf8).
using CodePageDecoder = std::string (*)(std::string_view bytes);

/// The field's value; empty when its step was not read.
std::optional<FieldValue> fieldValue(const StatusField& field, const StatusReport& report);

/// The field's value as text, UTF-8, as the window and the text line show it.
std::string fieldText(const StatusField& field, const FieldValue& value, CodePageDecoder decode);

/// The same from the report; empty when the field's step was not read.
std::optional<std::string> fieldText(const StatusField& field, const StatusReport& report,
                                     CodePageDecoder decode);

/// The families of the fields' metrics, each once, in the order of the fields.
std::vector<MetricFamily> fieldMetricFamilies();

/// Appends the report's samples of the fields' metrics to out, family by family, each with
/// labels before its own.
void addFieldSamples(const StatusReport& report, CodePageDecoder decode,
                     const std::vector<MetricLabel>& labels, std::vector<MetricSample>& out);

} // namespace fd
