/*
 * Turns raw client bytes into requests and requests into reply bytes, after reading the command
 * line that shapes both. `RequestParser` holds stream bytes until one of three recognizers, picked
 * by the first byte, accepts or rejects them, and hands out requests and dropped runs in stream
 * order. `Simulator::answer` then names the request, builds the normal reply from the options and
 * lets a configured fault alter it. The names link the steps: `commandName` must yield the same
 * strings that `parseFault` accepts, or a fault is never found. State between calls is just the
 * held bytes and the end of the reboot silence.
 */
#include "devsim/simulator.h"

#include "core/crc16.h"

#include <algorithm>
#include <charconv>
#include <utility>

namespace devsim {
namespace {

constexpr std::uint8_t kSOH = 0x01;
constexpr std::uint8_t kETX = 0x03;
constexpr std::uint8_t kPostamble = 0x05;
constexpr std::uint8_t kCR = 0x0D;
constexpr std::uint8_t kLF = 0x0A;
constexpr std::uint8_t kESC = 0x1B;

/// Longest line command; longer ones are taken for noise.
constexpr std::size_t kMaxLineText = 255;
/// Longest escape command text.
constexpr std::size_t kMaxEscapeText = 1024;

/// Time of day in the date reply.
constexpr std::string_view kTime = "10:20:30";

constexpr std::string_view kUsage =
    R"(Usage: devsim [OPTION]...
Simulates the fiscal device on a pseudo-terminal. Prints the path to open (the slave,
or PATH of --link) on one line, then answers requests until SIGTERM or SIGINT.

