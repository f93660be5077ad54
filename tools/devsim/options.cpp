/*
 * Turns the simulator's command line into an Options value. A constant table pairs each option
 * with a function that stores its value, checking it first where a format is required.
 * parseOptions registers the table with the command-line parser, lets it read all the arguments,
 * and only then applies what was given, in table order. Text that fails a check is reported by
 * throwing UsageError. A request for help or version ends early, with no other option applied.
 */
#include "devsim/options.h"

#include "cli/parser.h"
#include "devsim/device.h"

#include <algorithm>
#include <charconv>

namespace devsim {
namespace {

// The defaults quoted here are a second copy of the initial values in Options, and the KIND list
// repeats kFaultKinds. Nothing ties them together, so a change to one has to be made in the other
// too.
constexpr std::string_view kUsage =
    R"(Usage: {prog} [OPTION]...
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
  --sales HUNDREDTHS     after each turnover reply, add HUNDREDTHS to the first record:
                         the turnover grows from query to query while --last-doc stays
                         (documents not sent); up to 10 digits, the record stops at its
                         largest value
  --silent               answer no request at all (a device that is off or unplugged)
  --url TEXT             monitoring-server address (default
                         http://127.0.0.1:8080/fdmon3/FDMonitorPort)
  --delay MS             delay of every reply (default 5)
  --reboot-silence MS    after "reboot", answer nothing for MS (default 4000)
  --fault NAME=KIND      misbehave on one command; repeatable
                         NAME: readFU readDT readvt access fbdata nraurl
                               ping ping111 pingreboot reboot info
                         KIND: silent | late:MS | stop | wrongcmd | garbage | hangup
                               | dribble:MS (the reply a byte at a time, MS apart)
                               | trickle:MS (its first half at once, then dribble:MS)
  --back-after MS        after a hangup, open a new pty after MS (and re-point --link)
  --link PATH            also create the symlink PATH to the slave and print PATH
  --log FILE             write one line per request: "MS HEX..." (ms since start), the
                         text of a line command other than fbdata and GET par 1nraurl
                         (the access code) as "**"; a new FILE is its owner's alone
  --replay FILE          answer each request with the reply recorded for the same
                         command in the exchange trace FILE (app --trace), in the order
                         recorded, run after run; a request with none left gets no
                         answer and a note
  --replay-port PORT     replay only the runs of the trace on PORT
  -h, --help             show this text and exit
  --version              show the version and exit

Options take their value as the next argument or after "="; each but --fault at most
once. Bad options exit with 2.
)";

milliseconds parseMs(std::string_view option, std::string_view text) {
    long long v = 0;
    const auto* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, v);
    // The whole text must be a number: "5ms" stops at the "m", so p differs from end, and an empty
    // text sets ec. The range is 0 to 86,400,000 ms, which is 24 hours.
    if (ec != std::errc{} || p != end || v < 0 || v > 86'400'000) {
        throw UsageError(std::string(option) +
                         ": not a number of milliseconds: " + std::string(text));
    }
    return milliseconds(v);
}

// Returns the text unchanged if it has the required length. The length is counted in bytes, so a
// letter that takes two bytes in UTF-8 counts twice.
std::string exactly(std::string_view option, std::string_view text, std::size_t size) {
    if (text.size() != size) {
        throw UsageError(std::string(option) + ": needs " + std::to_string(size) +
                         " characters: " + std::string(text));
    }
    return std::string(text);
}

// An empty value is refused because an empty string in Options means the setting is absent:
// "--log=" would otherwise quietly write no log. --replay-port uses this check as well, since an
// empty port there selects every run.
std::string path(std::string_view option, std::string_view text) {
    if (text.empty()) {
        throw UsageError(std::string(option) + ": needs a path");
    }
    return std::string(text);
}

struct FaultKindName {
    std::string_view name;
    FaultKind kind;
    bool takesMs; ///< written NAME:MS
};

// The size must equal the number of entries. A spare element would have an empty name and no
// milliseconds, and "ping=" would then match it instead of being refused.
constexpr std::array<FaultKindName, 8> kFaultKinds = {{
    {"silent", FaultKind::Silent, false},
    {"late", FaultKind::Late, true},
    {"stop", FaultKind::Stop, false},
    {"wrongcmd", FaultKind::WrongCmd, false},
    {"garbage", FaultKind::Garbage, false},
    {"hangup", FaultKind::Hangup, false},
    {"dribble", FaultKind::Dribble, true},
    {"trickle", FaultKind::Trickle, true},
}};

/// NAME=KIND: the fault's command and what goes wrong with it.
void addFault(Options& o, std::string_view text) {
    const auto eq = text.find('=');
    const std::string name(text.substr(0, eq));
    const auto names = commandNames();
    // The missing "=" has to be caught before eq is used below: npos + 1 wraps to 0, and the whole
    // text would be taken for the KIND.
    if (eq == std::string_view::npos ||
        std::find(names.begin(), names.end(), name) == names.end()) {
        throw UsageError("--fault: expected NAME=KIND with a known NAME: " + std::string(text));
    }
    const std::string_view kind = text.substr(eq + 1);
    const auto colon = kind.find(':');
    // The name and the presence of a colon must both match. "late:200" splits at index 4 and finds
    // "late", which takes milliseconds; "late" alone and "stop:5" match no entry and are refused.
    const auto entry = std::find_if(kFaultKinds.begin(), kFaultKinds.end(), [&](const auto& k) {
        return k.name == kind.substr(0, colon) && k.takesMs == (colon != std::string_view::npos);
    });
    if (entry == kFaultKinds.end()) {
        throw UsageError("--fault: unknown KIND: " + std::string(kind));
    }
    Fault fault{entry->kind};
    if (entry->takesMs) {
        // "dribble:50" stores 50 ms here. A colon with nothing after it reaches parseMs as an
        // empty text and is refused there.
        fault.late = parseMs("--fault", kind.substr(colon + 1));
    }
    // Assignment replaces an earlier fault on the same command, so of "ping=stop" followed by
    // "ping=silent" the second stays.
    o.faults[name] = fault;
}

// The result replaces the default turnover as a whole. With one record given, the second becomes
// 000000000000 and does not keep its default of 000000000095.
std::array<std::string, 8> parseTurnover(std::string_view text) {
    std::array<std::string, 8> records;
    records.fill("000000000000");
    std::size_t i = 0;
    for (std::size_t start = 0;; ++i) {
        const auto comma = text.find(',', start);
        // Tested before the write, since a ninth record would land past the end of the array.
        // Exactly eight records leave the loop through the break while i is 7.
        if (i == records.size()) {
            throw UsageError("--turnover: more than 8 records");
        }
        // For the last record comma is npos, and substr cuts the oversized count to the rest of
        // the text. A trailing comma or an empty list yields an empty record, which exactly()
        // refuses.
        records[i] = exactly("--turnover", text.substr(start, comma - start), 12);
        if (comma == std::string_view::npos) {
            break;
        }
        start = comma + 1;
    }
    return records;
}

/// One command-line option: its name, its value's name in messages (empty: it takes none),
/// and what its value sets.
struct OptionSpec {
    std::string_view name;
    std::string_view value;
    // A plain function pointer, so the table's lambdas can capture nothing; all they need comes in
    // as arguments.
    void (*apply)(Options& o, std::string_view option, std::string_view value);
    bool repeats = false;
};

std::uint64_t parseSales(std::string_view option, std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The limit is on characters, so leading zeros count towards the 10. The largest value,
    // 9,999,999,999, fits easily in 64 bits, and a minus sign is refused because the target type
    // is unsigned.
    if (text.empty() || text.size() > 10 || error != std::errc() ||
        end != text.data() + text.size()) {
        throw UsageError(std::string(option) +
                         ": expected hundredths, 1 to 10 digits: " + std::string(text));
    }
    return value;
}

constexpr std::string_view kMs = "number of milliseconds";

// An entry's index also selects its slot in the arrays of parseOptions. Each entry sets a
// different member of Options, so the order of the entries does not affect the result. The size
// must match the entry count, or a spare element would have a null apply.
constexpr std::array<OptionSpec, 16> kOptions = {{
    {"--number", "TEXT",
     [](Options& o, std::string_view opt, std::string_view v) { o.number = exactly(opt, v, 8); }},
    {"--fin", "TEXT",
     [](Options& o, std::string_view opt, std::string_view v) { o.fin = exactly(opt, v, 8); }},
    {"--date", "TEXT",
     [](Options& o, std::string_view opt, std::string_view v) { o.date = exactly(opt, v, 8); }},
    {"--turnover", "list of records",
     [](Options& o, std::string_view, std::string_view v) { o.turnover = parseTurnover(v); }},
    {"--last-doc", "TEXT", [](Options& o, std::string_view, std::string_view v) { o.lastDoc = v; }},
    {"--sales", "HUNDREDTHS",
     [](Options& o, std::string_view opt, std::string_view v) { o.sales = parseSales(opt, v); }},
    {"--silent", "", [](Options& o, std::string_view, std::string_view) { o.silent = true; }},
    {"--url", "TEXT", [](Options& o, std::string_view, std::string_view v) { o.url = v; }},
    {"--delay", kMs,
     [](Options& o, std::string_view opt, std::string_view v) { o.delay = parseMs(opt, v); }},
    {"--reboot-silence", kMs,
     [](Options& o, std::string_view opt, std::string_view v) {
         o.rebootSilence = parseMs(opt, v);
     }},
    {"--back-after", kMs,
     [](Options& o, std::string_view opt, std::string_view v) { o.backAfter = parseMs(opt, v); }},
    {"--fault", "NAME=KIND",
     [](Options& o, std::string_view, std::string_view v) { addFault(o, v); }, true},
    {"--link", "PATH",
     [](Options& o, std::string_view opt, std::string_view v) { o.link = path(opt, v); }},
    {"--log", "FILE",
     [](Options& o, std::string_view opt, std::string_view v) { o.log = path(opt, v); }},
    {"--replay", "FILE",
     [](Options& o, std::string_view opt, std::string_view v) { o.replay = path(opt, v); }},
    {"--replay-port", "PORT",
     [](Options& o, std::string_view opt, std::string_view v) { o.replayPort = path(opt, v); }},
}};

} // namespace

