// devsim over a real pseudo-terminal: requests built as the program builds them, replies
// read back raw and then handed to the program's own exchange code to see what it makes
// of them.
#include "core/exchanges.h"
#include "core/trace.h"
#include "devsim/replies.h"
#include "devsim/request_parser.h"
#include "support/devsim_process.h"
#include "support/fake_link.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <poll.h>
#include <sstream>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using devsim::Bytes;
using devsim::Form;
using fdtest::DevsimProcess;
using std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

// Each UTF-16 unit becomes one byte, its low eight bits: 0x0141 would become 0x41. The request
// builders return such text, while the pty takes bytes.
Bytes lowBytes(std::u16string_view text) {
    Bytes out;
    for (char16_t c : text) {
        out.push_back(static_cast<std::uint8_t>(c & 0xFF));
    }
    return out;
}

/// The request the program sends for command (a frame template for Form::Framed), with
/// its sequence counter at number.
Bytes request(Form form, std::u16string_view command, std::uint8_t number = 7) {
    // A line request is built without the counter, so number is ignored for it; framed and escape
    // requests carry it, and the device's reply echoes the byte it ends up in.
    switch (form) {
    case Form::Framed:
        return lowBytes(fd::makestring(command, number));
    case Form::Line:
        return lowBytes(fd::lineRequest(command));
    case Form::Escape:
        return lowBytes(fd::escapeFrame(command, number));
    }
    return {};
}

struct Received {
    Bytes bytes;
    std::optional<milliseconds> first; // when the first byte came, after the send
    std::optional<milliseconds> last;  // when the last one came
    std::size_t firstRead = 0;         // how many bytes the first read took
    bool hungUp = false;
};

/// The client end of the pty, opened raw as the program's link opens it.
class Port {
public:
    // O_NOCTTY keeps the pty from becoming the test's controlling terminal, and O_NONBLOCK keeps
    // read and write from waiting, as exchange() does its waiting in poll.
    explicit Port(const std::string& path)
        : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {
        termios t{};
        if (fd_ < 0 || ::tcgetattr(fd_, &t) != 0) {
            // An object whose constructor throws gets no destructor call, so a descriptor that
            // opened but is no terminal has to be closed here.
            if (fd_ >= 0) {
                ::close(fd_);
            }
            throw std::runtime_error("cannot open " + path);
        }
        ::cfmakeraw(&t);
        ::tcsetattr(fd_, TCSANOW, &t);
    }
    ~Port() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    /// Sends bytes, then collects what comes: waits up to firstWithin for the first byte,
    /// then until no byte came for `quiet`.
    Received exchange(const Bytes& bytes, milliseconds firstWithin = 1000ms,
                      milliseconds quiet = 50ms) {
        ::tcflush(fd_, TCIOFLUSH);
        const auto sent = SteadyClock::now();
        if (::write(fd_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
            throw std::runtime_error("write failed");
        }
        Received got;
        for (;;) {
            // Until the first byte the wait shrinks by the time since sending: 1000 ms with 300
            // gone leaves 700. After it, each read starts a fresh quiet period, so a reply sent in
            // pieces is collected whole as long as its gaps stay below quiet.
            const milliseconds wait =
                got.first ? quiet
                          : firstWithin -
                                std::chrono::duration_cast<milliseconds>(SteadyClock::now() - sent);
            pollfd pfd{fd_, POLLIN, 0};
            if (wait.count() <= 0 || ::poll(&pfd, 1, static_cast<int>(wait.count())) <= 0) {
                return got;
            }
            std::array<std::uint8_t, 256> chunk{};
            const ssize_t n = ::read(fd_, chunk.data(), chunk.size());
            // poll reports a hangup as ready although just POLLIN is asked for, so a closed pty
            // shows up here, as a read of nothing or an error.
            if (n <= 0) { // the pty was closed under us
                got.hungUp = true;
                return got;
            }
            got.last = std::chrono::duration_cast<milliseconds>(SteadyClock::now() - sent);
            if (!got.first) {
                got.first = got.last;
                got.firstRead = static_cast<std::size_t>(n);
            }
            got.bytes.insert(got.bytes.end(), chunk.begin(), chunk.begin() + n);
        }
    }

private:
    int fd_;
};

/// What the program's exchange makes of a reply.
struct Decoded {
    bool ok = false;
    unsigned result = 0;
    fd::ExchangeState state;

