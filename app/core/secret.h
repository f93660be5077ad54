#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace fd {

/// The most bytes (of UTF-8) a secret may have, every password and token the set-up takes:
/// the Windows Credential Manager keeps no more in one credential (CRED_MAX_CREDENTIAL_BLOB_SIZE,
/// 5 * 512), the least of the stores. It holds on every system, so that a secret set on one
/// can be set on the other.
inline constexpr std::size_t kLongestSecret = 5 * 512;

/// Whether a secret of that many bytes is longer than a secret may be.
constexpr bool secretTooLong(std::size_t bytes) noexcept {
    return bytes > kLongestSecret;
}

/// Overwrites the bytes with zeros by volatile writes, which the compiler has to keep even
/// where the memory is freed right after and never read again.
void wipeBytes(void* data, std::size_t size) noexcept;

/// Whether the two runs of bytes are the same, in time that depends only on the size.
bool sameBytes(const void* a, const void* b, std::size_t size) noexcept;

/// Wipes the whole buffer of text, as far as its capacity (bytes past the end may be left
/// from a longer text), and leaves it empty.
template <typename Char> void wipeString(std::basic_string<Char>& text) noexcept {
    // Growing within the capacity never moves the buffer.
    text.resize(text.capacity());
    wipeBytes(text.data(), text.size() * sizeof(Char));
    text.clear();
}

/// Wipes a string when it goes out of scope, on every way out. Its buffer must not move
/// meanwhile: reserve what it will hold first.
template <typename Char> class WipeOnExit {
public:
    explicit WipeOnExit(std::basic_string<Char>& text) : text_(text) {}
    ~WipeOnExit() { wipeString(text_); }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

private:
    std::basic_string<Char>& text_;
};

/// A secret's characters, held in one buffer of their own that is overwritten with zeros
/// when the secret is destroyed, assigned over or moved from. It is never copied implicitly,
/// never grows (a grown buffer would leave a copy behind) and shows its characters only
/// through view(), for the moment a library or an exchange needs them.
template <typename Char> class BasicSecret {
public:
    BasicSecret() = default;
    /// Copies the characters; the caller still has to wipe where they came from.
    explicit BasicSecret(std::basic_string_view<Char> text) : size_(text.size()) {
        if (size_ > 0) {
            chars_ = std::make_unique_for_overwrite<Char[]>(size_);
            std::char_traits<Char>::copy(chars_.get(), text.data(), size_);
        }
    }
    /// Takes the text's characters and wipes the text, leaving it empty.
    static BasicSecret take(std::basic_string<Char>& text) {
        BasicSecret secret{std::basic_string_view<Char>(text)};
        wipeString(text);
        return secret;
    }

    BasicSecret(BasicSecret&& other) noexcept
        : chars_(std::move(other.chars_)), size_(std::exchange(other.size_, 0)) {}
    BasicSecret& operator=(BasicSecret&& other) noexcept {
        if (this != &other) {
            clear();
            chars_ = std::move(other.chars_);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }
    BasicSecret(const BasicSecret&) = delete;
    BasicSecret& operator=(const BasicSecret&) = delete;
    ~BasicSecret() { clear(); }

    /// The characters, valid while this secret lives and is not assigned or moved from.
    /// Never a null pointer, even when empty: C libraries take the bytes.
    std::basic_string_view<Char> view() const noexcept {
        static constexpr Char kNone[1] = {};
        return chars_ ? std::basic_string_view<Char>(chars_.get(), size_)
                      : std::basic_string_view<Char>(kNone, 0);
    }
    bool empty() const noexcept { return size_ == 0; }
    std::size_t size() const noexcept { return size_; }
    /// A second secret with the same characters, for the one who needs a copy of its own.
    BasicSecret copy() const { return BasicSecret(view()); }

    /// Compared in time that depends only on the lengths.
    friend bool operator==(const BasicSecret& a, std::basic_string_view<Char> b) noexcept {
        return a.size_ == b.size() &&
               (a.size_ == 0 || sameBytes(a.chars_.get(), b.data(), a.size_ * sizeof(Char)));
    }
    friend bool operator==(const BasicSecret& a, const BasicSecret& b) noexcept {
        return a == b.view();
    }

private:
    void clear() noexcept {
        if (chars_) {
            wipeBytes(chars_.get(), size_ * sizeof(Char));
        }
        chars_.reset();
        size_ = 0;
    }

    std::unique_ptr<Char[]> chars_;
    std::size_t size_ = 0;
};

/// A password or token as UTF-8 bytes, as the stores, the database and the hashes take it.
using Secret = BasicSecret<char>;
/// A secret text in the form the exchanges send it (the device's service access code).
using SecretText = BasicSecret<char16_t>;

} // namespace fd
