/*
 * Turns the events of an exchange into text lines, gathers them in one block and hands that block
 * to the sink when the exchange ends. Bytes wait in a run until the direction flips or the
 * exchange finishes, so data that arrives a few bytes at a time still fills whole rows. The choice
 * to mask is made as the exchange begins and must hold until its last run is written, because the
 * bytes are masked only then. Opening the port has to come first: it sets the time origin and the
 * line prefix that the later lines use.
 */
#include "core/trace.h"

#include "core/protocol.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>

namespace fd {

namespace {

/// Whether name is text as the line sends it: the low byte of each character.
bool sameLowBytes(std::string_view name, std::u16string_view text) {
    return name.size() == text.size() &&
           std::equal(name.begin(), name.end(), text.begin(), [](char n, char16_t c) {
               // The cast matters where char is signed: the byte 0xE0 would compare as -32 against
               // 224, and a name with such a character would not be recognised as the secret.
               return static_cast<unsigned char>(n) == (c & 0xFF);
           });
}

std::string stamp(milliseconds at) {
    char text[32];
    std::snprintf(text, sizeof text, "[%6lld ms] ", static_cast<long long>(at.count()));
    return text;
}

} // namespace

TraceWriter::TraceWriter(Sink sink, Now now, std::string program, const SecretText& secret)
    : sink_(std::move(sink)), now_(std::move(now)), program_(std::move(program)),
      secret_(secret.copy()) {}

void TraceWriter::opened(std::string_view port) {
    using namespace std::chrono;
    const auto now = floor<seconds>(system_clock::now());
    const auto day = floor<days>(now);
    const year_month_day date{day};
    const hh_mm_ss time{now - day};
    char when[40];
    std::snprintf(when, sizeof when, "%04d-%02u-%02u %02d:%02d:%02d UTC", int(date.year()),
                  unsigned(date.month()), unsigned(date.day()), int(time.hours().count()),
                  int(time.minutes().count()), int(time.seconds().count()));
    // Line times count from here on the caller's clock; the date in the header comes from the
    // system clock and has no part in them.
    start_ = now_();
    const std::string id = runIds_ ? runIds_() : std::to_string(++runs_);
    linePrefix_ = id + " ";
    sink_("== fdlink trace " + std::to_string(kTraceFormat) + ", run " + id + ": " + program_ +
          ", port " + std::string(port) + ", " + when + "\n");
}

void TraceWriter::line(std::string_view text, milliseconds at) {
    block_ += linePrefix_;
    block_ += stamp(at);
    block_ += text;
    block_ += '\n';
}

void TraceWriter::begin(std::string_view kind, std::string_view name) {
    block_.clear();
    // An empty secret masks nothing; without the first test it would match an empty name.
    masked_ = !secret_.empty() && sameLowBytes(name, secret_.view());
    line(std::string(kind) + " " + (masked_ ? std::string(name.size(), '*') : std::string(name)),
         sinceStart());
}

void TraceWriter::add(char direction, std::span<const std::uint8_t> data) {
    if (data.empty()) {
        return;
    }
    if (direction != runDirection_) {
        // The old run goes out first, since flushRun labels and stamps its rows with the direction
        // and start time that are replaced next.
        flushRun();
        runDirection_ = direction;
        runStart_ = sinceStart();
    }
    run_.insert(run_.end(), data.begin(), data.end());
}

void TraceWriter::flushRun() {
    const std::span<const std::uint8_t> data(run_);
    const char direction = runDirection_;
    for (std::size_t from = 0; from < data.size(); from += kTraceBytesPerLine) {
        const auto row = data.subspan(from, std::min(kTraceBytesPerLine, data.size() - from));
        std::string text = "  ";
        text += direction;
        text += ' ';
        std::string printable;
        for (std::uint8_t b : row) {
            if (masked_) {
                text += "** ";
                printable += '*';
            } else {
                text += hexDigit(b >> 4);
                text += hexDigit(b);
                text += ' ';
                printable += b >= 0x20 && b < 0x7F ? static_cast<char>(b) : '.';
            }
        }
        // Pads a short last row so that the printable column lines up: 20 bytes give rows of 16
        // and 4, and the second gets 12 * 3 = 36 spaces.
        text.append((kTraceBytesPerLine - row.size()) * 3, ' ');
        line(text + "  " + printable, runStart_);
    }
    if (masked_) {
        // Wiped before clear, which sets the size to zero but leaves the bytes in the vector's
        // storage.
        wipeBytes(run_.data(), run_.size());
    }
    run_.clear();
    // Zero means that no run is open, so the next bytes, whichever way they go, start one with a
    // fresh time.
    runDirection_ = 0;
}

void TraceWriter::sent(std::span<const std::uint8_t> data) {
    add('>', data);
}

void TraceWriter::received(std::span<const std::uint8_t> data) {
    add('<', data);
}

void TraceWriter::finish(std::string_view last) {
    // The waiting bytes must be written before the result line, and while masked_ still holds for
    // them.
    flushRun();
    line(last, sinceStart());
    masked_ = false;
    // Cleared before the sink, which may throw: the next exchange starts afresh.
    sink_(std::exchange(block_, {}));
}

void TraceWriter::end(long result) {
    finish("  = " + std::to_string(result));
}

void TraceWriter::failed(std::string_view error) {
    finish("  ! " + std::string(error));
}

std::string commandName(std::u16string_view command) {
    std::string name;
    name.reserve(command.size()); // one buffer: the command may be the secret
    for (char16_t c : command) {
        name.push_back(static_cast<char>(c & 0xFF));
    }
    return name;
}

} // namespace fd
