#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace fd {

inline constexpr std::size_t kBufferSize = 32000;

/// The response buffer type: each exchange writes its reply's data here from position 0.
using tbuff = std::array<std::uint8_t, kBufferSize>;

/// A calendar date as the device reports it.
struct Date {
    int year = 0;
    int month = 0;
    int day = 0;
    friend bool operator==(const Date&, const Date&) = default;
};

/// State shared by all exchanges. One instance lives beside the main window; tests make
/// their own. Exchanges run one at a time on the window thread, so nothing here is locked.
struct ExchangeState {
    tbuff buffer{};
    /// Payload byte 0 of the line exchange; read only by the server-address check.
    std::uint8_t lead = 0;
    /// Sequence counter shared by the framed and the escape-framed exchange; wraps at 255.
    std::uint8_t Number = 0;
    /// Identity fields from the status query: raw device bytes (at most 8, up to a zero).
    std::string FUN;
    std::string FiN;
    std::optional<Date> FuDate;
};

} // namespace fd
