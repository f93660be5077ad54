// The exchanges over the platform's real link against the simulator: QSerialPort on a
// pseudo-terminal on Linux, the Win32 link on a COM port mapped to one under Wine.
#include "core/error.h"
#include "core/exchanges.h"
#include "qt/qt_clock.h"
#include "qt/system_link.h"
#include "support/devsim_process.h"

#include <QCoreApplication>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

struct LinkAgainstSim {
    fdtest::DevsimProcess sim;
    std::unique_ptr<fd::SerialLink> link = fd::makeSystemLink();
    fd::QtClock clock;
    fd::ExchangeState state;
    fd::Device dev{*link, clock, state};

    explicit LinkAgainstSim(std::vector<std::string> args) : sim(std::move(args)) {
        link->SetPort(sim.port());
        link->Open();
    }
};

std::string text(const fd::tbuff& b, std::size_t from, std::size_t n) {
    return std::string(b.begin() + from, b.begin() + from + n);
}

TEST(SystemLink, EachExchangeGetsItsNormalReply) {
    LinkAgainstSim t({"--number", "DT000042", "--fin", "02999999", "--last-doc", "777"});
    const std::uint8_t n = fd::SendCMD(t.dev, fd::readFU, t.state.buffer);
    ASSERT_GE(n, 11 + 68);
    EXPECT_EQ(text(t.state.buffer, 51, 8), "DT000042");
    EXPECT_EQ(text(t.state.buffer, 60, 8), "02999999");

    const std::uint16_t len = fd::Send0D(t.dev, u"fbdata", t.state.buffer);
    ASSERT_NE(len, fd::kLineFailed);
    EXPECT_NE(text(t.state.buffer, 0, len).find("Last Sent doc: 777\r"), std::string::npos);

    const std::uint16_t pong = fd::SendCmd1b(t.dev, u"ping", t.state.buffer);
    ASSERT_NE(pong, fd::kEscapeFailed);
    EXPECT_GT(pong, 0);
    EXPECT_EQ(t.state.Number, 2) << "one framed request, one escape reply";
}

struct WindowCase {
    const char* fault;
    bool answered;
};

class SystemLinkFirstByte : public ::testing::TestWithParam<WindowCase> {};

TEST_P(SystemLinkFirstByte, ReplyCountsOnlyInsideItsWindow) {
    const WindowCase& c = GetParam();
    LinkAgainstSim t({"--fault", c.fault});
    const bool framed = std::string(c.fault).starts_with("readFU");
    const bool answered = framed ? fd::SendCMD(t.dev, fd::readFU, t.state.buffer) != 0
                                 : fd::Send0D(t.dev, u"fbdata", t.state.buffer) != fd::kLineFailed;
    EXPECT_EQ(answered, c.answered) << c.fault;
    // Once the late bytes are in, the next exchange's clear drops them and it works.
    t.clock.Sleep(std::chrono::milliseconds(600));
    EXPECT_NE(fd::SendCMD(t.dev, fd::readDT, t.state.buffer), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SystemLinkFirstByte,
    ::testing::Values(WindowCase{"readFU=late:80", true}, WindowCase{"readFU=late:400", false},
                      WindowCase{"readFU=stop", false}, WindowCase{"readFU=wrongcmd", false},
                      WindowCase{"readFU=garbage", false}, WindowCase{"fbdata=late:180", true},
                      WindowCase{"fbdata=late:500", false}, WindowCase{"fbdata=stop", false}),
    [](const auto& info) {
        std::string name = info.param.fault;
        std::erase_if(name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); });
        return name;
    });

TEST(SystemLink, SilentDeviceCostsOnlyTheReplyWindow) {
    LinkAgainstSim t({"--fault", "readFU=silent"});
    const auto start = Clock::now();
    EXPECT_EQ(fd::SendCMD(t.dev, fd::readFU, t.state.buffer), 0);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1000)) << "no wait past the window";
}

TEST(SystemLink, OpenFailsWhileAnotherProgramHoldsThePort) {
#ifdef _WIN32
    // The serial driver refuses a second opener of a COM port (ERROR_ACCESS_DENIED, 5). Wine
    // does not: its COM ports are plain files of the host, which any number may open.
    GTEST_SKIP() << "Wine lets two programs open one COM port";
#else
    fdtest::DevsimProcess sim({});
    const std::string cmd = std::string(HOLD_PORT_PATH) + " " + sim.port();
    FILE* holder = popen(cmd.c_str(), "w");
    ASSERT_NE(holder, nullptr);
    // The holder prints "held" once the port is open; give it the time to get there.
    fd::QtClock().Sleep(std::chrono::milliseconds(500));
    const auto link = fd::makeSystemLink();
    link->SetPort(sim.port());
    try {
        link->Open();
        ADD_FAILURE() << "opened a port another program holds";
    } catch (const fd::Error& e) {
        EXPECT_STREQ(e.what(), "Unable to open com port (Error: 16)") << e.what();
    }
    EXPECT_FALSE(link->Connected());
    pclose(holder);
#endif
}

TEST(SystemLink, OpenFailsOnAMissingPortWithTheSystemsCode) {
    const auto link = fd::makeSystemLink();
#ifdef _WIN32
    link->SetPort("COM199"); // ERROR_FILE_NOT_FOUND
#else
    link->SetPort("/dev/does-not-exist"); // ENOENT
#endif
    try {
        link->Open();
        ADD_FAILURE() << "opened a missing port";
    } catch (const fd::Error& e) {
        EXPECT_STREQ(e.what(), "Unable to open com port (Error: 2)");
    }
    EXPECT_FALSE(link->Connected());
}

TEST(SystemLink, AVanishedDeviceFailsTheExchangeWithTheStepsError) {
    LinkAgainstSim t({"--fault", "readFU=hangup"});
    try {
        fd::SendCMD(t.dev, fd::readFU, t.state.buffer);
        fd::SendCMD(t.dev, fd::readDT, t.state.buffer);
        ADD_FAILURE() << "exchanges went on over a vanished device";
    } catch (const fd::Error& e) {
        EXPECT_TRUE(std::string(e.what()).find(" error (Error: ") != std::string::npos) << e.what();
    }
    // The port is released even so, and a closed link refuses byte operations.
    t.link->Close();
    EXPECT_FALSE(t.link->Connected());
    EXPECT_THROW(t.link->ClearBuffer(true, true), fd::Error);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
