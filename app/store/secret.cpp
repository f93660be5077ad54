/*
 * Copies secret bytes into a buffer of exact size and wipes that buffer before letting it go.
 * Destruction and move assignment both go through clear(), and the two factories also wipe the
 * text they read from. Throughout, size_ is 0 exactly when there is no buffer.
 */
#include "store/secret.h"

#include <QByteArray>
#include <cstring>
#include <sodium.h>
#include <utility>

namespace fd {

Secret::Secret(std::string_view bytes) : size_(bytes.size()) {
    if (size_ > 0) {
        // Left uninitialised because the copy below fills every byte.
        bytes_ = std::make_unique_for_overwrite<char[]>(size_);
        std::memcpy(bytes_.get(), bytes.data(), size_);
    }
}

Secret Secret::take(std::string& text) {
    Secret secret{std::string_view(text)};
    // The whole buffer, as far as its capacity: bytes past the end may be left from a longer
    // text. Growing within the capacity never moves the buffer.
    text.resize(text.capacity());
    wipeBytes(text.data(), text.size());
    text.clear();
    return secret;
}

Secret Secret::fromText(const QString& text) {
    QByteArray utf8 = text.toUtf8();
    Secret secret(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
    wipeBytes(utf8.data(), static_cast<std::size_t>(utf8.size()));
    return secret;
}

// The size has to be reset by hand: the moved pointer becomes null, but a plain integer would keep
// its old value.
Secret::Secret(Secret&& other) noexcept
    : bytes_(std::move(other.bytes_)), size_(std::exchange(other.size_, 0)) {}

Secret& Secret::operator=(Secret&& other) noexcept {
    if (this != &other) {
        clear();
        bytes_ = std::move(other.bytes_);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

Secret::~Secret() {
    clear();
}

void Secret::clear() noexcept {
    // Needs the old buffer and size, so it comes before both are reset.
    wipeBytes(bytes_.get(), size_);
    bytes_.reset();
    size_ = 0;
}

bool operator==(const Secret& a, std::string_view b) noexcept {
    if (a.size_ != b.size()) {
        return false;
    }
    return a.size_ == 0 || sodium_memcmp(a.bytes_.get(), b.data(), a.size_) == 0;
}

} // namespace fd
