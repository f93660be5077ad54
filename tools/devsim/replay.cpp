/*
 * Turns a recorded exchange trace into queues of replies and hands them out one request at a time.
 * The constructor cuts the stream into lines and passes them to a Reader, which finds each line's
 * run by its header or run id and collects an exchange from its name line to its result line.
 * Ended exchanges are filed under keyOf() of their request, then queued run by run in header
 * order. answer() takes from the front of those queues, so a reply is given once. A malformed line
 * throws UsageError out of the constructor.
 */
#include "devsim/replay.h"

#include "core/protocol.h"
#include "core/trace.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace devsim {

namespace {

/// The hex column of a byte line: sixteen "HH " slots, then two spaces before the
/// printable characters.
constexpr std::size_t kSlots = fd::kTraceBytesPerLine;
// Counted after the four-character direction prefix: sixteen slots fill offsets 0 to 47, the two
// spaces 48 and 49, so the characters start at 50.
constexpr std::size_t kPrintableAt = kSlots * 3 + 2;
/// Milliseconds of a stamp: twelve digits are over thirty years of an open port.
constexpr std::size_t kMaxStampDigits = 12;

// The words that may open an exchange's name line; entry() compares the text before the first
// space with them.
constexpr std::array<std::string_view, 3> kKinds = {"SendCMD", "Send0D", "SendCmd1b"};

// Never returns, so the code after a failed check may rely on the condition holding.
[[noreturn]] void fail(std::size_t line, const std::string& why) {
    throw UsageError("line " + std::to_string(line) + ": " + why);
}

/// A digit of a byte in the hex column: upper case, as the traces are written.
std::optional<int> hexDigit(char c) {
    return fd::hexDigitValue(static_cast<std::uint8_t>(c), fd::HexLetters::UpperOnly);
}

/// "[ 12 ms] " at the start of text: the milliseconds, and text after it.
std::pair<milliseconds, std::string_view> splitStamp(std::size_t n, std::string_view text) {
    // The scan steps over a presumed '[' that is checked only afterwards. Empty text has to be
    // ruled out first there, because substr(1) on it would throw std::out_of_range.
    std::size_t i = 1;
    while (i < text.size() && text[i] == ' ') {
        ++i;
    }
    const std::size_t digits = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        ++i;
    }
    if (text.empty() || text[0] != '[' || i == digits || !text.substr(i).starts_with(" ms] ")) {
        fail(n, "no time stamp \"[ MS ms] \"");
    }
    // The digit limit also keeps the number within a long long, which is why the outcome of
    // from_chars needs no check.
    if (i - digits > kMaxStampDigits) {
        fail(n, "a time stamp past " + std::to_string(kMaxStampDigits) + " digits");
    }
    long long ms = 0;
    std::from_chars(text.data() + digits, text.data() + i, ms);
    // Skips the five characters " ms] ". The body keeps its own indent, by which entry() tells
    // byte and result lines from name lines.
    return {milliseconds(ms), text.substr(i + 5)};
}

/// One byte line: its bytes, or none when masked.
struct ByteLine {
    char direction;
    std::optional<Bytes> bytes;
};

