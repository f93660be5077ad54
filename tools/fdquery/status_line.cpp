#include "fdquery/status_line.h"

#include "core/status.h"
#include "platform/device_text.h"

#include <array>
#include <cstdio>
#include <string_view>

namespace fdquery {

namespace {

using fd::StatusStep;
using fd::StepOutcome;

/// Device bytes as UTF-8: FUN and FiN in the device's code page, the document number as
/// the window shows it (Latin-1).
std::string utf8(const std::string& deviceBytes) {
    return fd::deviceText(deviceBytes).toStdString();
}

std::string latin1(const std::string& deviceBytes) {
    return QString::fromLatin1(deviceBytes.data(), static_cast<qsizetype>(deviceBytes.size()))
        .toStdString();
}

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

std::string isoDate(const fd::Date& d) {
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", d.year, d.month, d.day);
    return text;
}

/// The steps not read, by name.
std::vector<std::string_view> skipped(const fd::StatusReport& report) {
    std::vector<std::string_view> names;
    for (std::size_t i = 0; i < fd::kStatusSteps; ++i) {
        if (report.outcomes[i] != StepOutcome::Read) {
            names.push_back(fd::kStatusStepNames[i]);
        }
    }
    return names;
}

/// What went wrong, for the text line; empty when the query was complete.
std::string problem(const PortStatus& status) {
    if (status.error) {
        return "error: " + *status.error;
    }
    if (!status.report) {
        return "error: no query";
    }
    if (status.report->error) {
        return "error: " + *status.report->error;
    }
    const auto names = skipped(*status.report);
    if (names.size() == fd::kStatusSteps) {
        return "error: the device does not answer";
    }
    std::string text;
    for (std::string_view name : names) {
        text += (text.empty() ? "not read: " : ", ") + std::string(name);
    }
    return text;
}

std::string jsonString(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

template <typename T, typename F> std::string orNull(const std::optional<T>& value, F&& show) {
    return value ? show(*value) : "null";
}

} // namespace

std::string statusLine(const PortStatus& status) {
    std::string line = plain(status.port);
    const auto field = [&line](const std::string& text) { line += "\t" + plain(text); };
    if (const auto& r = status.report) {
        field(r->identity ? utf8(r->identity->FUN) : "-");
        field(r->identity ? utf8(r->identity->FiN) : "-");
        field(r->total ? fd::formatAmount(*r->total) : "-");
        field(r->lastSentDoc ? latin1(*r->lastSentDoc) : "-");
        field(r->online ? "Онлайн" : "Офлайн");
        field(r->date ? isoDate(*r->date) : "-");
    }
    if (const std::string p = problem(status); !p.empty()) {
        field(p);
    }
    return line;
}

std::string statusJson(const PortStatus& status) {
    const fd::StatusReport empty;
    const fd::StatusReport& r = status.report ? *status.report : empty;
    const auto text = [](const std::string& s) { return jsonString(latin1(s)); };
    std::string error = "null";
    if (status.error) {
        error = jsonString(*status.error);
    } else if (r.error) {
        error = jsonString(*r.error);
    }
    std::string names;
    for (std::string_view name : skipped(r)) {
        names += (names.empty() ? "" : ",") + jsonString(name);
    }
    std::optional<bool> online;
    if (r.outcome(StatusStep::ServerAddress) == StepOutcome::Read) {
        online = r.online;
    }
    return "{\"port\":" + jsonString(status.port) +
           ",\"number\":" + orNull(r.identity, [](auto& id) { return jsonString(utf8(id.FUN)); }) +
           ",\"fin\":" + orNull(r.identity, [](auto& id) { return jsonString(utf8(id.FiN)); }) +
           ",\"total\":" + orNull(r.total, fd::formatAmount) +
           ",\"lastSentDoc\":" + orNull(r.lastSentDoc, text) + ",\"online\":" +
           orNull(online, [](bool b) { return std::string(b ? "true" : "false"); }) +
           ",\"date\":" + orNull(r.date, [](auto& d) { return jsonString(isoDate(d)); }) +
           ",\"error\":" + error + ",\"skipped\":[" + names +
           "],\"ms\":" + std::to_string(status.elapsed.count()) + "}";
}

} // namespace fdquery
