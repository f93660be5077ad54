// The simulator checks the requests with arithmetic of its own (devsim::framedRequestSum,
// devsim::escapeRequestCrc), not with the core's functions that make them, so that a fault
// in the core's shows as a refused request. Here the two are held against each other: every
// frame the core makes must pass the simulator's checks, the same frame with one check
// character changed must not, and the two CRC-16s must agree on every input.
#include "core/crc16.h"
#include "core/exchanges.h"
#include "devsim/request_parser.h"

#include <gtest/gtest.h>
#include <random>
#include <string>
#include <variant>
#include <vector>

namespace {

using devsim::Bytes;

Bytes lowBytes(std::u16string_view text) {
    Bytes out;
    for (char16_t c : text) {
        out.push_back(static_cast<std::uint8_t>(c & 0xFF));
    }
    return out;
}

/// What the parser makes of bytes that arrive whole.
std::vector<devsim::Scanned> scanned(const Bytes& bytes) {
    devsim::RequestParser parser;
    auto out = parser.feed(bytes);
    for (auto& s : parser.flush()) {
        out.push_back(std::move(s));
    }
    return out;
}

/// Texts with every byte value, as the generator gives them, of the given sizes.
std::vector<Bytes> texts(std::initializer_list<std::size_t> sizes) {
    std::mt19937 random(20261101);
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<Bytes> out;
    for (std::size_t size : sizes) {
        Bytes text(size);
        for (auto& b : text) {
            b = static_cast<std::uint8_t>(byte(random));
        }
        out.push_back(std::move(text));
    }
    return out;
}

TEST(RequestChecks, TheSimulatorsCrc16AgreesWithTheCoresOnEveryInput) {
    const Bytes check = devsim::bytesOf("123456789");
    EXPECT_EQ(devsim::escapeRequestCrc(check), 0xFEE8) << "the CRC-16 check value";
    EXPECT_EQ(devsim::escapeRequestCrc({}), 0x0000);
    // Every one- and two-byte input, then longer ones.
    for (unsigned a = 0; a < 256; ++a) {
        for (unsigned b = 0; b < 257; ++b) {
            Bytes in{static_cast<std::uint8_t>(a)};
            if (b < 256) {
                in.push_back(static_cast<std::uint8_t>(b));
            }
            const std::u16string text(in.begin(), in.end());
            ASSERT_EQ(devsim::escapeRequestCrc(in), crc16(text)) << a << " " << b;
        }
    }
    for (const Bytes& in : texts({3, 17, 255, 1024, 4096})) {
        EXPECT_EQ(devsim::escapeRequestCrc(in), crc16(std::u16string(in.begin(), in.end())))
            << in.size() << " bytes";
    }
}

/// A framed template as the core's are written: SOH LEN SEQ CMD DATA 05 BCC(4) ETX, with
/// placeholders for SEQ and BCC.
std::u16string framedTemplate(std::uint8_t cmd, const Bytes& data) {
    std::u16string t{0x01, static_cast<char16_t>(0x20 + 4 + data.size()), 0x01, cmd};
    t.append(data.begin(), data.end());
    t.append(u"\x05\x01\x01\x01\x01\x03");
    return t;
}

TEST(RequestChecks, EveryFramedRequestOfTheCorePassesAndOneWrongCheckCharacterDoesNot) {
    // DATA up to the most LEN counts (0xFF - 0x20 - 4 bytes), of any byte values, so that
    // the sum takes all of its digits; every sequence number.
    std::vector<Bytes> data = texts({0, 1, 2, 40, 219});
    data.push_back(Bytes(219, 0xFF));
    for (const Bytes& d : data) {
        for (unsigned before = 0; before < 256; ++before) {
            auto number = static_cast<std::uint8_t>(before);
            const Bytes frame = lowBytes(fd::makestring(framedTemplate(0x5A, d), number));
            const auto out = scanned(frame);
            ASSERT_EQ(out.size(), 1u) << d.size() << " bytes, number " << before;
            const auto* request = std::get_if<devsim::Request>(&out[0]);
            ASSERT_NE(request, nullptr) << d.size() << " bytes, number " << before;
            EXPECT_EQ(request->form, devsim::Form::Framed);
            EXPECT_EQ(request->bytes, frame);
            EXPECT_EQ(request->text, std::string(d.begin(), d.end()));
        }
        std::uint8_t number = 0;
        const Bytes frame = lowBytes(fd::makestring(framedTemplate(0x5A, d), number));
        for (std::size_t k = frame.size() - 5; k < frame.size() - 1; ++k) {
            Bytes wrong = frame;
            wrong[k] = static_cast<std::uint8_t>(wrong[k] ^ 0x01);
            const auto out = scanned(wrong);
            EXPECT_TRUE(std::holds_alternative<devsim::Dropped>(out.at(0)))
                << d.size() << " bytes, check character " << k;
        }
    }
}

TEST(RequestChecks, EveryEscapeFramedRequestOfTheCorePassesAndOneWrongCheckCharacterDoesNot) {
    // Texts of any byte values, characters above 0xFF among them (the line sends their low
    // byte), and every sequence number.
    std::vector<Bytes> bodies = texts({0, 1, 4, 100, 1024});
    for (Bytes& body : bodies) {
        std::u16string text(body.begin(), body.end());
        if (!text.empty()) {
            text[0] = static_cast<char16_t>(text[0] | 0x0400);
        }
        for (unsigned number = 0; number < 256; ++number) {
            const Bytes frame = lowBytes(fd::escapeFrame(text, static_cast<std::uint8_t>(number)));
            const auto out = scanned(frame);
            ASSERT_EQ(out.size(), 1u) << body.size() << " bytes, number " << number;
            const auto* request = std::get_if<devsim::Request>(&out[0]);
            ASSERT_NE(request, nullptr) << body.size() << " bytes, number " << number;
            EXPECT_EQ(request->form, devsim::Form::Escape);
            EXPECT_EQ(request->text, std::string(body.begin(), body.end()));
        }
        const Bytes frame = lowBytes(fd::escapeFrame(text, 0));
        for (std::size_t k = frame.size() - 4; k < frame.size(); ++k) {
            Bytes wrong = frame;
            // Another hex digit in its place.
            wrong[k] = wrong[k] == '0' ? '1' : '0';
            const auto out = scanned(wrong);
            EXPECT_TRUE(std::holds_alternative<devsim::Dropped>(out.at(0)))
                << body.size() << " bytes, check character " << k;
        }
    }
}

} // namespace
