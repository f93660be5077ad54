#include "core/crc16.h"

std::uint16_t crc16(std::u16string_view text) noexcept {
    std::uint32_t r = 0;
    for (char16_t c : text) {
        // Shifted left by 8, the character's high byte lands above bit 15 and never comes back.
        r ^= static_cast<std::uint32_t>(c) << 8;
        for (int bit = 0; bit < 8; ++bit) {
            r = (r & 0x8000u) ? (r << 1) ^ magic : r << 1;
        }
    }
    return static_cast<std::uint16_t>(r);
}
