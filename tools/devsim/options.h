#pragma once

#include "cli/usage.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

/// The simulated device's settings and the command line that sets them.
namespace devsim {

using std::chrono::milliseconds;

enum class FaultKind {
    Silent,   ///< no reply
    Late,     ///< the reply after Fault::late instead of the normal delay
    Stop,     ///< only the first half of the reply
    WrongCmd, ///< framed: the reply carries another CMD; line and escape: as Garbage
    Garbage,  ///< bytes that form no reply
    Hangup,   ///< the first half of the reply, then the pty is closed
    Dribble,  ///< the reply one byte at a time, Fault::late apart
    Trickle,  ///< the first half of the reply at once, the rest as Dribble
};

struct Fault {
    FaultKind kind = FaultKind::Silent;
    milliseconds late{0}; ///< Late: the delay; Dribble, Trickle: the pause between bytes
};

struct Options {
    std::string number = "DT123456"; ///< device number, 8 characters
    std::string fin = "02123456";    ///< second identifier, 8 characters
    std::string date = "15-03-24";   ///< DD-MM-YY, 8 characters (not checked to be a date)
    /// Eight turnover records of 12 characters: 10 whole-part digits, 2 hundredths.
    std::array<std::string, 8> turnover = {"000000123405", "000000000095", "000000000000",
                                           "000000000000", "000000000000", "000000000000",
                                           "000000000000", "000000000000"};
    std::string lastDoc = "1234";
    /// Hundredths added to the first turnover record after each turnover reply: sales
    /// between two queries, while the last sent document stays. 0: none.
    std::uint64_t sales = 0;
    /// Answers no request at all, as a device that is off or not on the line.
    bool silent = false;
    std::string url = "http://127.0.0.1:8080/fdmon3/FDMonitorPort";
    milliseconds delay{5};
    milliseconds rebootSilence{4000};
    std::optional<milliseconds> backAfter;
    /// By command name (see commandNames()).
    std::map<std::string, Fault, std::less<>> faults;
    std::string link;       ///< symlink to the slave; empty: none
    std::string log;        ///< request log file; empty: none
    std::string replay;     ///< exchange trace whose replies to give; empty: the model answers
    std::string replayPort; ///< only the trace's runs on this port; empty: every run
    bool help = false;
    bool version = false;
};

/// A bad command line, or a trace that cannot be replayed; what() says what is wrong.
using UsageError = fd::cli::UsageError;

/// Parses the arguments after the program name; -h/--help or --version set help or
/// version. name is the program's, for its help. Throws UsageError.
Options parseOptions(std::span<const std::string> args, const std::string& name);

/// The --help text; "{prog}" stands for the program's name.
std::string_view usage();

} // namespace devsim
