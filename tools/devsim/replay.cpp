#include "devsim/replay.h"

#include <cctype>
#include <cstdio>
#include <variant>

namespace devsim {

namespace {

/// "[    12 ms] " before every line of an exchange.
constexpr std::size_t kStampWidth = 12;
constexpr std::size_t kHexWidth = 16 * 3;

struct Line {
    milliseconds at{0};
    std::string text; // after the stamp
};

std::optional<Line> splitStamp(const std::string& raw) {
    if (raw.size() < kStampWidth || raw[0] != '[' || raw.compare(7, 5, " ms] ") != 0) {
        return std::nullopt;
    }
    long long ms = 0;
    if (std::sscanf(raw.c_str() + 1, "%lld", &ms) != 1) {
        return std::nullopt;
    }
    return Line{milliseconds(ms), raw.substr(kStampWidth)};
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

/// The bytes of a "  > 01 02 ..." line; nothing when masked or broken.
std::optional<Bytes> lineBytes(const std::string& text) {
    Bytes out;
    const std::string field = text.substr(4, kHexWidth);
    for (std::size_t i = 0; i + 1 < field.size(); i += 3) {
        if (field[i] == ' ') {
            break;
        }
        const int hi = hexValue(field[i]);
        const int lo = hexValue(field[i + 1]);
        if (hi < 0 || lo < 0) {
            return std::nullopt;
        }
        out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    return out;
}

/// The key of a request: its form and command, the same however its sequence was.
std::string keyOf(const Request& request) {
    return Replay::label(request);
}

} // namespace

std::string Replay::label(const Request& request) {
    switch (request.form) {
    case Form::Framed: {
        char text[8];
        std::snprintf(text, sizeof text, "CMD %02X", request.cmd);
        return text;
    }
    case Form::Line:
        return "0D " + request.text;
    case Form::Escape:
        return "1b " + request.text;
    }
    return "?";
}

Replay::Replay(std::istream& trace) {
    struct Exchange {
        Bytes request;
        Bytes reply;
        std::optional<milliseconds> sentAt;
        std::optional<milliseconds> repliedAt;
        bool masked = false;
    };
    std::optional<Exchange> current;
    bool sawHeader = false;

    const auto finish = [&] {
        if (!current || current->masked || current->request.empty()) {
            current.reset();
            return;
        }
        RequestParser parser;
        for (const auto& scanned : parser.feed(current->request)) {
            if (const auto* request = std::get_if<Request>(&scanned)) {
                milliseconds delay{0};
                if (current->sentAt && current->repliedAt &&
                    *current->repliedAt > *current->sentAt) {
                    delay = *current->repliedAt - *current->sentAt;
                }
                replies_[keyOf(*request)].push_back({current->reply, delay});
                break;
            }
        }
        current.reset();
    };

    std::string raw;
    while (std::getline(trace, raw)) {
        if (!raw.empty() && raw.back() == '\r') {
            raw.pop_back();
        }
        if (raw.starts_with("== fdlink trace")) {
            finish();
            sawHeader = true;
            continue;
        }
        const auto line = splitStamp(raw);
        if (!line) {
            continue;
        }
        const std::string& text = line->text;
        if (text.starts_with("  > ") || text.starts_with("  < ")) {
            if (!current) {
                continue;
            }
            const auto bytes = lineBytes(text);
            if (!bytes) {
                current->masked = true;
                continue;
            }
            const bool out = text[2] == '>';
            auto& into = out ? current->request : current->reply;
            auto& at = out ? current->sentAt : current->repliedAt;
            if (!at) {
                at = line->at;
            }
            into.insert(into.end(), bytes->begin(), bytes->end());
        } else if (text.starts_with("  = ") || text.starts_with("  ! ")) {
            finish();
        } else if (!text.empty() && text[0] != ' ') {
            finish();
            current.emplace();
        }
    }
    finish();
    if (!sawHeader) {
        throw UsageError("the replay file is no exchange trace (no \"== fdlink trace\" line)");
    }
}

std::optional<Reply> Replay::answer(const Request& request) {
    const auto it = replies_.find(keyOf(request));
    if (it == replies_.end() || it->second.empty()) {
        return std::nullopt;
    }
    Recorded next = std::move(it->second.front());
    it->second.pop_front();
    Reply reply;
    reply.command = label(request);
    reply.bytes = std::move(next.reply);
    reply.delay = next.delay;
    return reply;
}

std::size_t Replay::left() const {
    std::size_t n = 0;
    for (const auto& [key, queue] : replies_) {
        n += queue.size();
    }
    return n;
}

} // namespace devsim
