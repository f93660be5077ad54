/*
 * Walks the kStatusFields table to turn a status report into text and metric samples. fieldValue
 * is the gate: it asks the report whether the field's step was read before the table's own
 * function runs. fieldText and sampleValueOf then choose the output form by the type held in the
 * variant. For metrics, addFieldSamples goes family by family, and familySample gathers the
 * matching fields into at most one sample. wellFormed checks at compile time the table rules this
 * relies on.
 */
#include "core/status_fields.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>

namespace fd {
namespace {

/// Every field has a key of its own and a title; a metric family's help is given once, on
/// its first field; a family is either one field's value or labels only.
constexpr bool wellFormed() {
    for (std::size_t i = 0; i < kStatusFields.size(); ++i) {
        const StatusField& field = kStatusFields[i];
        if (field.key.empty() || field.title.empty()) {
            return false;
        }
        // The window shows a flag, and a field's missing value, in words of its own.
        if (field.words[0].empty() != (field.shownWords[0] == nullptr) ||
            field.unread.empty() != (field.shownUnread == nullptr)) {
            return false;
        }
        const FieldMetric& metric = field.metric;
        // Index of the earliest field in the same metric family; it stays i when this field opens
        // the family or has no metric.
        std::size_t first = i;
        for (std::size_t j = 0; j < i; ++j) {
            if (kStatusFields[j].key == field.key) {
                return false;
            }
            if (first == i && !metric.name.empty() && kStatusFields[j].metric.name == metric.name) {
                first = j;
            }
        }
        const bool shared = first != i;
        // Without a metric there must be no help. Otherwise help has to be present exactly when
        // the field opens its family, because fieldMetricFamilies lists a family once for each
        // help text it meets.
        if (metric.name.empty() ? !metric.help.empty() : metric.help.empty() == !shared) {
            return false;
        }
        // A family's fields fill one sample, so two plain values would overwrite each other there;
        // sharing is allowed only between labels.
        if (shared && (metric.label.empty() || kStatusFields[first].metric.label.empty())) {
            return false;
        }
    }
    return true;
}
static_assert(wellFormed(), "a status field without its key or title, a flag or an unread text "
                            "without the window's words for it, or a metric family without "
                            "its help, with it twice, or mixing labels and a value");

std::string isoDate(const Date& d) {
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", d.year, d.month, d.day);
    return text;
}

std::int64_t midnightSeconds(const Date& d) {
    using namespace std::chrono;
    // Inside its own initializer day already names the variable, hence the qualified calendar
    // type. No time zone enters: 1 January 2000 is day 10957, which gives 946684800 seconds.
    const sys_days day{year{d.year} / month{static_cast<unsigned>(d.month)} /
                       std::chrono::day{static_cast<unsigned>(d.day)}};
    return duration_cast<seconds>(day.time_since_epoch()).count();
}

/// A text that is a whole number of 1 to 15 digits, which a double (and so a metric
/// sample) holds exactly.
std::optional<double> wholeNumber(const std::string& text) {
    constexpr std::size_t kExactDigits = 15;
    if (text.empty() || text.size() > kExactDigits ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    // stoull cannot throw here: the text is non-empty, all digits and short enough for its type.
    // Leading zeros vanish, so "0042" gives 42.
    return static_cast<double>(std::stoull(text));
}

template <typename... F> struct Overloaded : F... { using F::operator()...; };
template <typename... F> Overloaded(F...) -> Overloaded<F...>;

// std::visit needs one return type from all the lambdas, so those returning a plain number or flag
// spell out the optional.
std::optional<double> sampleValueOf(const FieldValue& value) {
    return std::visit(
        Overloaded{
            [](const CodePageText& t) { return wholeNumber(t.bytes); },
            [](const Latin1Text& t) { return wholeNumber(t.bytes); },
            [](const Amount& a) -> std::optional<double> { return roundedToCent(a.value); },
            [](bool flag) -> std::optional<double> { return flag ? 1 : 0; },
            [](const Date& d) -> std::optional<double> {
                return static_cast<double>(midnightSeconds(d));
            },
        },
        value);
}

/// The sample of one family: the one field's value, or 1 with every field's label when all
/// of them were read.
std::optional<MetricSample> familySample(std::string_view family, const StatusReport& report,
                                         CodePageDecoder decode,
                                         const std::vector<MetricLabel>& labels) {
    // A family made of labels keeps this value of 1. The caller's labels are copied in first, so
    // the fields' own follow them.
    MetricSample sample{family, labels, 1};
    for (const StatusField& field : kStatusFields) {
        if (field.metric.name != family) {
            continue;
        }
        const std::optional<FieldValue> value = fieldValue(field, report);
        // One missing field drops the family's whole sample, so no sample goes out with part of
        // its labels.
        if (!value) {
            return std::nullopt;
        }
        if (!field.metric.label.empty()) {
            sample.labels.push_back({field.metric.label, fieldText(field, *value, decode)});
        } else if (const auto number = sampleValueOf(*value)) {
            sample.value = *number;
        } else {
            return std::nullopt;
        }
    }
    return sample;
}

} // namespace

std::string fieldText(const StatusField& field, const FieldValue& value, CodePageDecoder decode) {
    return std::visit(Overloaded{
                          [&](const CodePageText& t) { return decode(t.bytes); },
                          [](const Latin1Text& t) { return latin1ToUtf8(t.bytes); },
                          [](const Amount& a) { return formatAmount(a.value); },
                          [&](bool flag) { return std::string(field.words[flag ? 1 : 0]); },
                          [](const Date& d) { return isoDate(d); },
                      },
                      value);
}

// Empty in two cases: the step was not read, or it was read but the report holds no value for this
// field.
std::optional<FieldValue> fieldValue(const StatusField& field, const StatusReport& report) {
    if (report.outcome(field.step) != StepOutcome::Read) {
        return std::nullopt;
    }
    return field.value(report);
}

std::optional<std::string> fieldText(const StatusField& field, const StatusReport& report,
                                     CodePageDecoder decode) {
    const std::optional<FieldValue> value = fieldValue(field, report);
    if (!value) {
        return std::nullopt;
    }
    return fieldText(field, *value, decode);
}

std::vector<MetricFamily> fieldMetricFamilies() {
    std::vector<MetricFamily> families;
    for (const StatusField& field : kStatusFields) {
        const FieldMetric& m = field.metric;
        // The fields "number" and "fin" share fdlink_device_info, and only "number" carries help,
        // so the family is added once.
        if (!m.name.empty() && !m.help.empty()) { // a family's help is on its first field
            families.push_back({m.name, m.help, m.decimals});
        }
    }
    return families;
}

void addFieldSamples(const StatusReport& report, CodePageDecoder decode,
                     const std::vector<MetricLabel>& labels, std::vector<MetricSample>& out) {
    for (const MetricFamily& family : fieldMetricFamilies()) {
        // A family without a sample is left out and the remaining ones still go out.
        if (auto sample = familySample(family.name, report, decode, labels)) {
            out.push_back(std::move(*sample));
        }
    }
}

} // namespace fd