Options parseOptions(std::span<const std::string> args, const std::string& name) {
    fd::cli::CommandLine line(name, kUsage);
    // What each option was given, in the order given; applied once all are read.
    std::array<std::vector<std::string>, kOptions.size()> given;
    std::array<std::optional<std::string>, kOptions.size()> once;
    // The braces set every flag to false; without them, flags absent from the command line would
    // be read uninitialized below.
    std::array<bool, kOptions.size()> flags{};
    for (std::size_t i = 0; i < kOptions.size(); ++i) {
        const std::string option(kOptions[i].name);
        const std::string value(kOptions[i].value);
        // An empty value name marks an option without a value. Each option is bound to just one of
        // the three arrays, and the loop after parsing brings them together in given.
        if (value.empty()) {
            line.flag(line.root(), option, flags[i]);
        } else if (kOptions[i].repeats) {
            line.values(line.root(), option, given[i], value);
        } else {
            line.value(line.root(), option, once[i], value, true);
        }
    }
    Options o;
    // An answer means help or version was asked for. Returning here leaves the other members at
    // their defaults, and the values given beside it are never checked by the apply functions.
    if (const auto answer = line.parse({args.begin(), args.end()})) {
        o.help = answer->kind == fd::cli::CommandLine::Answer::Kind::Help;
        o.version = !o.help;
        return o;
    }
    for (std::size_t i = 0; i < kOptions.size(); ++i) {
        if (once[i]) {
            given[i].push_back(*once[i]);
        } else if (flags[i]) {
            // The empty string only makes the loop below call apply once for a flag, which ignores
            // it. An option that was not given has an empty list, so its default in Options
            // stands.
            given[i].emplace_back();
        }
        for (const std::string& value : given[i]) {
            kOptions[i].apply(o, kOptions[i].name, value);
        }
    }
    return o;
}

std::string_view usage() {
    return kUsage;
}

} // namespace devsim