    std::string buffer(std::size_t from, std::size_t count) const {
        return std::string(state.buffer.begin() + from, state.buffer.begin() + from + count);
    }
    /// Line payload bytes 0 .. n-1 (what the address check compares): the lead slot, then
    /// the buffer.
    std::string payload() const {
        // result counts the lead byte too: for "OK" it is 2, the 'O' in lead and one byte, 'K',
        // from buffer. The early answer for 0 keeps result - 1 from wrapping round to a huge
        // count.
        return result == 0 ? "" : static_cast<char>(state.lead) + buffer(0, result - 1);
    }
};

// Plays the reply to the program's exchange function through a fake link on a virtual clock. The
// bytes are all handed over at 0 ms, so a reply that came slowly from the pty decodes like a
// prompt one; timing is judged from Received, not here.
Decoded decode(Form form, std::u16string_view command, const Bytes& reply) {
    fdtest::VirtualClock clock;
    fdtest::FakeLink* fake = nullptr;
    fd::SerialLink link{fdtest::makeFake(clock, fake)};
    fake->responder = fdtest::inOrder({fdtest::at(0ms, reply)});
    link.Open();
    Decoded d;
    fd::Device dev{link, clock, d.state};
    switch (form) {
    case Form::Framed:
        // Failure has its own value in each form: 0 here, kLineFailed and kEscapeFailed below.
        d.result = fd::SendCMD(dev, command, d.state.buffer);
        d.ok = d.result != 0;
        break;
    case Form::Line:
        d.result = fd::Send0D(dev, command, d.state.buffer);
        d.ok = d.result != fd::kLineFailed;
        break;
    case Form::Escape:
        d.result = fd::SendCmd1b(dev, command, d.state.buffer);
        d.ok = d.result != fd::kEscapeFailed;
        break;
    }
    return d;
}

// ---- Replies to every command ---------------------------------------------------------

const std::string kUrl = "http://10.0.0.9:8080/fdmon3/FDMonitorPort";

struct CommandCase {
    const char* name;
    Form form;
    std::u16string_view command;
    std::string (*value)(const Decoded&); // what the program takes from the reply
    std::string expected;
};

// GoogleTest finds PrintTo by argument-dependent lookup and uses it in its messages in place of a
// dump of the struct's bytes.
void PrintTo(const CommandCase& c, std::ostream* os) {
    *os << c.name;
}

std::string identity(const Decoded& d) {
    // Two fields of eight characters, at 51 to 58 and 60 to 67; the byte between them, at 59, is
    // left out.
    return d.buffer(51, 8) + "/" + d.buffer(60, 8);
}
std::string date(const Decoded& d) {
    return d.buffer(0, 17);
}
std::string turnover(const Decoded& d) {
    // Eight records of twelve digits and a comma, 104 characters together.
    return d.buffer(0, 8 * 13);
}
std::string payload(const Decoded& d) {
    return d.payload();
}
std::string escapeData(const Decoded& d) {
    return d.buffer(0, d.result);
}
/// The last sent document as the monitoring check finds it in the dump.
std::string lastDoc(const Decoded& d) {
    // The marker is 14 characters long, and one more is skipped before the number begins. The size
    // check keeps substr from throwing on a dump that ends at the marker. With no '\r' after the
    // number, find gives npos and the count is so large that substr takes the rest.
    const std::string dump = d.buffer(0, d.result);
    const auto marker = dump.find("Last Sent doc:");
    if (marker == std::string::npos || marker + 15 > dump.size()) {
        return "<no marker>";
    }
    return dump.substr(marker + 15, dump.find('\r', marker + 15) - (marker + 15));
}

// One device process serves all the cases of the suite. Its options set values that come back in
// the expected replies, and they mix both spellings, "--fin=11223344" and "--number" with a
// separate value, so both are covered.
class DevsimCommands : public ::testing::TestWithParam<CommandCase> {
protected:
    static void SetUpTestSuite() {
        sim_ = std::make_unique<DevsimProcess>(
            std::vector<std::string>{"--number", "XY987654", "--fin=11223344", "--date", "29-02-28",
                                     "--turnover", "000000123405,000000000095,999999999999",
                                     "--last-doc", "98765", "--url", kUrl, "--delay=1"});
    }
    static void TearDownTestSuite() { sim_.reset(); }
    static std::unique_ptr<DevsimProcess> sim_;
};
std::unique_ptr<DevsimProcess> DevsimCommands::sim_;

TEST_P(DevsimCommands, AnswersWhatTheProgramReads) {
    const CommandCase& c = GetParam();
    Port port(sim_->port());
    const Bytes req = request(c.form, c.command);
    const Received got = port.exchange(req);
    ASSERT_FALSE(got.bytes.empty());
    if (c.form != Form::Line) { // the reply echoes the request's sequence byte
        ASSERT_GT(got.bytes.size(), 2u);
        EXPECT_EQ(got.bytes[2], req[2]);
    }
    const Decoded d = decode(c.form, c.command, got.bytes);
    // A failed decode stops the test here, before c.value takes result for a length.
    ASSERT_TRUE(d.ok) << devsim::hex(got.bytes);
    EXPECT_EQ(c.value(d), c.expected);
}

// The device is given three turnover records and the program reads eight, so five zero ones make
// up the rest.
const std::string kZeroRecords = [] {
    std::string s;
    for (int i = 0; i < 5; ++i) {
        s += "000000000000,";
    }
    return s;
}();

INSTANTIATE_TEST_SUITE_P(
    All, DevsimCommands,
    ::testing::Values(
        CommandCase{"readFU", Form::Framed, fd::readFU, identity, "XY987654/11223344"},
        CommandCase{"readDT", Form::Framed, fd::readDT, date, "29-02-28 10:20:30"},
        CommandCase{"readvt", Form::Framed, fd::readvt, turnover,
                    "000000123405,000000000095,999999999999," + kZeroRecords},
        CommandCase{"access", Form::Line, u"qwertyu1", payload, "OK"},
        CommandCase{"fbdata", Form::Line, u"fbdata", lastDoc, "98765"},
        CommandCase{"nraurl", Form::Line, u"GET par 1nraurl", payload, kUrl},
        CommandCase{"ping", Form::Escape, u"ping", escapeData, "pong"},
        CommandCase{"ping111", Form::Escape, u"ping 111", escapeData, "pong 111"},
        CommandCase{"pingreboot", Form::Escape, u"ping reboot", escapeData, "pong reboot"},
        CommandCase{"info1", Form::Escape, u"info MOD VER FDIN FMIN", escapeData,
                    "MOD=SIM1;VER=1.00;FDIN=XY987654;FMIN=11223344"},
        CommandCase{"info2", Form::Escape, u"info SN VER HW", escapeData,
                    "SN=XY987654;VER=1.00;HW=R2"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Faults -----------------------------------------------------------------------------

enum class Expect { Nothing, Late, FirstHalf, OtherCmd, Garbage, Dribbled, Trickled };

// fault is the NAME=KIND text for --fault, form and command make the request it spoils, and expect
// says how the reply then differs from the normal one.
struct FaultCase {
    const char* fault;
    Form form;
    std::u16string_view command;
    Expect expect;
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.fault;
}

// These two must agree with the numbers in the fault strings below, late:150, dribble:20 and
// trickle:20, as the time checks compute their bounds from them.
constexpr milliseconds kLate{150};
constexpr milliseconds kDribble{20};

class DevsimFaults : public ::testing::TestWithParam<FaultCase> {
protected:
    /// A device without faults, for the reply each fault spoils.
    static void SetUpTestSuite() {
        normal_ = std::make_unique<DevsimProcess>(std::vector<std::string>{});
    }
    static void TearDownTestSuite() { normal_.reset(); }
    static std::unique_ptr<DevsimProcess> normal_;
};
std::unique_ptr<DevsimProcess> DevsimFaults::normal_;

TEST_P(DevsimFaults, SpoilsOnlyThatCommand) {
    const FaultCase& c = GetParam();
    // Both devices get the same request bytes, counter included, so their replies can be compared
    // byte for byte.
    const Bytes req = request(c.form, c.command);
    const Bytes normal = Port(normal_->port()).exchange(req).bytes;
    ASSERT_FALSE(normal.empty());

    DevsimProcess sim({"--fault", c.fault});
    Port port(sim.port());
    // Silence has to be waited out to the limit, so that case gives up after 200 ms; the others
    // return soon after their last byte.
    const Received got = port.exchange(req, c.expect == Expect::Nothing ? 200ms : 1000ms);
    const Decoded d = decode(c.form, c.command, got.bytes);
    // Replies that were merely delayed still decode, because decode() gets their bytes at once; a
    // missing, cut or altered reply must be refused.
    EXPECT_EQ(d.ok, c.expect == Expect::Late || c.expect == Expect::Dribbled ||
                        c.expect == Expect::Trickled)
        << devsim::hex(got.bytes);
    switch (c.expect) {
    case Expect::Nothing:
        EXPECT_TRUE(got.bytes.empty()) << devsim::hex(got.bytes);
        break;
    case Expect::Late:
        EXPECT_EQ(got.bytes, normal);
        ASSERT_TRUE(got.first);
        // Timers round to the millisecond on both sides.
        EXPECT_GE(*got.first, kLate - 2ms);
        break;
    case Expect::FirstHalf:
        EXPECT_EQ(got.bytes, Bytes(normal.begin(), normal.begin() + normal.size() / 2));
        break;
    case Expect::OtherCmd:
        ASSERT_EQ(got.bytes.size(), normal.size());
        // Index 3 is the byte after the echoed counter. That the program refuses such a reply was
        // checked above.
        EXPECT_NE(got.bytes[3], normal[3]);
        break;
    case Expect::Garbage:
        EXPECT_FALSE(got.bytes.empty());
        break;
    case Expect::Dribbled:
        EXPECT_EQ(got.bytes, normal);
        // Ten bytes have nine gaps of at least 18 ms, 2 ms being allowed for rounding, so 162 ms
        // together. The 20 ms gaps also stay below the 50 ms of quiet at which exchange() would
        // stop collecting.
        ASSERT_TRUE(got.first && got.last);
        // A byte at a time: the last one (size - 1) gaps after the first.
        EXPECT_GE(*got.last - *got.first,
                  (static_cast<long>(normal.size()) - 1) * (kDribble - 2ms));
        break;
    case Expect::Trickled: {
        EXPECT_EQ(got.bytes, normal);
        ASSERT_TRUE(got.first && got.last);
        // The first half together, then the rest a byte at a time.
        const std::size_t half = normal.size() / 2;
        // A read may also take a trickled byte that is already there, so this is a lower bound.
        // The rest has one gap per byte: a reply of 9 has 5 left after the first 4, thus at least
        // 90 ms.
        EXPECT_GE(got.firstRead, half);
        EXPECT_GE(*got.last - *got.first,
                  static_cast<long>(normal.size() - half) * (kDribble - 2ms));
        break;
    }
    }

    // Another command of the same device is answered as usual.
    const bool otherIsPing = c.form != Form::Escape;
    // The second command has another form than the spoiled one, so it cannot be the faulty command
    // itself: ping after a framed or line fault, readDT after an escape one. It uses the same
    // port, so a device left stuck by the fault would fail here.
    const Form otherForm = otherIsPing ? Form::Escape : Form::Framed;
    const std::u16string_view other = otherIsPing ? u"ping" : fd::readDT;
    EXPECT_TRUE(decode(otherForm, other, port.exchange(request(otherForm, other)).bytes).ok);
}

// The kinds are tried on all three forms, except dribble and trickle, which have no escape case.
// wrongcmd expects a reply of the normal length for a framed command, but for line and escape
// commands just some bytes that do not decode.
INSTANTIATE_TEST_SUITE_P(
    All, DevsimFaults,
    ::testing::Values(
        FaultCase{"readFU=silent", Form::Framed, fd::readFU, Expect::Nothing},
        FaultCase{"fbdata=silent", Form::Line, u"fbdata", Expect::Nothing},
        FaultCase{"ping=silent", Form::Escape, u"ping", Expect::Nothing},
        FaultCase{"readDT=late:150", Form::Framed, fd::readDT, Expect::Late},
        FaultCase{"nraurl=late:150", Form::Line, u"GET par 1nraurl", Expect::Late},
        FaultCase{"ping111=late:150", Form::Escape, u"ping 111", Expect::Late},
        FaultCase{"readvt=stop", Form::Framed, fd::readvt, Expect::FirstHalf},
        FaultCase{"access=stop", Form::Line, u"qwertyu1", Expect::FirstHalf},
        FaultCase{"info=stop", Form::Escape, u"info SN VER HW", Expect::FirstHalf},
        FaultCase{"readFU=wrongcmd", Form::Framed, fd::readFU, Expect::OtherCmd},
        FaultCase{"fbdata=wrongcmd", Form::Line, u"fbdata", Expect::Garbage},
        FaultCase{"pingreboot=wrongcmd", Form::Escape, u"ping reboot", Expect::Garbage},
        FaultCase{"readDT=garbage", Form::Framed, fd::readDT, Expect::Garbage},
        FaultCase{"nraurl=garbage", Form::Line, u"GET par 1nraurl", Expect::Garbage},
        FaultCase{"ping=garbage", Form::Escape, u"ping", Expect::Garbage},
        FaultCase{"readDT=dribble:20", Form::Framed, fd::readDT, Expect::Dribbled},
        FaultCase{"nraurl=dribble:20", Form::Line, u"GET par 1nraurl", Expect::Dribbled},
        FaultCase{"readFU=trickle:20", Form::Framed, fd::readFU, Expect::Trickled},
        FaultCase{"fbdata=trickle:20", Form::Line, u"fbdata", Expect::Trickled}),
    [](const auto& info) {
        // GoogleTest accepts letters, digits and underscores in a test name, so "readDT=late:150"
        // becomes "readDT_late_150". isalnum needs the cast, being undefined for negative char
        // values.
        std::string name = info.param.fault;
        for (char& ch : name) {
            ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        }
        return name;
    });

// ---- Noise before a request -------------------------------------------------------------

struct NoiseCase {
    const char* name;
    Bytes noise;
    // Zero puts noise and request into a single write, so the device has to find where the request
    // begins.
    milliseconds pause; // between the noise and the request
};

void PrintTo(const NoiseCase& c, std::ostream* os) {
    *os << c.name;
}

// Works on a copy, so kReadDT and kPing stay whole for the other cases; at() throws if pos is past
// the end.
Bytes withByte(Bytes b, std::size_t pos, std::uint8_t value) {
    b.at(pos) = value;
    return b;
}

class DevsimNoise : public ::testing::TestWithParam<NoiseCase> {
protected:
    static void SetUpTestSuite() {
        sim_ = std::make_unique<DevsimProcess>(std::vector<std::string>{});
    }
    static void TearDownTestSuite() { sim_.reset(); }
    static std::unique_ptr<DevsimProcess> sim_;
};
std::unique_ptr<DevsimProcess> DevsimNoise::sim_;

TEST_P(DevsimNoise, IsDroppedAndTheRequestAfterItAnswered) {
    const NoiseCase& c = GetParam();
    Port port(sim_->port());
    const Bytes req = request(Form::Framed, fd::readDT);
    // The reply to the bare request is the standard for the one after the noise. Comparing them
    // whole relies on the same counter, 7, and on the device giving the same date both times.
    const Bytes normal = port.exchange(req).bytes;
    ASSERT_TRUE(decode(Form::Framed, fd::readDT, normal).ok);

    Bytes both = c.noise;
    // With a pause the noise goes alone, and exchange() uses the pause as its limit for a first
    // byte, which must not come. both is then emptied, so that the noise is not sent twice.
    if (c.pause > 0ms) {
        EXPECT_TRUE(port.exchange(c.noise, c.pause).bytes.empty());
        both.clear();
    }
    both.insert(both.end(), req.begin(), req.end());
    EXPECT_EQ(port.exchange(both).bytes, normal);
}

// The counter is 3 here and 7 in the test's own request, so an answer to a damaged frame would
// show by its echoed byte instead of passing for the right reply.
const Bytes kReadDT = request(Form::Framed, fd::readDT, 3);
const Bytes kPing = request(Form::Escape, u"ping", 3);

// withByte spoils a single byte of a request that is otherwise answered, so its refusal can be put
// down to that byte. The two unknown commands go through request(), so they are framed like the
// known ones and differ in the command.
INSTANTIATE_TEST_SUITE_P(
    All, DevsimNoise,
    ::testing::Values(
        NoiseCase{"StrayBytes", {0x00, 'x', 0xFF, 0x05, 0x03, 0x0D, 'a', 0x1B, 'b'}, 0ms},
        NoiseCase{"FrameWithWrongChecksum", withByte(kReadDT, 6, '9'), 0ms},
        NoiseCase{"FrameWithoutEtx", withByte(kReadDT, kReadDT.size() - 1, 0x04), 0ms},
        NoiseCase{"FrameTooShort", {0x01, 0x22, 0x21, 0x3E, 0x03}, 0ms},
        NoiseCase{"UnknownFrameCommand",
                  request(Form::Framed, u"\x01\x24\x01\x30\x05\x01\x01\x01\x01\x03"), 0ms},
        NoiseCase{"EscapeWithWrongCheck", withByte(kPing, kPing.size() - 1, 'X'), 0ms},
        NoiseCase{"UnknownEscapeCommand", request(Form::Escape, u"hello"), 0ms},
        // Unfinished requests are given up after a pause, not joined to the next one.
        NoiseCase{"UnfinishedLine", {0x0D, 0x0A, 'a', 'b', 'c'}, 200ms},
        NoiseCase{"UnfinishedFrame", {0x01, 0x25, 0x21, 0x5A}, 200ms},
        NoiseCase{"UnfinishedEscape", {0x1B, 0x1B, '0', 'S', '0', '0'}, 200ms}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Reboot, log, link, hangup ------------------------------------------------------------

struct LogLine {
    long long ms;
    Bytes bytes;
};

// A log line is a decimal number of milliseconds, then the bytes in hex. A file that cannot be
// opened gives an empty list, so callers check the count.
std::vector<LogLine> readLog(const std::filesystem::path& file) {
    std::vector<LogLine> lines;
    std::ifstream in(file);
    for (std::string text; std::getline(in, text);) {
        std::istringstream fields(text);
        LogLine line{};
        fields >> line.ms;
        for (std::string byte; fields >> byte;) {
            // stoi throws on "**", so this reader does not suit a log with masked bytes; the tests
            // that use it send commands that are logged in clear.
            line.bytes.push_back(static_cast<std::uint8_t>(std::stoi(byte, nullptr, 16)));
        }
        lines.push_back(line);
    }
    return lines;
}

class DevsimFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the name it chose over the X's, so tmpl has to be a writable array, not a
        // pointer to a literal.
        char tmpl[] = "/tmp/devsim-test-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path dir_;
};

TEST_F(DevsimFiles, LogHoldsEachRequestWithItsTimeAndNoNoise) {
    const auto log = dir_ / "requests.log";
    // Taken before the device starts, as elapsed is after it stops, so a time counted during its
    // life cannot exceed the difference.
    const auto started = SteadyClock::now();
    DevsimProcess sim({"--log", log.string()});
    Port port(sim.port());
    const std::vector<Bytes> requests = {request(Form::Framed, fd::readFU),
                                         request(Form::Line, u"fbdata"),
                                         request(Form::Escape, u"ping")};
    port.exchange(requests[0]);
    // These five bytes make no request, so four exchanges must leave three log lines.
    port.exchange({'n', 'o', 'i', 's', 'e'}, 100ms);
    port.exchange(requests[1]);
    port.exchange(requests[2]);
    EXPECT_EQ(sim.stop(), 0);
    const auto elapsed =
        std::chrono::duration_cast<milliseconds>(SteadyClock::now() - started).count();

    const auto lines = readLog(log);
    ASSERT_EQ(lines.size(), requests.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].bytes, requests[i]) << "line " << i;
        EXPECT_LE(lines[i].ms, elapsed);
        if (i > 0) {
            EXPECT_GT(lines[i].ms, lines[i - 1].ms); // each exchange waits at least 50 ms
        }
    }
}

/// Sends what this process writes to its standard error (and so what a child started
/// meanwhile writes there) to a file, while it lives.
class StderrToFile {
public:
    explicit StderrToFile(const std::filesystem::path& file) : saved_(::dup(STDERR_FILENO)) {
        // O_CLOEXEC stays with this descriptor: the copy that dup2 makes at standard error does
        // not carry it, so a child inherits the file there.
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~StderrToFile() {
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }
    StderrToFile(const StderrToFile&) = delete;
    StderrToFile& operator=(const StderrToFile&) = delete;

private:
    int saved_;
};

std::string contents(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(DevsimFiles, NotesAndTheLogShowNoUnnamedLineCommandAndTheLogIsTheOwnersAlone) {
    // A trace to replay with one date reply in it.
    const auto trace = dir_ / "shop.trace";
    {
        std::string text;
        fd::TraceWriter writer([&](std::string_view t) { text += t; }, [] { return 0ms; }, "test",
                               fd::SecretText());
        writer.opened("ttyS0");
        writer.begin("SendCMD", "readDT");
        writer.sent(request(Form::Framed, fd::readDT));
        writer.received(Bytes{'D'});
        writer.end(1);
        // The unnamed stream is flushed and closed at the end of this statement, before the device
        // opens the file.
        std::ofstream(trace) << text;
    }
    const auto log = dir_ / "requests.log";
    const auto notes = dir_ / "notes.txt";
    // Between the line ends stand nine characters, which is why nine masks are expected below in
    // the notes and in the log.
    const Bytes code = request(Form::Line, u"secret-77");
    {
        // Must come before the device, because a child takes over standard error as it is when
        // started. Destruction runs in reverse, so the device is gone before standard error is put
        // back and the notes are read.
        StderrToFile toNotes(notes);
        DevsimProcess sim({"--replay", trace.string(), "--log", log.string()});
        Port port(sim.port());
        EXPECT_TRUE(port.exchange(code, 200ms).bytes.empty()) << "nothing recorded for it";
        EXPECT_TRUE(port.exchange(request(Form::Line, u"fbdata"), 200ms).bytes.empty());
        // Cut short, the line is dropped as noise once no more bytes come.
        EXPECT_TRUE(port.exchange(Bytes(code.begin(), code.end() - 2), 300ms).bytes.empty());
        EXPECT_EQ(sim.stop(), 0);
    }
    const std::string noted = contents(notes);
    EXPECT_NE(noted.find("no recorded reply: 0D *********\n"), std::string::npos) << noted;
    EXPECT_NE(noted.find("no recorded reply: 0D fbdata\n"), std::string::npos) << noted;
    EXPECT_NE(noted.find("dropped 0D 0A ** ** ** ** ** ** ** ** **\n"), std::string::npos) << noted;
    const std::string logged = contents(log);
    // find(' ') + 1 is where the bytes begin after the time on the first line, so the masked
    // request has to be the first one logged. If neither text is there, npos meets npos + 1, which
    // is 0, and the check still fails.
    EXPECT_EQ(logged.find("0D 0A ** ** ** ** ** ** ** ** ** 0D 0A\n"), logged.find(' ') + 1)
        << logged;
    EXPECT_NE(logged.find(devsim::hex(request(Form::Line, u"fbdata"))), std::string::npos)
        << logged;
    for (const std::string& text : {noted, logged}) {
        EXPECT_EQ(text.find("secret"), std::string::npos) << text;
        EXPECT_EQ(text.find("73 65 63"), std::string::npos) << "the code in hex: " << text;
    }
    // Exactly mode 0600: a read bit for the group or others would fail this too.
    EXPECT_EQ(std::filesystem::status(log).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(DevsimFiles, RebootReplyThenSilenceThenAnswersAgain) {
    const auto log = dir_ / "requests.log";
    DevsimProcess sim({"--reboot-silence", "600", "--log", log.string()});
    Port port(sim.port());
    const Received reboot = port.exchange(request(Form::Escape, u"reboot"));
    // Taken once exchange() has returned, about 50 ms of quiet after the reply, so 650 ms from
    // here lies beyond the 600 ms of silence.
    const auto rebooted = SteadyClock::now();
    const Decoded d = decode(Form::Escape, u"reboot", reboot.bytes);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.buffer(0, d.result), "rebooting");

    // These three waits add up to 250 ms, so they end well within the silence.
    EXPECT_TRUE(port.exchange(request(Form::Escape, u"ping"), 100ms).bytes.empty());
    EXPECT_TRUE(port.exchange(request(Form::Framed, fd::readDT), 100ms).bytes.empty());
    EXPECT_TRUE(port.exchange(request(Form::Line, u"fbdata"), 50ms).bytes.empty());

    std::this_thread::sleep_until(rebooted + 650ms);
    const Received ping = port.exchange(request(Form::Escape, u"ping"));
    EXPECT_TRUE(decode(Form::Escape, u"ping", ping.bytes).ok);

    sim.stop();
    // The five are the reboot, the three sent during the silence and the last ping.
    EXPECT_EQ(readLog(log).size(), 5u); // the unanswered requests are logged too
}

TEST_F(DevsimFiles, LinkReplacesAnOldSymlinkAndGoesAtStop) {
    const auto link = dir_ / "ttyFD";
    // The old link points nowhere, and starting has to replace it rather than fail because the
    // name is taken.
    std::filesystem::create_symlink("/nonexistent", link);
    DevsimProcess sim({"--link", link.string()});
    EXPECT_EQ(sim.port(), link.string());
    EXPECT_TRUE(std::filesystem::read_symlink(link).string().starts_with("/dev/pts/"));
    Port port(sim.port());
    EXPECT_TRUE(
        decode(Form::Escape, u"ping", port.exchange(request(Form::Escape, u"ping")).bytes).ok);
    EXPECT_EQ(sim.stop(), 0);
    // is_symlink looks at the link itself; exists would follow it and also answer no for a link
    // left dangling.
    EXPECT_FALSE(std::filesystem::is_symlink(link));
}

TEST_F(DevsimFiles, HangupClosesMidReplyAndComesBackOnTheLink) {
    const auto link = dir_ / "ttyFD";
    DevsimProcess sim({"--link", link.string(), "--fault", "readFU=hangup", "--back-after", "100"});
    {
        Port port(sim.port());
        // The quiet time of 500 ms leaves room to notice the hangup after the last byte; with the
        // default 50 ms exchange() could return first, with hungUp still false.
        const Received got = port.exchange(request(Form::Framed, fd::readFU), 1000ms, 500ms);
        EXPECT_TRUE(got.hungUp);
        EXPECT_FALSE(got.bytes.empty());
        EXPECT_FALSE(decode(Form::Framed, fd::readFU, got.bytes).ok);
    }
    // The link is back shortly, on a new pty that answers.
    const auto deadline = SteadyClock::now() + 2s;
    std::unique_ptr<Port> port;
    while (!port && SteadyClock::now() < deadline) {
        // The constructor throws while the link is missing or cannot be opened, which leaves port
        // empty; another try follows after 10 ms until the 2 s are over.
        try {
            port = std::make_unique<Port>(link.string());
        } catch (const std::runtime_error&) {
            std::this_thread::sleep_for(10ms);
        }
    }
    ASSERT_TRUE(port);
    EXPECT_TRUE(
        decode(Form::Framed, fd::readDT, port->exchange(request(Form::Framed, fd::readDT)).bytes)
            .ok);
}

// ---- Command line -------------------------------------------------------------------------

/// Runs devsim to its end; its exit code and everything it printed.
std::pair<int, std::string> runToEnd(const std::vector<std::string>& args) {
    // Single quotes carry spaces and an empty argument, such as the one for --link, through the
    // shell; an argument must not contain a single quote itself.
    std::string command = fdtest::devsimBinary();
    for (const auto& a : args) {
        command += " '" + a + "'";
    }
    command += " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    std::array<char, 256> chunk{};
    for (std::size_t n; (n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0;) {
        out.append(chunk.data(), n);
    }
    // pclose returns a wait status, not an exit code. An end by signal gives -1, which matches no
    // code the tests expect.
    const int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(DevsimCommandLine, HelpPrintsUsageAndVersionOneLine) {
    const auto [code, out] = runToEnd({"--help"});
    EXPECT_EQ(code, 0);
    // rfind from position 0 can match just at the start, so 0 means that the output begins with
    // this text.
    EXPECT_EQ(out.rfind("Usage: devsim [OPTION]...\n", 0), 0u) << out;
    EXPECT_NE(out.find("--fault NAME=KIND"), std::string::npos);

    const auto [versionCode, version] = runToEnd({"--version"});
    EXPECT_EQ(versionCode, 0);
    EXPECT_EQ(version.rfind("devsim (fdlink) ", 0), 0u) << version;
    EXPECT_EQ(std::count(version.begin(), version.end(), '\n'), 1) << version;
}

TEST(DevsimCommandLine, BadOptionsExitWith2AndPointToHelp) {
    const std::vector<std::vector<std::string>> bad = {
        {"--bogus"},
        {"--delay"},
        {"--delay", "abc"},
        {"--delay=-5"},
        {"--number", "SHORT"},
        {"--fin", "123456789"},
        {"--date", "1-1-24"},
        {"--turnover", "000000000001,12"},
        {"--turnover", "000000000001,000000000001,000000000001,000000000001,000000000001,"
                       "000000000001,000000000001,000000000001,000000000001"},
        {"--sales", "1.50"},
        {"--sales", "12345678901"},
        {"--sales", ""},
        {"--silent=yes"},
        {"--fault", "readFU"},
        {"--fault", "nothing=silent"},
        {"--fault", "readFU=sometimes"},
        {"--fault", "readFU=late:x"},
        {"--link", ""},
    };
    for (const auto& args : bad) {
        const auto [code, out] = runToEnd(args);
        EXPECT_EQ(code, 2) << args[0] << " " << (args.size() > 1 ? args[1] : "");
        // "devsim: REASON; see devsim --help", one line, not the whole usage.
        EXPECT_EQ(out.rfind("devsim: ", 0), 0u) << out;
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
        EXPECT_TRUE(out.ends_with("; see devsim --help\n")) << out;
    }
}

} // namespace
