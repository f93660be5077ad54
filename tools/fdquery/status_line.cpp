#include "fdquery/status_line.h"

#include "core/status_fields.h"
#include "platform/device_text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <algorithm>
#include <cmath>
#include <vector>

namespace fdquery {

namespace {

/// A field of the text line (UTF-8): control characters, which would break the line apart
/// or steer a terminal, as "?": C0 (tab and line breaks among them), DEL and C1 (U+0080 to
/// U+009F, NEL among them, encoded as C2 80 to C2 9F).
std::string plain(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const bool c1 = c == 0xC2 && i + 1 < text.size() &&
                        static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        if (c1) {
            ++i;
        }
        out += c < 0x20 || c == 0x7F || c1 ? '?' : static_cast<char>(c);
    }
    return out;
}

/// The steps not read, by name, in the order they run.
std::vector<std::string_view> skippedSteps(const fd::StatusReport& report) {
    std::vector<std::string_view> names;
    for (std::size_t i = 0; i < fd::kStatusSteps; ++i) {
        if (report.outcomes[i] != fd::StepOutcome::Read) {
            names.push_back(fd::kStatusStepNames[i]);
        }
    }
    return names;
}

/// What went wrong, for the text line; empty when the query was complete.
std::string problem(const PortStatus& status) {
    if (const auto error = portError(status)) {
        return "error: " + *error;
    }
    if (!status.report) {
        return "error: no query";
    }
    const std::vector<std::string_view> skipped = skippedSteps(*status.report);
    if (skipped.size() == fd::kStatusSteps) {
        return "error: the device does not answer";
    }
    std::string text;
    for (std::string_view name : skipped) {
        text += (text.empty() ? "not read: " : ", ") + std::string(name);
    }
    return text;
}

QString utf8ToQt(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

/// An amount as a JSON number. A whole one goes in as an integer: QJsonValue keeps a double
/// as one only up to 2^53, and writes a larger one with an exponent.
QJsonValue amountValue(double amount) {
    constexpr double kInt64End = 9223372036854775808.0; // 2^63
    if (std::trunc(amount) == amount && amount >= -kInt64End && amount < kInt64End) {
        return QJsonValue(static_cast<qint64>(amount));
    }
    return QJsonValue(amount);
}

QJsonValue jsonValue(const fd::StatusField& field, const fd::StatusReport& report) {
    const std::optional<fd::FieldValue> value = fd::fieldValue(field, report);
    if (!value) {
        return QJsonValue(QJsonValue::Null);
    }
    if (const auto* amount = std::get_if<fd::Amount>(&*value)) {
        return amountValue(fd::roundedToCent(amount->value));
    }
    if (const auto* flag = std::get_if<bool>(&*value)) {
        return *flag;
    }
    return utf8ToQt(fd::fieldText(field, *value, fd::deviceTextUtf8));
}

/// Columns of a UTF-8 text: its characters.
std::size_t columns(std::string_view utf8) {
    std::size_t n = 0;
    for (unsigned char c : utf8) {
        n += (c & 0xC0) != 0x80;
    }
    return n;
}

/// The line broken at spaces into lines of at most width columns, each with its indent.
std::string wrapped(std::string_view line, std::size_t width) {
    const std::size_t indent = std::min(line.find_first_not_of(' '), line.size());
    const std::string margin(indent, ' ');
    std::string out;
    std::string current = margin;
    std::size_t pos = indent;
    while (pos < line.size()) {
        const std::size_t end = std::min(line.find(' ', pos), line.size());
        const std::string_view word = line.substr(pos, end - pos);
        pos = end + 1;
        if (word.empty()) {
            continue;
        }
        if (current.size() > indent && columns(current) + 1 + columns(word) > width) {
            out += current + "\n";
            current = margin;
        }
        current += current.size() > indent ? " " : "";
        current += word;
    }
    return out + current;
}

} // namespace

std::string statusLine(const PortStatus& status) {
    std::string line = plain(status.port);
    const auto field = [&line](std::string_view text) {
        line += '\t';
        line += plain(text);
    };
    if (status.report) {
        for (const fd::StatusField& f : fd::kStatusFields) {
            const auto text = fd::fieldText(f, *status.report, fd::deviceTextUtf8);
            field(text ? *text : f.unread.empty() ? "-" : std::string(f.unread));
        }
    }
    if (const std::string p = problem(status); !p.empty()) {
        field(p);
    }
    return line;
}

std::string statusJson(const PortStatus& status) {
    const fd::StatusReport none;
    const fd::StatusReport& report = status.report ? *status.report : none;
    QJsonObject object{{"port", utf8ToQt(status.port)}};
    for (const fd::StatusField& field : fd::kStatusFields) {
        object.insert(utf8ToQt(field.key), jsonValue(field, report));
    }
    const auto error = portError(status);
    object.insert("error", error ? QJsonValue(utf8ToQt(*error)) : QJsonValue(QJsonValue::Null));
    QJsonArray skipped;
    for (std::string_view name : skippedSteps(report)) {
        skipped.append(utf8ToQt(name));
    }
    object.insert("skipped", skipped);
    object.insert("ms", QJsonValue(static_cast<qint64>(status.elapsed.count())));
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

std::string withFieldLists(std::string_view usage) {
    std::string titles;
    std::string keys;
    for (const fd::StatusField& field : fd::kStatusFields) {
        titles += (titles.empty() ? "" : ", ") + std::string(field.title);
        keys += (keys.empty() ? "" : ", ") + std::string(field.key);
    }
    constexpr std::size_t kWidth = 88;
    std::string out;
    std::size_t pos = 0;
    while (pos < usage.size()) {
        const std::size_t end = std::min(usage.find('\n', pos), usage.size());
        std::string line(usage.substr(pos, end - pos));
        bool listed = false;
        const auto fill = [&](std::string_view placeholder, const std::string& list) {
            if (const std::size_t at = line.find(placeholder); at != std::string::npos) {
                line.replace(at, placeholder.size(), list);
                listed = true;
            }
        };
        fill("{fields}", titles);
        fill("{keys}", keys);
        out += listed ? wrapped(line, kWidth) : line;
        out += end < usage.size() ? "\n" : "";
        pos = end + 1;
    }
    return out;
}

} // namespace fdquery