  --number TEXT          device number, 8 characters (default DT123456)
  --fin TEXT             second identifier, 8 characters (default 02123456)
  --date TEXT            date of the date reply, 8 characters DD-MM-YY (default 15-03-24);
                         the time is always 10:20:30
  --turnover R0,...,R7   up to 8 turnover records of 12 characters each (10 whole-part
                         digits, 2 hundredths); missing ones are 000000000000
                         (default 000000123405,000000000095)
  --last-doc TEXT        last sent document in the status dump (default 1234)
  --url TEXT             monitoring-server address (default
                         http://127.0.0.1:8080/fdmon3/FDMonitorPort)
  --delay MS             delay of every reply (default 5)
  --reboot-silence MS    after "reboot", answer nothing for MS (default 4000)
  --fault NAME=KIND      misbehave on one command; repeatable
                         NAME: readFU readDT readvt access fbdata nraurl
                               ping ping111 pingreboot reboot info
                         KIND: silent | late:MS | stop | wrongcmd | garbage | hangup
  --back-after MS        after a hangup, open a new pty after MS (and re-point --link)
  --link PATH            also create the symlink PATH to the slave and print PATH
  --log FILE             write one line per request: "MS HEX..." (ms since start)
  --help                 this text

Options take their value as the next argument or after "=". Bad options exit with 2.
)";

// The whole text must be one decimal number from 0 to 86,400,000, which is 24 hours. `from_chars`
// stops at the first foreign character, so "5x" leaves `p` short of `end` and is refused, as are
// empty and overflowing texts.
milliseconds parseMs(std::string_view option, std::string_view text) {
    long long v = 0;
    const auto* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, v);
    if (ec != std::errc{} || p != end || v < 0 || v > 86'400'000) {
        throw UsageError(std::string(option) +
                         ": not a number of milliseconds: " + std::string(text));
    }
    return milliseconds(v);
}

// Counts bytes and does not look at what they are. The replies place these values at fixed
// offsets, so another length would shift every field behind them.
std::string exactly(std::string_view option, std::string_view text, std::size_t size) {
    if (text.size() != size) {
        throw UsageError(std::string(option) + ": needs " + std::to_string(size) +
                         " characters: " + std::string(text));
    }
    return std::string(text);
}

// `name` is written before anything is checked, so it has meaning to the caller only when no
// exception is thrown. Without an "=" the whole text lands in it.
Fault parseFault(std::string_view text, std::string& name) {
    const auto eq = text.find('=');
    name = std::string(text.substr(0, eq));
    if (eq == std::string_view::npos ||
        std::find(kCommandNames.begin(), kCommandNames.end(), name) == kCommandNames.end()) {
        throw UsageError("--fault: expected NAME=KIND with a known NAME: " + std::string(text));
    }
    const std::string_view kind = text.substr(eq + 1);
    if (kind == "silent") {
        return {FaultKind::Silent};
    }
    if (kind == "stop") {
        return {FaultKind::Stop};
    }
    if (kind == "wrongcmd") {
        return {FaultKind::WrongCmd};
    }
    if (kind == "garbage") {
        return {FaultKind::Garbage};
    }
    if (kind == "hangup") {
        return {FaultKind::Hangup};
    }
    // "late:250" passes "250" on; a bare "late:" passes an empty text, which `parseMs` refuses.
    if (kind.starts_with("late:")) {
        return {FaultKind::Late, parseMs("--fault", kind.substr(5))};
    }
    throw UsageError("--fault: unknown KIND: " + std::string(kind));
}

std::array<std::string, 8> parseTurnover(std::string_view text) {
    std::array<std::string, 8> records;
    records.fill("000000000000");
    std::size_t i = 0;
    for (std::size_t start = 0;; ++i) {
        const auto comma = text.find(',', start);
        // Tested before the store, so a ninth record throws instead of writing past the array.
        // Eight records end at the `break` below and never get here with `i` at 8.
        if (i == records.size()) {
            throw UsageError("--turnover: more than 8 records");
        }
        // For the last record `comma` is npos, and `substr` cuts the huge count down to the rest
        // of the text. An empty record, as after a trailing comma, has length 0 and is refused.
        records[i] = exactly("--turnover", text.substr(start, comma - start), 12);
        if (comma == std::string_view::npos) {
            break;
        }
        start = comma + 1;
    }
    return records;
}

bool isHex(std::uint8_t c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Valid only for characters that pass `isHex`. Setting bit 0x20 folds upper case to lower: 'B'
// (0x42) becomes 'b' (0x62), giving 11.
int hexValue(std::uint8_t c) {
    return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

/// Four characters 0x30 + nibble, most significant first: the framed checksum's form.
bool framedBccMatches(std::span<const std::uint8_t> frame, std::size_t n) {
    std::uint16_t sum = 0;
    // The sum starts at LEN, leaving out SOH at index 0, and takes in the 05 at index `n`. It
    // wraps at 16 bits.
    for (std::size_t i = 1; i <= n; ++i) {
        sum = static_cast<std::uint16_t>(sum + frame[i]);
    }
    for (int k = 0; k < 4; ++k) {
        // A sum of 0x01A3 must appear as the bytes 30 31 3A 33: a nibble above 9 runs on past '9'
        // and does not become a letter.
        if (frame[n + 1 + k] != 0x30 + ((sum >> (12 - 4 * k)) & 0xF)) {
            return false;
        }
    }
    return true;
}

// Incomplete means more bytes could still make a request; Invalid means none could. The scan waits
// on the first and drops a byte on the second, so a wrong Incomplete would hold up the stream.
enum class Match { Complete, Incomplete, Invalid };

struct Attempt {
    Match match = Match::Invalid;
    Request request;
};

Attempt incomplete() {
    return {Match::Incomplete, {}};
}
Attempt invalid() {
    return {Match::Invalid, {}};
}

Attempt complete(Form form, std::span<const std::uint8_t> b, std::size_t size, std::string text,
                 std::uint8_t seq = 0, std::uint8_t cmd = 0) {
    return {Match::Complete,
            Request{form, Bytes(b.begin(), b.begin() + size), seq, cmd, std::move(text)}};
}

/// SOH LEN SEQ CMD DATA 05 BCC(4) ETX, where LEN - 0x20 counts LEN .. 05.
Attempt tryFramed(std::span<const std::uint8_t> b) {
    if (b.size() < 2) {
        return incomplete();
    }
    // 0x24 is the shortest length: LEN, SEQ, CMD and 05 with no DATA. Anything less would put the
    // end of DATA before its start at index 4.
    if (b[1] < 0x24) {
        return invalid();
    }
    // As SOH sits at index 0, `n` is also the index of the 05. With LEN 0x24, `n` is 4 and `size`
    // is 10: the checksum fills 5 to 8 and ETX is at 9.
    const std::size_t n = b[1] - 0x20u;
    const std::size_t size = n + 6;
    if (b.size() < size) {
        return incomplete();
    }
    if (b[n] != kPostamble || b[n + 5] != kETX || !framedBccMatches(b, n)) {
        return invalid();
    }
    return complete(Form::Framed, b, size, std::string(b.begin() + 4, b.begin() + n), b[2], b[3]);
}

/// CR LF text CR LF.
Attempt tryLine(std::span<const std::uint8_t> b) {
    if (b.size() < 2) {
        return incomplete();
    }
    if (b[1] != kLF) {
        return invalid();
    }
    // The limit is 259 bytes: two for the opening CR LF, 255 of text, two for the closing pair.
    // The last `i` tried is 257, which gives exactly 255 characters.
    const std::size_t limit = std::min(b.size(), 2 + kMaxLineText + 2);
    for (std::size_t i = 2; i + 1 < limit; ++i) {
        if (b[i] == kCR && b[i + 1] == kLF) {
            return complete(Form::Line, b, i + 2, std::string(b.begin() + 2, b.begin() + i));
        }
    }
    // Once 259 bytes are there without a closing pair, no further byte could bring one within the
    // limit.
    return b.size() >= 2 + kMaxLineText + 2 ? invalid() : incomplete();
}

/// ESC ESC seq "S" length(4 hex) text check(4 hex CRC-16 of seq .. text).
Attempt tryEscape(std::span<const std::uint8_t> b) {
    // The header ESC ESC seq "S" hhhh, checked as far as it has come.
    for (std::size_t i = 1; i < std::min<std::size_t>(b.size(), 8); ++i) {
        // Index 2 is the sequence byte and may have any value. Checking a partial header rejects
        // noise at its first wrong byte rather than after eight have come.
        const bool ok = i == 1 ? b[i] == kESC : i == 2 ? true : i == 3 ? b[i] == 'S' : isHex(b[i]);
        if (!ok) {
            return invalid();
        }
    }
    if (b.size() < 8) {
        return incomplete();
    }
    std::size_t length = 0;
    for (std::size_t i = 4; i < 8; ++i) {
        length = length * 16 + static_cast<std::size_t>(hexValue(b[i]));
    }
    // Four hex digits can announce up to 65535 characters; refusing here keeps the parser from
    // waiting for them.
    if (length > kMaxEscapeText) {
        return invalid();
    }
    const std::size_t size = 8 + length + 4;
    if (b.size() < size) {
        return incomplete();
    }
    // Each byte is widened to one 16-bit unit, the form passed to `crc16`. For "ping" the length
    // is 4, so the check covers indexes 2 to 11 and leaves out both ESC bytes.
    const std::u16string checked(b.begin() + 2, b.begin() + 8 + length);
    const std::uint16_t crc = crc16(checked);
    for (int k = 0; k < 4; ++k) {
        const std::uint8_t c = b[8 + length + k];
        // `isHex` has to come first because `hexValue` gives a number for other characters too.
        // Both letter cases are accepted.
        if (!isHex(c) || hexValue(c) != ((crc >> (12 - 4 * k)) & 0xF)) {
            return invalid();
        }
    }
    return complete(Form::Escape, b, size, std::string(b.begin() + 8, b.begin() + 8 + length),
                    b[2]);
}

// Needs at least one byte. The three forms start with different bytes, so the first one settles
// which recognizer applies.
Attempt tryRequest(std::span<const std::uint8_t> b) {
    switch (b[0]) {
    case kSOH:
        return tryFramed(b);
    case kCR:
        return tryLine(b);
    case kESC:
        return tryEscape(b);
    default:
        return invalid();
    }
}

Bytes lineContent(std::string_view content) {
    // The length line counts the content; one CR more goes out, because the client stores
    // payload byte 0 apart and the bytes after it in its buffer.
    Bytes payload = bytesOf(content);
    payload.push_back(kCR);
    return lineReply("OK", payload);
}

// Fields keep the order asked for, and an unknown one is answered with "?". With the default
// options " SN XX" gives "SN=DT123456;XX=?".
std::string infoText(std::string_view fields, const Options& o) {
    // "info A B C" asks for fields A, B and C; the answer is "A=v;B=v;C=v".
    std::string out;
    std::size_t pos = 0;
    while (pos < fields.size()) {
        // Without a further space `find` returns npos, which `min` turns into the end of the text;
        // `pos` then passes the end and the loop stops.
        const auto end = std::min(fields.find(' ', pos), fields.size());
        const std::string_view key = fields.substr(pos, end - pos);
        pos = end + 1;
        // The text after "info" begins with a space, so the first key is normally empty; doubled
        // spaces give empty keys as well.
        if (key.empty()) {
            continue;
        }
        std::string value = "?";
        if (key == "SN" || key == "FDIN") {
            value = o.number;
        } else if (key == "FMIN") {
            value = o.fin;
        } else if (key == "MOD") {
            value = "SIM1";
        } else if (key == "VER") {
            value = "1.00";
        } else if (key == "HW") {
            value = "R2";
        }
        if (!out.empty()) {
            out += ';';
        }
        out.append(key).append("=").append(value);
    }
    return out;
}

} // namespace

// Later options override earlier ones. "--help" does not end the parse, so a bad option after it
// still throws.
Options parseOptions(std::span<const std::string> args) {
    Options o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        if (arg == "--help") {
            o.help = true;
            continue;
        }
        std::optional<std::string_view> inlineValue;
        // Only the first "=" splits, so "--fault=ping=stop" gives the option "--fault" and the
        // value "ping=stop".
        if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
            inlineValue = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
        }
        // Call it once per option: without an inline value, each call moves `i` on and uses up an
        // argument. The next argument is taken even if it begins with "--". The view points into
        // `args`.
        const auto value = [&]() -> std::string_view {
            if (inlineValue) {
                return *inlineValue;
            }
            if (i + 1 >= args.size()) {
                throw UsageError(std::string(arg) + ": needs a value");
            }
            return args[++i];
        };
        if (arg == "--number") {
            o.number = exactly(arg, value(), 8);
        } else if (arg == "--fin") {
            o.fin = exactly(arg, value(), 8);
        } else if (arg == "--date") {
            o.date = exactly(arg, value(), 8);
        } else if (arg == "--turnover") {
            // Replaces all eight records, so positions not given become zeros rather than keeping
            // their defaults.
            o.turnover = parseTurnover(value());
        } else if (arg == "--last-doc") {
            o.lastDoc = value();
        } else if (arg == "--url") {
            o.url = value();
        } else if (arg == "--delay") {
            o.delay = parseMs(arg, value());
        } else if (arg == "--reboot-silence") {
            o.rebootSilence = parseMs(arg, value());
        } else if (arg == "--back-after") {
            o.backAfter = parseMs(arg, value());
        } else if (arg == "--fault") {
            std::string name;
            const Fault f = parseFault(value(), name);
            // A second fault on the same command replaces the first.
            o.faults[name] = f;
        } else if (arg == "--link" || arg == "--log") {
            const std::string_view v = value();
            // In `Options` an empty path stands for "none", so an empty value would silently
            // switch the feature off.
            if (v.empty()) {
                throw UsageError(std::string(arg) + ": needs a path");
            }
            (arg == "--link" ? o.link : o.log) = v;
        } else {
            throw UsageError("unknown option: " + std::string(args[i]));
        }
    }
    return o;
}

