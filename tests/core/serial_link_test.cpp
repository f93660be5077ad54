#include "core/error.h"
#include "core/serial_link.h"
#include "support/fake_link.h"

#include <gtest/gtest.h>

using namespace fdtest;
using K = Event::Kind;

namespace {

struct LinkFixture : ::testing::Test {
    VirtualClock clock;
    FakeLink* fake = nullptr;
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
    link.WriteStr(std::u16string{u'A', char16_t(0x0130), char16_t(0x00FF)});
    EXPECT_EQ(fake->writes().at(0), (Bytes{'A', 0x30, 0xFF}));
    std::uint8_t byte = 0x55;
    EXPECT_EQ(link.Read({&byte, 1}), 0u);
    EXPECT_EQ(byte, 0x55);
    EXPECT_EQ(clock.now(), fd::milliseconds(0));
}

} // namespace
