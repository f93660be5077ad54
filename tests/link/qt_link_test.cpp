// The exchanges over the real QSerialPort link, against the simulator on a pseudo-terminal.
#include "devsim_process.h"
#include "exchanges.h"
#include "link_error.h"
#include "qt_clock.h"
#include "qt_serial_link.h"

#include <QCoreApplication>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

// Starts a simulator and opens a link to its port, so a test can run exchanges through dev at
// once. Member order matters: dev is built from link, clock and state and must follow them, and as
// members are destroyed in reverse, the link goes before the simulator it is connected to.
struct LinkAgainstSim {
    fdtest::DevsimProcess sim;
    fd::QtSerialLink link;
    fd::QtClock clock;
    fd::ExchangeState state;
    fd::Device dev{link, clock, state};

    explicit LinkAgainstSim(std::vector<std::string> args) : sim(std::move(args)) {
        link.SetPort(sim.port());
        link.Open();
    }
};

// Copies the bytes from up to, but not including, from + n: text(b, 51, 8) takes bytes 51 to 58.
// There is no bounds check, so callers test the reply length first.
std::string text(const fd::tbuff& b, std::size_t from, std::size_t n) {
    return std::string(b.begin() + from, b.begin() + from + n);
}

TEST(QtLink, EachExchangeGetsItsNormalReply) {
    LinkAgainstSim t({"--number", "DT000042", "--fin", "02999999", "--last-doc", "777"});
    const std::uint8_t n = fd::SendCMD(t.dev, fd::readFU, t.state.buffer);
    // An unanswered request returns 0, so this stops the test before the buffer is compared; the
    // last field read below ends at byte 67, inside the 79 asked for.
    ASSERT_GE(n, 11 + 68);
    EXPECT_EQ(text(t.state.buffer, 51, 8), "DT000042");
    EXPECT_EQ(text(t.state.buffer, 60, 8), "02999999");

    const std::uint16_t len = fd::Send0D(t.dev, u"fbdata", t.state.buffer);
    ASSERT_NE(len, fd::kLineFailed);
    EXPECT_NE(text(t.state.buffer, 0, len).find("Last Sent doc: 777\r"), std::string::npos);

    const std::uint16_t pong = fd::SendCmd1b(t.dev, u"ping", t.state.buffer);
    ASSERT_NE(pong, fd::kEscapeFailed);
    EXPECT_GT(pong, 0);
    // Three exchanges have run but the count is 2: the Send0D one is expected not to add to it.
    EXPECT_EQ(t.state.Number, 2) << "one framed request, one escape reply";
}

struct WindowCase {
    const char* fault;
    bool answered;
};

class QtLinkFirstByte : public ::testing::TestWithParam<WindowCase> {};

TEST_P(QtLinkFirstByte, ReplyCountsOnlyInsideItsWindow) {
    const WindowCase& c = GetParam();
    LinkAgainstSim t({"--fault", c.fault});
    // The fault's prefix picks the exchange to run, and each has its own failure value: 0 from
    // SendCMD, kLineFailed from Send0D.
    const bool framed = std::string(c.fault).starts_with("readFU");
    const bool answered = framed ? fd::SendCMD(t.dev, fd::readFU, t.state.buffer) != 0
                                 : fd::Send0D(t.dev, u"fbdata", t.state.buffer) != fd::kLineFailed;
    EXPECT_EQ(answered, c.answered) << c.fault;
    // Once the late bytes are in, the next exchange's clear drops them and it works.
    t.clock.Sleep(std::chrono::milliseconds(600));
    // None of the faults names readDT, so this request tests recovery and not the fault again.
    EXPECT_NE(fd::SendCMD(t.dev, fd::readDT, t.state.buffer), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, QtLinkFirstByte,
    ::testing::Values(WindowCase{"readFU=late:80", true}, WindowCase{"readFU=late:400", false},
                      WindowCase{"readFU=stop", false}, WindowCase{"readFU=wrongcmd", false},
                      WindowCase{"readFU=garbage", false}, WindowCase{"fbdata=late:180", true},
                      WindowCase{"fbdata=late:500", false}, WindowCase{"fbdata=stop", false}),
    [](const auto& info) {
        std::string name = info.param.fault;
        // GoogleTest takes only letters, digits and underscores in these names, so
        // "readFU=late:80" becomes "readFUlate80". The results must stay distinct.
        std::erase_if(name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); });
        return name;
    });

TEST(QtLink, SilentDeviceCostsOnlyTheReplyWindow) {
    LinkAgainstSim t({"--fault", "readFU=silent"});
    const auto start = Clock::now();
    EXPECT_EQ(fd::SendCMD(t.dev, fd::readFU, t.state.buffer), 0);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1000)) << "no wait past the window";
}

TEST(QtLink, OpenFailsWhileAnotherProgramHoldsThePort) {
    fdtest::DevsimProcess sim({});
    const std::string cmd = std::string(HOLD_PORT_PATH) + " " + sim.port();
    // Mode "w" makes the pipe the holder's standard input, which keeps the port held until pclose.
    // Its output cannot be read here, hence the fixed pause.
    FILE* holder = popen(cmd.c_str(), "w");
    ASSERT_NE(holder, nullptr);
    // The holder prints "held" once the port is open; give it the time to get there.
    fd::QtClock().Sleep(std::chrono::milliseconds(500));
    fd::QtSerialLink link;
    link.SetPort(sim.port());
    try {
        link.Open();
        ADD_FAILURE() << "opened a port another program holds";
    } catch (const fd::Error& e) {
        // 16 is EBUSY on Linux.
        EXPECT_STREQ(e.what(), "Unable to open com port (Error: 16)") << e.what();
    }
    EXPECT_FALSE(link.Connected());
    // Closing the pipe gives the holder its end of input; pclose then waits for it to exit.
    pclose(holder);
}

TEST(QtLink, OpenFailsOnAMissingPort) {
    fd::QtSerialLink link;
    link.SetPort("/dev/does-not-exist");
    try {
        link.Open();
        ADD_FAILURE() << "opened a missing port";
    } catch (const fd::Error& e) {
        EXPECT_STREQ(e.what(), "Unable to open com port (Error: 2)");
    }
    EXPECT_FALSE(link.Connected());
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
