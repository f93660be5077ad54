#include "core/secret.h"

namespace fd {

void wipeBytes(void* data, std::size_t size) noexcept {
    // Volatile accesses are observable behaviour: none of these stores may be left out.
    auto* bytes = static_cast<volatile unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = 0;
    }
}

bool sameBytes(const void* a, const void* b, std::size_t size) noexcept {
    // Every byte is read, through volatile reads the compiler may not cut short at the first
    // difference.
    const auto* left = static_cast<const volatile unsigned char*>(a);
    const auto* right = static_cast<const volatile unsigned char*>(b);
    unsigned char differ = 0;
    for (std::size_t i = 0; i < size; ++i) {
        differ |= static_cast<unsigned char>(left[i] ^ right[i]);
    }
    return differ == 0;
}

} // namespace fd