// Expects entry() to have matched the prefix "  > " or "  < ", so that text[2] is the direction
// and the row starts at 4.
ByteLine byteLine(std::size_t n, std::string_view text) {
    const char direction = text[2];
    const std::string_view row = text.substr(4);
    Bytes bytes;
    std::size_t masked = 0;
    std::size_t count = 0;
    // Stops at the first blank slot, after sixteen slots, or where fewer than two characters are
    // left. What remains is judged by the gap and printable checks below.
    for (; count < kSlots && count * 3 + 1 < row.size() && row[count * 3] != ' '; ++count) {
        const std::string_view slot = row.substr(count * 3, 2);
        // The third character of a slot must be blank, but may be absent where the row ends.
        if (count * 3 + 2 < row.size() && row[count * 3 + 2] != ' ') {
            fail(n, "bytes not apart: \"" + std::string(row.substr(count * 3, 3)) + "\"");
        }
        if (slot == "**") {
            ++masked;
            continue;
        }
        if (slot[1] == ' ') {
            fail(n, "an odd number of hex digits: \"" + std::string(slot) + "\"");
        }
        const auto hi = hexDigit(slot[0]);
        const auto lo = hexDigit(slot[1]);
        if (!hi || !lo) {
            const bool lower = std::string_view("abcdef").find_first_of(slot) != std::string::npos;
            fail(n,
                 (lower ? "lower-case hex: \"" : "not a hex byte: \"") + std::string(slot) + "\"");
        }
        bytes.push_back(static_cast<std::uint8_t>(*hi * 16 + *lo));
    }
    if (count == 0) {
        fail(n, "a byte line without bytes");
    }
    // Masking covers a whole line or none of it, so the single optional in ByteLine is enough to
    // express it.
    if (masked != 0 && masked != count) {
        fail(n, "masked and plain bytes in one line");
    }
    // The rest of the hex column is blank: a byte there is one past the line's sixteen.
    const std::string_view gap =
        count * 3 < row.size() ? row.substr(count * 3, kPrintableAt - count * 3) : "";
    // With three bytes the gap runs from offset 9 up to 50; with sixteen it is just the two
    // separating spaces, so anything there is a seventeenth byte.
    if (gap.find_first_not_of(' ') != std::string_view::npos) {
        fail(n, count == kSlots ? "more than " + std::to_string(kSlots) + " bytes in a line"
                                : "a broken byte column");
    }
    // The printable characters, of which a mail program may have cut trailing spaces.
    const std::string_view shown = row.size() > kPrintableAt ? row.substr(kPrintableAt) : "";
    // Fewer characters than bytes are accepted if each missing one would be a space: bytes 41 20
    // agree with "A" alone. In a masked row the byte vector is empty, so '*' has to be chosen
    // before bytes[i] is read.
    bool agrees = shown.size() <= count;
    for (std::size_t i = 0; agrees && i < count; ++i) {
        const char want = masked                                ? '*'
                          : bytes[i] >= 0x20 && bytes[i] < 0x7F ? static_cast<char>(bytes[i])
                                                                : '.';
        agrees = i < shown.size() ? shown[i] == want : want == ' ';
    }
    if (!agrees) {
        fail(n, "the printable characters do not match the bytes");
    }
    return {direction, masked ? std::nullopt : std::optional<Bytes>(std::move(bytes))};
}

/// An exchange being read: from its name line to its result line.
struct Exchange {
    std::size_t line = 0; // of its name
    Bytes request;
    Bytes reply;
    // Stamp of the first request bytes; later lines of the same direction leave it alone.
    std::optional<milliseconds> sentAt;
    std::optional<milliseconds> repliedAt;
    std::size_t replyLine = 0; // of its first reply bytes
    // Set by a single masked line, and enough for record() to leave out the whole exchange.
    bool masked = false;
};

/// One run: the exchanges of one opening of a port, by the key of their requests.
struct Run {
    std::string port;
    // At most one exchange is open in a run, though several runs may each have one open at the
    // same time.
    std::optional<Exchange> open;
    // Key, then reply bytes and delay, in the order of the result lines.
    std::vector<std::pair<std::string, std::pair<Bytes, milliseconds>>> recorded;
};

/// The key of a request: its form and command, the same however its sequence was.
std::string keyOf(const Request& request) {
    // The prefix keeps the forms apart: a line command and an escape command with the same text
    // get separate queues.
    switch (request.form) {
    case Form::Framed:
        return "CMD " + fd::hexByte(request.cmd);
    case Form::Line:
        return "0D " + request.text;
    case Form::Escape:
        return "1b " + request.text;
    }
    return "?";
}

