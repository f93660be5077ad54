/*
 * Keeps secret characters in one heap buffer of exact size; destruction and move assignment both
 * go through clear(), which zeros the bytes before the memory is freed.
 */
#include "core/secret_text.h"

#include <algorithm>
#include <utility>

namespace fd {

void wipeBytes(void* data, std::size_t size) noexcept {
    // Volatile accesses are observable behaviour: none of these stores may be left out.
    auto* bytes = static_cast<volatile unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = 0;
    }
}

SecretText::SecretText(std::u16string_view text) : size_(text.size()) {
    if (size_ > 0) {
        chars_ = std::make_unique_for_overwrite<char16_t[]>(size_);
        std::ranges::copy(text, chars_.get());
    }
}

SecretText::SecretText(SecretText&& other) noexcept
    : chars_(std::move(other.chars_)), size_(std::exchange(other.size_, 0)) {}

SecretText& SecretText::operator=(SecretText&& other) noexcept {
    if (this != &other) {
        // Must come first: the pointer assignment below would free the old buffer with its
        // characters still in it.
        clear();
        chars_ = std::move(other.chars_);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

SecretText::~SecretText() {
    clear();
}

void SecretText::clear() noexcept {
    // A default-built, empty or moved-from secret holds no buffer to wipe.
    if (chars_) {
        wipeBytes(chars_.get(), size_ * sizeof(char16_t));
    }
    chars_.reset();
    size_ = 0;
}

} // namespace fd
