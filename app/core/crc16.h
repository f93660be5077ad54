#pragma once

#include <cstdint>
#include <string_view>

/// Generator polynomial of the escape-framed request check.
inline constexpr std::uint16_t magic = 0x8005;

/// CRC-16 (polynomial 0x8005, initial value 0, MSB first, no reflection, no final XOR)
/// over the low byte of each character: the bytes the link sends for the text.
std::uint16_t crc16(std::u16string_view text) noexcept;