/// Reads the trace line by line into its runs.
class Reader {
public:
    // Starts a run. Format 1 headers carry no run id and share one slot; versioned ones are filed
    // by id. Lines go to the latest run of their slot until another header takes it over.
    void header(std::size_t n, std::string_view text) {
        constexpr std::string_view formatOne = "== fdlink trace: ";
        constexpr std::string_view versioned = "== fdlink trace ";
        std::string_view rest;
        std::optional<std::string> id;
        if (text.starts_with(formatOne)) {
            rest = text.substr(formatOne.size());
        } else if (!text.starts_with(versioned)) {
            fail(n, "a broken header");
        } else {
            rest = text.substr(versioned.size());
            std::size_t i = 0;
            while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') {
                ++i;
            }
            const std::string version(rest.substr(0, i));
            // At most four digits reach std::stoi, so it cannot overflow; a longer number is
            // reported as a broken header instead.
            if (i > 0 && i <= 4 && version != std::to_string(fd::kTraceFormat) &&
                std::stoi(version) > fd::kTraceFormat) {
                fail(n, "a trace of format " + version + ", newer than this simulator reads (" +
                            std::to_string(fd::kTraceFormat) + ")");
            }
            const auto colon = rest.find(": ");
            // The id starts after ", run ", at i + 6. In "2, run a1: ..." i is 1 and the colon is
            // at 9, which gives an id of 9 - 1 - 6 = 2 characters; a colon at i + 6 or before
            // would leave it empty.
            if (version != std::to_string(fd::kTraceFormat) ||
                !rest.substr(i).starts_with(", run ") || colon == std::string_view::npos ||
                colon <= i + 6) {
                fail(n, "a broken header");
            }
            id = std::string(rest.substr(i + 6, colon - i - 6));
            // line() takes the id up to the first space, so an id with a space in it could never
            // be matched.
            if (id->find(' ') != std::string::npos) {
                fail(n, "a run id with a space");
            }
            rest = rest.substr(colon + 2);
        }
        // PROGRAM, port PORT, TIME: the port up to the last comma.
        const auto at = rest.find(", port ");
        const auto end = rest.rfind(", ");
        // Without a time after the port, the last comma is the one of ", port " itself, and end
        // equals at.
        if (at == std::string_view::npos || end <= at) {
            fail(n, "a header without its port");
        }
        // Runs are referred to by index, since a growing vector may move its elements.
        const std::size_t index = runs_.size();
        Run& replaced = runs_.emplace_back();
        replaced.port = std::string(rest.substr(at + 7, end - at - 7));
        std::optional<std::size_t>& slot = id ? byId_[*id] : formatOne_;
        // The run losing its slot must have no open exchange, as no later line could reach it. It
        // stays in runs_ with what it recorded.
        if (slot) {
            unfinished(*slot);
        }
        slot = index;
    }

    // Needs non-empty text, which the constructor ensures by skipping blank lines. A line starting
    // with '[' belongs to the latest format 1 run, others name their run first.
    void line(std::size_t n, std::string_view text) {
        std::optional<std::size_t> run = formatOne_;
        if (text[0] != '[') {
            const auto space = text.find(' ');
            const std::string id(text.substr(0, space));
            if (space == std::string_view::npos || !text.substr(space + 1).starts_with("[")) {
                fail(n, "not a line of an exchange trace");
            }
            const auto found = byId_.find(id);
            if (found == byId_.end()) {
                fail(n, "a line of run " + id + ", which no header started");
            }
            run = found->second;
            text = text.substr(space + 1);
        } else if (!run) {
            fail(n, "a line before the header of its run");
        }
        const auto [at, body] = splitStamp(n, text);
        entry(n, runs_[*run], at, body);
    }

    /// Fails on an exchange that never got its result line.
    void finish() {
        for (std::size_t i = 0; i < runs_.size(); ++i) {
            unfinished(i);
        }
    }

    std::vector<Run>& runs() { return runs_; }

private:
    void unfinished(std::size_t run) {
        if (runs_[run].open) {
            fail(runs_[run].open->line, "the exchange has no result line");
        }
    }

    // Moves a run through its states: a name line opens an exchange, byte lines fill it, and a
    // result line closes and records it.
    void entry(std::size_t n, Run& run, milliseconds at, std::string_view body) {
        if (body.starts_with("  > ") || body.starts_with("  < ")) {
            if (!run.open) {
                fail(n, "bytes outside an exchange");
            }
            bytes(n, *run.open, at, byteLine(n, body));
        } else if (body.starts_with("  = ") || body.starts_with("  ! ")) {
            if (!run.open) {
                fail(n, "a result outside an exchange");
            }
            long long result = 0;
            const std::string_view value = body.substr(4);
            const auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), result);
            // The number is checked for form only and then discarded. Comparing p with the end
            // rejects "12x"; the text after '!' is free.
            if (body[2] == '=' &&
                (value.empty() || ec != std::errc{} || p != value.data() + value.size())) {
                fail(n, "a result that is no number");
            }
            // Empties run.open, so that the next name line finds no exchange in progress.
            record(run, *std::exchange(run.open, std::nullopt));
        } else if (!body.empty() && body[0] != ' ') {
            const auto space = body.find(' ');
            if (space == std::string_view::npos || space + 1 == body.size() ||
                std::find(kKinds.begin(), kKinds.end(), body.substr(0, space)) == kKinds.end()) {
                fail(n, "not an exchange: \"" + std::string(body.substr(0, 40)) + "\"");
            }
            if (run.open) {
                fail(run.open->line, "the exchange has no result line");
            }
            run.open.emplace().line = n;
        } else {
            fail(n, "not a line of an exchange trace");
        }
    }

    static void bytes(std::size_t n, Exchange& e, milliseconds at, ByteLine line) {
        if (!line.bytes) {
            e.masked = true;
            return;
        }
        const bool out = line.direction == '>';
        auto& into = out ? e.request : e.reply;
        auto& stamp = out ? e.sentAt : e.repliedAt;
        // Only the first line of each direction sets a stamp, so the delay runs from the first
        // request bytes to the first reply bytes however many lines follow.
        if (!stamp) {
            stamp = at;
            if (!out) {
                e.replyLine = n;
            }
        }
        into.insert(into.end(), line.bytes->begin(), line.bytes->end());
        // Tested once both stamps exist, whichever came first. A request at 120 ms and a reply at
        // 165 ms give 45 ms; a reply at 119 or at 10121 ms fails.
        if (e.sentAt && e.repliedAt) {
            if (*e.repliedAt < *e.sentAt) {
                fail(e.replyLine, "the reply is stamped before its request");
            }
            if (*e.repliedAt - *e.sentAt > Replay::kMaxDelay) {
                fail(e.replyLine, "a reply " + std::to_string((*e.repliedAt - *e.sentAt).count()) +
                                      " ms after its request, past the " +
                                      std::to_string(Replay::kMaxDelay.count()) +
                                      " ms a reply may take");
            }
        }
    }

    /// Keeps an ended exchange that can be replayed: one that is not masked and whose
    /// request is one the device recognises.
    static void record(Run& run, const Exchange& e) {
        // An exchange with a request but no reply is kept, with empty bytes and no delay, so that
        // it holds its place among the replies to that command.
        if (e.masked || e.request.empty()) {
            return;
        }
        // A new parser for each exchange, so no bytes left from another one can join this request.
        // The first request found gives the key; if there is none, the exchange is left out.
        RequestParser parser;
        for (const auto& scanned : parser.feed(e.request)) {
            if (const auto* request = std::get_if<Request>(&scanned)) {
                milliseconds delay{0};
                if (e.sentAt && e.repliedAt) {
                    delay = *e.repliedAt - *e.sentAt;
                }
                run.recorded.push_back({keyOf(*request), {e.reply, delay}});
                return;
            }
        }
    }

    // In header order, which becomes the replay order. Nothing is removed, so the indices held
    // below stay valid.
    std::vector<Run> runs_;
    std::map<std::string, std::optional<std::size_t>> byId_;
    std::optional<std::size_t> formatOne_; // the latest run of format 1
};

} // namespace

