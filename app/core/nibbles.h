#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace fd {

/// v as four characters, one per nibble, most significant first; digit(nibble) gives each.
/// The framed checksum and the escape-framed length and check fields are written this way,
/// each with its own digits.
template <typename Digit> std::array<char16_t, 4> fourNibbles(std::uint16_t v, Digit digit) {
    std::array<char16_t, 4> out{};
    for (std::size_t k = 0; k < out.size(); ++k) {
        out[k] = digit(static_cast<unsigned>(v >> (12 - 4 * k)) & 0xFu);
    }
    return out;
}

} // namespace fd
