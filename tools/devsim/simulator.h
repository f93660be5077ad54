#pragma once

#include "devsim/replies.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

/// The device simulator's logic: its options, the recognition of requests in the byte
/// stream and the replies to them. No system calls: main.cpp drives it over a pty.
namespace devsim {

using std::chrono::milliseconds;

// ---- Options ----------------------------------------------------------------------------

enum class FaultKind {
    Silent,   ///< no reply
    Late,     ///< the reply after Fault::late instead of the normal delay
    Stop,     ///< only the first half of the reply
    WrongCmd, ///< framed: the reply carries another CMD; line and escape: as Garbage
    Garbage,  ///< bytes that form no reply
    Hangup,   ///< the first half of the reply, then the pty is closed
};

struct Fault {
    FaultKind kind = FaultKind::Silent;
    milliseconds late{0};
};

/// Names of the commands a fault can be set on.
inline constexpr std::array<std::string_view, 11> kCommandNames = {
    "readFU", "readDT",  "readvt",     "access", "fbdata", "nraurl",
    "ping",   "ping111", "pingreboot", "reboot", "info"};

struct Options {
    std::string number = "DT123456"; ///< device number, 8 characters
    std::string fin = "02123456";    ///< second identifier, 8 characters
    std::string date = "15-03-24";   ///< DD-MM-YY, 8 characters (not checked to be a date)
    /// Eight turnover records of 12 characters: 10 whole-part digits, 2 hundredths.
    std::array<std::string, 8> turnover = {"000000123405", "000000000095", "000000000000",
                                           "000000000000", "000000000000", "000000000000",
                                           "000000000000", "000000000000"};
    std::string lastDoc = "1234";
    std::string url = "http://127.0.0.1:8080/fdmon3/FDMonitorPort";
    milliseconds delay{5};
    milliseconds rebootSilence{4000};
    std::optional<milliseconds> backAfter;
    std::map<std::string, Fault, std::less<>> faults;
    std::string link; ///< symlink to the slave; empty: none
    std::string log;  ///< request log file; empty: none
    bool help = false;
};

/// A bad command line; what() says what is wrong.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Parses the arguments after the program name. Throws UsageError.
Options parseOptions(std::span<const std::string> args);

/// The --help text.
std::string_view usage();

// ---- Requests ---------------------------------------------------------------------------

enum class Form { Framed, Line, Escape };

struct Request {
    Form form = Form::Framed;
    Bytes bytes;          ///< the whole request as received
    std::uint8_t seq = 0; ///< framed SEQ byte or escape sequence byte
    std::uint8_t cmd = 0; ///< framed CMD byte
    std::string text;     ///< framed DATA, line command or escape command text
};

/// Bytes that form no request.
struct Dropped {
    Bytes bytes;
};

using Scanned = std::variant<Request, Dropped>;

/// Finds requests in the byte stream from the client. A byte that cannot start a request
/// is dropped; so is the first byte of a broken request (bad length, checksum or end
/// byte), and the scan resumes right after it.
class RequestParser {
public:
    /// Adds bytes; returns the requests and dropped runs now complete, in stream order.
    std::vector<Scanned> feed(std::span<const std::uint8_t> bytes);
    /// Gives up on a request that stopped coming: the bytes held are scanned as if no
    /// more were to follow.
    std::vector<Scanned> flush();
    /// True while bytes of an unfinished request are held.
    bool pending() const { return !held_.empty(); }

private:
    std::vector<Scanned> scan(bool final);
    Bytes held_;
};

// ---- Replies ----------------------------------------------------------------------------

struct Reply {
    std::string command; ///< the fault name of the command
    Bytes bytes;         ///< what to send; empty: nothing
    milliseconds delay{0};
    bool hangup = false; ///< close the pty once the bytes are out
};

class Simulator {
public:
    explicit Simulator(Options options) : options_(std::move(options)) {}

    /// The reply to a request received at `now`, or nothing for an unknown command and
    /// while the device is rebooting. A "reboot" request starts the silence at the time
    /// its reply goes out.
    std::optional<Reply> answer(const Request& request, milliseconds now);
    bool rebooting(milliseconds now) const { return now < silentUntil_; }

    /// The command's fault name, or empty for a command the device does not know.
    static std::string commandName(const Request& request);

private:
    Bytes replyBytes(const Request& request, const std::string& name, bool wrongCmd) const;

    Options options_;
    milliseconds silentUntil_{0};
};

/// What a garbage fault sends: none of SOH, CR or ESC starts it.
inline const Bytes kGarbage = {0x15, 'g', 'a', 'r', 'b', 'a', 'g', 'e', 0xFF, 0x00};

/// "XX XX ..." upper-case hex, for logs.
std::string hex(std::span<const std::uint8_t> bytes);

} // namespace devsim