std::string_view usage() {
    return kUsage;
}

std::vector<Scanned> RequestParser::feed(std::span<const std::uint8_t> bytes) {
    held_.insert(held_.end(), bytes.begin(), bytes.end());
    return scan(false);
}

// Leaves nothing held. A whole request that lies inside the abandoned one is still found, since
// the scan goes on from its second byte.
std::vector<Scanned> RequestParser::flush() {
    return scan(true);
}

std::vector<Scanned> RequestParser::scan(bool final) {
    std::vector<Scanned> out;
    Bytes dropped;
    // Adjacent dropped bytes are gathered into one run; `exchange` empties the collector for the
    // next.
    const auto endDropped = [&] {
        if (!dropped.empty()) {
            out.emplace_back(Dropped{std::exchange(dropped, {})});
        }
    };
    std::size_t pos = 0;
    while (pos < held_.size()) {
        Attempt a = tryRequest(std::span(held_).subspan(pos));
        // Everything from `pos` stays held and is tried again from its first byte when more
        // arrives. With `final` set, the unfinished request falls through and loses one byte like
        // an invalid one.
        if (a.match == Match::Incomplete && !final) {
            break;
        }
        if (a.match == Match::Complete) {
            // The run dropped so far came before this request, so it must go out first.
            endDropped();
            // Must precede the move below, which takes the request's bytes away.
            pos += a.request.bytes.size();
            out.emplace_back(std::move(a.request));
            continue;
        }
        dropped.push_back(held_[pos++]);
    }
    endDropped();
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(pos));
    return out;
}

