#include "fdquery/status_line.h"

#include "fdquery/status_values.h"

#include <array>
#include <cstdio>
#include <string_view>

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

/// What went wrong, for the text line; empty when the query was complete.
std::string problem(const PortStatus& status, const StatusValues& v) {
    if (v.error) {
        return "error: " + *v.error;
    }
    if (!status.report) {
        return "error: no query";
    }
    if (v.skipped.size() == fd::kStatusSteps) {
        return "error: the device does not answer";
    }
    std::string text;
    for (std::string_view name : v.skipped) {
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

std::string jsonOrNull(const std::optional<std::string>& text) {
    return text ? jsonString(*text) : "null";
}

} // namespace

std::string statusLine(const PortStatus& status) {
    const StatusValues v = statusValues(status);
    std::string line = plain(status.port);
    const auto field = [&line](std::string_view text) {
        line += '\t';
        line += plain(text);
    };
    const auto shown = [](const std::optional<std::string>& text) {
        return text ? *text : std::string("-");
    };
    if (status.report) {
        field(shown(v.number));
        field(shown(v.fin));
        field(shown(v.total));
        field(shown(v.lastSentDoc));
        // As the window's indicator: "Офлайн" also when the address was not read.
        field(v.online.value_or(false) ? "Онлайн" : "Офлайн");
        field(shown(v.date));
    }
    if (const std::string p = problem(status, v); !p.empty()) {
        field(p);
    }
    return line;
}

std::string statusJson(const PortStatus& status) {
    const StatusValues v = statusValues(status);
    std::string names;
    for (std::string_view name : v.skipped) {
        if (!names.empty()) {
            names += ',';
        }
        names += jsonString(name);
    }
    const std::string online = v.online ? (*v.online ? "true" : "false") : "null";
    return "{\"port\":" + jsonString(status.port) + ",\"number\":" + jsonOrNull(v.number) +
           ",\"fin\":" + jsonOrNull(v.fin) + ",\"total\":" + v.total.value_or("null") +
           ",\"lastSentDoc\":" + jsonOrNull(v.lastSentDoc) + ",\"online\":" + online +
           ",\"date\":" + jsonOrNull(v.date) + ",\"error\":" + jsonOrNull(v.error) +
           ",\"skipped\":[" + names + "],\"ms\":" + std::to_string(status.elapsed.count()) + "}";
}

} // namespace fdquery
