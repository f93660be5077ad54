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
