#include "devsim/device.h"

#include "core/protocol.h"

#include <algorithm>
#include <array>

namespace devsim {
namespace {

/// Time of day in the date reply.
constexpr std::string_view kTime = "10:20:30";

std::string identity(const Request&, const Options& o) {
    // 70 bytes; the number at 51..58 and the second identifier at 60..67.
    return std::string(50, '0') + "," + o.number + "," + o.fin + ",0";
}

std::string date(const Request&, const Options& o) {
    return o.date + " " + std::string(kTime);
}

std::string turnover(const Request&, const Options& o) {
    std::string data;
    for (const auto& record : o.turnover) {
        data += record + ",";
    }
    return data;
}

std::string dump(const Request&, const Options& o) {
    // Starts with CR LF: the client keeps the first payload byte apart.
    return "\r\nState: ready\r\nLast Sent doc: " + o.lastDoc + "\r\nQueue: 0\r\n";
}

std::string url(const Request&, const Options& o) {
    return o.url;
}

/// The fields "info" reports, by key.
struct InfoField {
    std::string_view key;
    std::string_view (*value)(const Options&);
};

constexpr std::array<InfoField, 6> kInfoFields = {{
    {"SN", [](const Options& o) -> std::string_view { return o.number; }},
    {"FDIN", [](const Options& o) -> std::string_view { return o.number; }},
    {"FMIN", [](const Options& o) -> std::string_view { return o.fin; }},
    {"MOD", [](const Options&) -> std::string_view { return "SIM1"; }},
    {"VER", [](const Options&) -> std::string_view { return "1.00"; }},
    {"HW", [](const Options&) -> std::string_view { return "R2"; }},
}};

std::string info(const Request& r, const Options& o) {
    // "info A B C" asks for fields A, B and C; the answer is "A=v;B=v;C=v", "?" for a
    // field the device does not have.
    const std::string_view fields = std::string_view(r.text).substr(4);
    std::string out;
    std::size_t pos = 0;
    while (pos < fields.size()) {
        const auto end = std::min(fields.find(' ', pos), fields.size());
        const std::string_view key = fields.substr(pos, end - pos);
        pos = end + 1;
        if (key.empty()) {
            continue;
        }
        const auto field = std::find_if(kInfoFields.begin(), kInfoFields.end(),
                                        [&](const InfoField& f) { return f.key == key; });
        if (!out.empty()) {
            out += ';';
        }
        out.append(key).append("=").append(field == kInfoFields.end() ? "?" : field->value(o));
    }
    return out;
}

enum class Match {
    Cmd,    ///< framed, by its CMD byte
    Exact,  ///< the whole text
    Prefix, ///< the text starts with it
    Any,    ///< every request of the form not matched before
};

/// A command: how the device recognises it and the content of its reply. The replies of
/// the line and escape commands are these texts wrapped in their form. The codes and texts
/// are the device's own, written here and not taken from the requests the core makes, so
/// that a request the core gets wrong goes unanswered.
struct Command {
    std::string_view name;
    Form form;
    Match match;
    std::uint8_t cmd;
    std::string_view text;
    std::string_view reply;                                 ///< the content, when fixed
    std::string (*content)(const Request&, const Options&); ///< else made from the options
    bool reboots = false; ///< the device goes silent once the reply is out
};

constexpr std::array<Command, 11> kCommands = {{
    {"readFU", Form::Framed, Match::Cmd, 0x5A, {}, {}, identity},
    {"readDT", Form::Framed, Match::Cmd, 0x3E, {}, {}, date},
    {"readvt", Form::Framed, Match::Cmd, 0x41, {}, {}, turnover},
    {"fbdata", Form::Line, Match::Exact, 0, "fbdata", {}, dump},
    {"nraurl", Form::Line, Match::Exact, 0, "GET par 1nraurl", {}, url},
    // Any other line is taken for the service access code.
    {"access", Form::Line, Match::Any, 0, {}, "OK", nullptr},
    {"ping", Form::Escape, Match::Exact, 0, "ping", "pong", nullptr},
    {"ping111", Form::Escape, Match::Exact, 0, "ping 111", "pong 111", nullptr},
    {"pingreboot", Form::Escape, Match::Exact, 0, "ping reboot", "pong reboot", nullptr},
    {"reboot", Form::Escape, Match::Exact, 0, "reboot", "rebooting", nullptr, true},
    {"info", Form::Escape, Match::Prefix, 0, "info", {}, info},
}};

constexpr std::array<std::string_view, kCommands.size()> kCommandNames = [] {
    std::array<std::string_view, kCommands.size()> names{};
    for (std::size_t i = 0; i < kCommands.size(); ++i) {
        names[i] = kCommands[i].name;
    }
    return names;
}();

bool matches(const Command& c, const Request& r) {
    if (c.form != r.form) {
        return false;
    }
    switch (c.match) {
    case Match::Cmd:
        return r.cmd == c.cmd;
    case Match::Exact:
        return r.text == c.text;
    case Match::Prefix:
        return r.text.starts_with(c.text);
    case Match::Any:
        return true;
    }
    return false;
}

const Command* find(const Request& r) {
    const auto c = std::find_if(kCommands.begin(), kCommands.end(),
                                [&](const Command& c) { return matches(c, r); });
    return c == kCommands.end() ? nullptr : &*c;
}

Bytes lineContent(std::string_view content) {
    // The length line counts the content; one CR more goes out, because the client stores
    // payload byte 0 apart and the bytes after it in its buffer.
    Bytes payload = bytesOf(content);
    payload.push_back(fd::kCR);
    return lineReply("OK", payload);
}

/// The reply's bytes; wrongCmd spoils a framed one's CMD and turns the others to garbage.
Bytes replyBytes(const Command& c, const Request& r, const Options& o, bool wrongCmd) {
    const std::string content = c.content ? c.content(r, o) : std::string(c.reply);
    switch (c.form) {
    case Form::Framed:
        return framedReply(r.seq, wrongCmd ? static_cast<std::uint8_t>(r.cmd ^ 0x01) : r.cmd,
                           bytesOf(content));
    case Form::Line:
        return wrongCmd ? kGarbage : lineContent(content);
    case Form::Escape:
        return wrongCmd ? kGarbage : escapeReply(r.seq, bytesOf(content));
    }
    return {};
}

/// Upper-case hex of bytes, "**" for each one where masked(i) holds.
template <typename Masked>
std::string maskedHex(std::span<const std::uint8_t> bytes, Masked masked) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (!out.empty()) {
            out += ' ';
        }
        if (masked(i)) {
            out += "**";
        } else {
            out += fd::hexByte(bytes[i]);
        }
    }
    return out;
}

