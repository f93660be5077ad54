/*
 * Drives fd::SerialLink over a FakeLink in virtual time and checks what reaches the device, what
 * the caller gets back and how far the clock moves. LinkFixture starts with a closed link and
 * records its open and close handlers in one list, so a test compares their order as well as their
 * number. The tests script the fake through openError or outputStalledUntil, then read back
 * writes() and delivered. StalledOutput takes the stall up to whole exchanges: one run on a
 * blocked line must fail, and the next, on a freed line, must work and be the only request
 * delivered.
 */
#include "core/error.h"
#include "core/protocol.h"
#include "core/serial_link.h"
#include "exchange_fixture.h"
#include "support/fake_link.h"

#include <gtest/gtest.h>

using namespace fdtest;
using K = Event::Kind;
using namespace std::chrono_literals;

namespace {

struct LinkFixture : ::testing::Test {
    VirtualClock clock;
    FakeLink* fake = nullptr;
    // Must stay declared after clock and fake: members are initialized in this order, and makeFake
    // needs both. Through fake the tests reach the object that link now works on.
    fd::SerialLink link{makeFake(clock, fake)};
    std::vector<std::string> handlers;

    void SetUp() override {
        link.AfterOpen = [this] { handlers.push_back("open " + link.Port()); };
        link.AfterClose = [this] { handlers.push_back("close"); };
    }
};

TEST_F(LinkFixture, OpenAndCloseRunTheirHandlersOnce) {
    EXPECT_EQ(link.Port(), "COM1");
    link.Open();
    link.Open();
    EXPECT_TRUE(link.Connected());
    link.Close();
    link.Close();
    EXPECT_FALSE(link.Connected());
    EXPECT_EQ(handlers, (std::vector<std::string>{"open COM1", "close"}));
}

TEST_F(LinkFixture, SetPortReopensAnOpenLinkOnlyForANewName) {
    link.SetPort("ttyS0");
    EXPECT_TRUE(handlers.empty()) << "a closed link only stores the name";
    link.Open();
    // Setting the name already in use adds nothing to handlers; only the next call closes and
    // reopens.
    link.SetPort("ttyS0");
    link.SetPort("ttyUSB0");
    EXPECT_EQ(handlers, (std::vector<std::string>{"open ttyS0", "close", "open ttyUSB0"}));
    EXPECT_EQ(clock.events.back().port, "ttyUSB0");
}

TEST_F(LinkFixture, FailedOpenLeavesTheLinkClosedWithoutHandlers) {
    fake->openError = 13;
    try {
        link.Open();
        FAIL() << "no error";
    } catch (const fd::Error& e) {
        EXPECT_STREQ(e.what(), "Unable to open com port (Error: 13)");
    }
    EXPECT_FALSE(link.Connected());
    EXPECT_TRUE(handlers.empty());
}

TEST_F(LinkFixture, ByteOperationsOnAClosedLinkRaisePortNotOpen) {
    std::uint8_t byte = 0;
    const std::vector<std::function<void()>> ops = {
        [&] { link.ClearBuffer(true, true); },
        [&] { link.WriteStr(u"x"); },
        [&] {
            link.Read({&byte, 1});
        },
        [&] { link.AbortAllAsync(); },
        [&] { link.WaitReadable(fd::milliseconds(1)); },
    };
    for (const auto& op : ops) {
        try {
            op();
            ADD_FAILURE() << "no error";
        } catch (const fd::Error& e) {
            EXPECT_STREQ(e.what(), "Port Not Open (Error: 9)");
        }
    }
}

TEST_F(LinkFixture, WriteSendsLowBytesAndReadNeverWaits) {
    link.Open();
    // Each UTF-16 unit goes out as its low byte: 0x0130 becomes 0x30, and 0x00FF becomes 0xFF.
    link.WriteStr(std::u16string{u'A', char16_t(0x0130), char16_t(0x00FF)});
    EXPECT_EQ(fake->writes().at(0), (Bytes{'A', 0x30, 0xFF}));
    // A non-zero start value shows that a read returning 0 leaves the caller's byte alone.
    std::uint8_t byte = 0x55;
    EXPECT_EQ(link.Read({&byte, 1}), 0u);
    EXPECT_EQ(byte, 0x55);
    EXPECT_EQ(clock.now(), fd::milliseconds(0));
}

TEST_F(LinkFixture, WriteThatMissesItsTimeOutLeavesNothingToGoOutLater) {
    link.Open();
    fake->outputStalledUntil = 10s;
    EXPECT_EQ(link.WriteStr(u"STALE"), 0u);
    EXPECT_EQ(clock.now(), fd::writeTimeout(5)) << "the write waits out its time-out";
    clock.Sleep(10s); // the line drains
    EXPECT_EQ(link.WriteStr(u"NEXT"), 4u);
    EXPECT_EQ(fake->delivered, (std::vector<Bytes>{{'N', 'E', 'X', 'T'}}));
}

TEST_F(LinkFixture, WriteThatGetsThroughBeforeItsTimeOutIsSentWhole) {
    link.Open();
    fake->outputStalledUntil = 700ms;
    EXPECT_EQ(link.WriteStr(u"SLOW"), 4u);
    EXPECT_EQ(clock.now(), 700ms);
    EXPECT_EQ(fake->delivered, (std::vector<Bytes>{{'S', 'L', 'O', 'W'}}));
}

// An exchange whose request the line would not take, then a line that drains during the
// pause after it: the stalled request must not reach the device then, or the device's
// reply to it lands in the next exchange.
struct StalledExchange {
    const char* name;
    std::function<bool(fd::Device)> run; // true when the exchange got its reply
};

class StalledOutput : public ExchangeFixture,
                      public ::testing::WithParamInterface<StalledExchange> {};

/// The device: replies to each request in its form, 150 ms after it came.
std::vector<Chunk> deviceReply(const Bytes& request) {
    const Bytes data = devsim::bytesOf("DT123456");
    // An empty request has no first byte to look at, so it takes the default branch.
    switch (request.empty() ? 0 : request[0]) {
    case fd::kSOH:
        return at(150ms, devsim::framedReply(request.at(2), request.at(3), data));
    case fd::kESC:
        return at(150ms, devsim::escapeReply(request.at(2), data));
    default:
        return at(150ms, devsim::lineReply("OK", data));
    }
}

TEST_P(StalledOutput, StalledRequestNeverReachesTheDeviceAndTheNextExchangeWorks) {
    fake->responder = deviceReply;
    // An hour is far past what the exchange waits, so none of its attempts can get through.
    fake->outputStalledUntil = 1h;
    EXPECT_FALSE(GetParam().run(dev));
    EXPECT_TRUE(fake->delivered.empty());

    // The line frees 10 ms from now and the sleep runs 90 ms past that, so a request still queued
    // would show up in delivered before the next one.
    fake->outputStalledUntil = clock.now() + 10ms;
    clock.Sleep(100ms);
    // makestring gets a copy, so state.Number is untouched when SendCMD builds its own request;
    // the two must come out byte for byte equal.
    std::uint8_t number = state.Number;
    const std::u16string next = fd::makestring(fd::readDT, number);
    EXPECT_EQ(fd::SendCMD(dev, fd::readDT, state.buffer), 11 + 8);
    EXPECT_EQ(fake->delivered, (std::vector<Bytes>{Bytes(next.begin(), next.end())}));
}

INSTANTIATE_TEST_SUITE_P(
    Exchanges, StalledOutput,
    ::testing::Values(
        StalledExchange{
            "Framed", [](fd::Device d) { return fd::SendCMD(d, fd::readFU, d.state.buffer) != 0; }},
        StalledExchange{"Line",
                        [](fd::Device d) {
                            return fd::Send0D(d, u"fbdata", d.state.buffer) != fd::kLineFailed;
                        }},
        StalledExchange{"Escape",
                        [](fd::Device d) {
                            return fd::SendCmd1b(d, u"ping", d.state.buffer) != fd::kEscapeFailed;
                        }}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