// For line requests every text but two counts as "access", even an empty one. Framed and escape
// requests can be unknown and give an empty name, which `answer` leaves without a reply.
std::string Simulator::commandName(const Request& r) {
    switch (r.form) {
    case Form::Framed:
        return r.cmd == 0x5A ? "readFU" : r.cmd == 0x3E ? "readDT" : r.cmd == 0x41 ? "readvt" : "";
    case Form::Line:
        return r.text == "fbdata" ? "fbdata" : r.text == "GET par 1nraurl" ? "nraurl" : "access";
    case Form::Escape:
        if (r.text == "ping") {
            return "ping";
        }
        if (r.text == "ping 111") {
            return "ping111";
        }
        if (r.text == "ping reboot") {
            return "pingreboot";
        }
        if (r.text == "reboot") {
            return "reboot";
        }
        return r.text.starts_with("info") ? "info" : "";
    }
    return "";
}

// The reply takes the request's own form, and framed and escape replies repeat its sequence byte.
// `name` must be the non-empty result of `commandName` for the same request, since the last branch
// of each form takes whatever is left.
Bytes Simulator::replyBytes(const Request& r, const std::string& name, bool wrongCmd) const {
    const Options& o = options_;
    if (r.form == Form::Framed) {
        std::string data;
        if (name == "readFU") {
            // 70 bytes; the number at 51..58 and the second identifier at 60..67.
            data = std::string(50, '0') + "," + o.number + "," + o.fin + ",0";
        } else if (name == "readDT") {
            data = o.date + " " + std::string(kTime);
        } else {
            // Every record is followed by a comma, the last one too: 8 times 13 makes 104 bytes.
            for (const auto& record : o.turnover) {
                data += record + ",";
            }
        }
        // Flipping the lowest bit always gives a different command byte, for example 0x5B for
        // 0x5A. It is chosen before framing, so it is passed to `framedReply` like a normal one.
        const std::uint8_t cmd = wrongCmd ? static_cast<std::uint8_t>(r.cmd ^ 0x01) : r.cmd;
        return framedReply(r.seq, cmd, bytesOf(data));
    }
    if (wrongCmd) {
        return kGarbage;
    }
    if (r.form == Form::Line) {
        if (name == "fbdata") {
            // Starts with CR LF: the client keeps the first payload byte apart.
            return lineContent("\r\nState: ready\r\nLast Sent doc: " + o.lastDoc +
                               "\r\nQueue: 0\r\n");
        }
        return lineContent(name == "nraurl" ? o.url : "OK");
    }
    std::string data;
    if (name == "ping") {
        data = "pong";
    } else if (name == "ping111") {
        data = "pong 111";
    } else if (name == "pingreboot") {
        data = "pong reboot";
    } else if (name == "reboot") {
        data = "rebooting";
    } else {
        // Only a text that starts with "info" gets here, so cutting four characters cannot throw.
        // A bare "info" gives empty data.
        data = infoText(std::string_view(r.text).substr(4), o);
    }
    return escapeReply(r.seq, bytesOf(data));
}

