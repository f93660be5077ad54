// The exchange trace's text: byte lines, runs, the result, and the masked access code.
#include "core/trace.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

/// A byte line: the hex column is 16 bytes wide, the printable characters start after it.
std::string row(char direction, std::string hex, std::string_view printable) {
    // A byte takes three columns, two digits and a space, so a short line is padded to 48: the 20
    // characters of "01 25 21 5A 31 05 03" gain 28 spaces.
    hex.resize(16 * 3, ' ');
    return std::string("  ") + direction + " " + hex + "  " + std::string(printable);
}

// text and now stand before trace because its callbacks reach them through this: members are built
// in order of declaration and destroyed in reverse, so both outlive trace.
struct TraceFixture : ::testing::Test {
    std::string text;
    std::chrono::milliseconds now{0};
    fd::TraceWriter trace{[this](std::string_view t) { text += t; }, [this] { return now; },
                          "test 1.0", fd::SecretText(u"s3cret")};

    /// Opens a run at 100 ms and leaves only what follows its header in text.
    void SetUp() override {
        now = 100ms;
        trace.opened("ttyS0");
        // What lies between "20" and " UTC" differs from run to run, so just the fixed ends of the
        // header are compared.
        ASSERT_TRUE(text.starts_with("== fdlink trace 2, run 1: test 1.0, port ttyS0, 20")) << text;
        ASSERT_TRUE(text.ends_with(" UTC\n")) << text;
        text.clear();
    }
};

TEST_F(TraceFixture, AnExchangeIsItsNameItsRunsEachWayAndItsResult) {
    trace.begin("SendCMD", "readFU");
    trace.sent(Bytes{0x01, 0x25, 0x21, 0x5A});
    trace.sent(Bytes{0x31, 0x05, 0x03}); // the same run
    // Times count from the opening at 100 ms, so 131 shows as 31. The reply's second piece, at
    // 132, joins that run and leaves no time of its own.
    now = 131ms;
    trace.received(Bytes{'O'});
    now = 132ms;
    trace.received(Bytes{'K', '\r', '\n'});
    EXPECT_EQ(text, "") << "nothing before the exchange ends";
    now = 140ms;
    trace.end(2);
    EXPECT_EQ(text, "1 [     0 ms] SendCMD readFU\n"
                    "1 [     0 ms] " +
                        row('>', "01 25 21 5A 31 05 03", ".%!Z1..") +
                        "\n"
                        "1 [    31 ms] " +
                        row('<', "4F 4B 0D 0A", "OK..") +
                        "\n"
                        "1 [    40 ms]   = 2\n");
}

TEST_F(TraceFixture, ALinkErrorEndsTheExchangeWithIt) {
    trace.begin("Send0D", "fbdata");
    trace.sent(Bytes{'f'});
    now = 150ms;
    trace.failed("Read error (Error: 5)");
    EXPECT_TRUE(text.ends_with("1 [    50 ms]   ! Read error (Error: 5)\n")) << text;
}

TEST_F(TraceFixture, EveryLineOfARunCarriesItsIdAndTheTimeColumnWidens) {
    int next = 41;
    // The second opening gets the id 42, since next is incremented before use. Times restart from
    // that opening: 3,000,123 - 2,000,000 gives 1000123, seven digits where the column otherwise
    // holds six.
    trace.setRunIds([&] { return "7-" + std::to_string(++next); });
    now = 2'000'000ms;
    trace.opened("ttyS1");
    now = 3'000'123ms;
    trace.begin("SendCMD", "readDT");
    trace.sent(Bytes{0x01});
    trace.end(0);
    EXPECT_TRUE(text.starts_with("== fdlink trace 2, run 7-42: test 1.0, port ttyS1, ")) << text;
    EXPECT_NE(text.find(" UTC\n7-42 [1000123 ms] SendCMD readDT\n7-42 [1000123 ms]   > 01 "),
              std::string::npos)
        << text;
    EXPECT_TRUE(text.ends_with("\n7-42 [1000123 ms]   = 0\n")) << text;
}

TEST_F(TraceFixture, LongRunsBreakEverySixteenBytes) {
    // Twenty bytes from 0x61 up: sixteen fill the first line, 'a' to 'p', and the last four, 'q'
    // to 't', start a second.
    Bytes many(20);
    for (std::size_t i = 0; i < many.size(); ++i) {
        many[i] = static_cast<std::uint8_t>('a' + i);
    }
    trace.begin("SendCmd1b", "ping");
    trace.received(many);
    trace.end(20);
    EXPECT_NE(
        text.find(row('<', "61 62 63 64 65 66 67 68 69 6A 6B 6C 6D 6E 6F 70", "abcdefghijklmnop") +
                  "\n"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find(row('<', "71 72 73 74", "qrst") + "\n"), std::string::npos) << text;
}

TEST_F(TraceFixture, TheExchangeOfTheSecretIsMaskedWithTheSameLengths) {
    // The command equals the fixture's SecretText, so the whole exchange is masked, reply
    // included, one ** per byte: ten for the six characters with a line end on either side. After
    // end() the next exchange is legible again.
    trace.begin("Send0D", "s3cret");
    trace.sent(Bytes{'\r', '\n', 's', '3', 'c', 'r', 'e', 't', '\r', '\n'});
    trace.received(Bytes{'O', 'K'});
    trace.end(0);
    trace.begin("Send0D", "fbdata"); // the next one is not
    trace.sent(Bytes{'f'});
    trace.end(0);
    EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
    EXPECT_EQ(text.find("73 33"), std::string::npos) << "the secret's bytes in hex";
    EXPECT_NE(text.find("Send0D ******\n"), std::string::npos) << text;
    EXPECT_NE(text.find(row('>', "** ** ** ** ** ** ** ** ** **", "**********") + "\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("  < ** **"), std::string::npos) << text;
    EXPECT_NE(text.find("Send0D fbdata\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  > 66 "), std::string::npos) << text;
}

} // namespace
