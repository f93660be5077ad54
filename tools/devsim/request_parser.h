#pragma once

#include "devsim/replies.h"

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

/// Recognition of the client's requests in the byte stream the device receives.
namespace devsim {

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

// The checks a request carries, worked out here on their own and not with the core's
// functions that make them (fd::framedCheck, crc16): the simulator stands for the device and
// checks what the program sends, so a fault in the program's arithmetic shows as requests
// the simulator refuses, where a shared function would copy it into both sides.
// tests/devsim/request_check_test.cpp compares the two.

/// A framed request's check before it is written out: the sum of the bytes LEN counts, modulo
/// 65536.
std::uint16_t framedRequestSum(std::span<const std::uint8_t> counted);

/// An escape-framed request's check: the CRC-16 (polynomial 0x8005, initial 0, no reflection,
/// no final XOR) of the bytes from the sequence character through the text, by table.
std::uint16_t escapeRequestCrc(std::span<const std::uint8_t> checked);

/// Incomplete request bytes that no more bytes followed for this long are taken for noise.
inline constexpr std::chrono::milliseconds kStaleInput{100};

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

} // namespace devsim