// No value means the request goes unanswered and unnamed. A Silent fault instead returns a reply
// with empty bytes, so the caller still learns the command.
std::optional<Reply> Simulator::answer(const Request& request, milliseconds now) {
    if (rebooting(now)) {
        return std::nullopt;
    }
    std::string name = commandName(request);
    if (name.empty()) {
        return std::nullopt;
    }
    const auto f = options_.faults.find(name);
    const std::optional<Fault> fault =
        f == options_.faults.end() ? std::nullopt : std::optional(f->second);
    const bool wrongCmd = fault && fault->kind == FaultKind::WrongCmd;
    Reply reply{name, replyBytes(request, name, wrongCmd), options_.delay};
    if (fault) {
        switch (fault->kind) {
        case FaultKind::Silent:
            reply.bytes.clear();
            break;
        case FaultKind::Late:
            // Replaces the normal delay rather than adding to it.
            reply.delay = fault->late;
            break;
        case FaultKind::Hangup:
            // A hangup also sends just half the reply, hence the fall through.
            reply.hangup = true;
            [[fallthrough]];
        case FaultKind::Stop:
            // Rounds down: a 9-byte reply is cut to 4 bytes.
            reply.bytes.resize(reply.bytes.size() / 2);
            break;
        case FaultKind::WrongCmd: // already in the bytes
            break;
        case FaultKind::Garbage:
            reply.bytes = kGarbage;
            break;
        }
    }
    // Has to follow the fault switch, because a Late fault changes the delay counted here. With
    // `now` at 1000, a delay of 5 and a silence of 4000, requests are ignored up to 5004 and
    // answered again from 5005. A faulty reply to "reboot", even a silent one, starts the silence
    // too.
    if (name == "reboot") {
        silentUntil_ = now + reply.delay + options_.rebootSilence;
    }
    return reply;
}

// Two digits per byte, high nibble first, with spaces only between bytes: 0x01 and 0x1B give "01
// 1B", and no bytes give an empty string.
std::string hex(std::span<const std::uint8_t> bytes) {
    constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::uint8_t b : bytes) {
        if (!out.empty()) {
            out += ' ';
        }
        out += digits[b >> 4];
        out += digits[b & 0xF];
    }
    return out;
}

} // namespace devsim