// For notes only. Replies are looked up by keyOf(), which keeps the text, because masked commands
// of equal length would share a key.
std::string Replay::label(const Request& request) {
    if (isUnnamedLine(request)) {
        return "0D " + std::string(request.text.size(), '*');
    }
    return keyOf(request);
}

Replay::Replay(std::istream& trace, const std::string& port) {
    Reader reader;
    // Room for the longest line, a '\r' and the terminating null that getline() writes.
    std::vector<char> buffer(kMaxLine + 2);
    std::size_t total = 0;
    for (std::size_t n = 1;; ++n) {
        trace.getline(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto got = static_cast<std::size_t>(trace.gcount());
        // Nothing extracted and a failed stream mean the end of input. A blank line differs, since
        // its newline counts as one character.
        if (got == 0 && !trace) {
            break;
        }
        // Failure short of the end of input means the buffer filled up before a newline came.
        if (trace.fail() && !trace.eof()) {
            fail(n, "a line longer than " + std::to_string(kMaxLine) + " characters");
        }
        total += got;
        if (total > kMaxBytes) {
            throw UsageError("the trace is larger than " + std::to_string(kMaxBytes >> 20) +
                             " MiB");
        }
        // gcount() includes the newline, except on a last line without one: "ab\n" counts 3 and
        // "ab" at the end counts 2, and both give "ab".
        std::string_view text(buffer.data(), got - (trace.eof() ? 0 : 1));
        if (text.ends_with('\r')) {
            text.remove_suffix(1);
        }
        if (text.empty()) {
            continue;
        }
        // The prefix stops before the colon or version, so that a damaged header still gets a
        // message from header().
        if (text.starts_with("== fdlink trace")) {
            reader.header(n, text);
        } else {
            reader.line(n, text);
        }
        if (trace.eof()) {
            break;
        }
    }
    reader.finish();

    bool portFound = false;
    for (Run& run : reader.runs()) {
        if (!port.empty() && run.port != port) {
            continue;
        }
        // Noted apart from the replies, to tell a port missing from the trace from one whose runs
        // hold nothing to replay.
        portFound = true;
        for (auto& [key, recorded] : run.recorded) {
            replies_[key].push_back({std::move(recorded.first), recorded.second});
        }
    }
    if (!port.empty() && !portFound) {
        throw UsageError("the trace has no run on the port " + port);
    }
    if (left() == 0) {
        throw UsageError("the trace holds no exchange to replay");
    }
}

std::optional<Reply> Replay::answer(const Request& request) {
    const auto it = replies_.find(keyOf(request));
    // A used-up queue stays in the map, so an empty one has to be treated like a missing key.
    if (it == replies_.end() || it->second.empty()) {
        return std::nullopt;
    }
    Recorded next = std::move(it->second.front());
    it->second.pop_front();
    Reply reply;
    // The masked name, not the key, goes into the reply.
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