/// The first turnover record grown by the sales, stopping at 12 nines. A record that is
/// not all digits (--turnover takes any 12 characters) is left as it is.
void addSales(Options& o) {
    std::string& record = o.turnover[0];
    std::uint64_t value = 0;
    for (char c : record) {
        if (c < '0' || c > '9') {
            return;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    constexpr std::uint64_t kLargest = 999'999'999'999;
    value = o.sales > kLargest - value ? kLargest : value + o.sales;
    std::string digits = std::to_string(value);
    record = std::string(12 - digits.size(), '0') + digits;
}

} // namespace

bool isUnnamedLine(const Request& request) {
    const Command* c = find(request);
    return request.form == Form::Line && (!c || c->match == Match::Any);
}

std::string shownHex(const Request& request) {
    const bool unnamed = isUnnamedLine(request);
    // CR LF text CR LF: the text is all but the first and the last two bytes.
    const std::size_t size = request.bytes.size();
    return maskedHex(request.bytes,
                     [&](std::size_t i) { return unnamed && i >= 2 && i + 2 < size; });
}

std::string shownHex(const Dropped& dropped) {
    const Bytes& b = dropped.bytes;
    std::vector<bool> masked(b.size(), false);
    bool inText = false;
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (b[i] == fd::kCR) {
            inText = false;
        } else if (inText) {
            masked[i] = true;
        } else if (b[i] == fd::kLF && i > 0 && b[i - 1] == fd::kCR) {
            inText = true;
        }
    }
    return maskedHex(b, [&](std::size_t i) { return masked[i]; });
}

std::span<const std::string_view> commandNames() {
    return kCommandNames;
}

std::string Device::commandName(const Request& request) {
    const Command* c = find(request);
    return c ? std::string(c->name) : std::string();
}

std::optional<Reply> Device::answer(const Request& request, milliseconds now) {
    if (options_.silent || rebooting(now)) {
        return std::nullopt;
    }
    const Command* command = find(request);
    if (!command) {
        return std::nullopt;
    }
    const auto f = options_.faults.find(command->name);
    const Fault* fault = f == options_.faults.end() ? nullptr : &f->second;
    const bool wrongCmd = fault && fault->kind == FaultKind::WrongCmd;
    Reply reply{std::string(command->name), replyBytes(*command, request, options_, wrongCmd),
                options_.delay};
    if (fault) {
        switch (fault->kind) {
        case FaultKind::Silent:
            reply.bytes.clear();
            break;
        case FaultKind::Late:
            reply.delay = fault->late;
            break;
        case FaultKind::Hangup:
            reply.hangup = true;
            [[fallthrough]];
        case FaultKind::Stop:
            reply.bytes.resize(reply.bytes.size() / 2);
            break;
        case FaultKind::WrongCmd: // already in the bytes
            break;
        case FaultKind::Garbage:
            reply.bytes = kGarbage;
            break;
        case FaultKind::Dribble:
            reply.gap = fault->late;
            break;
        case FaultKind::Trickle:
            reply.gap = fault->late;
            reply.atOnce = reply.bytes.size() / 2;
            break;
        }
    }
    if (command->reboots) {
        silentUntil_ = now + reply.delay + options_.rebootSilence;
    }
    if (command->content == turnover && options_.sales > 0) {
        addSales(options_);
    }
    return reply;
}

} // namespace devsim
