#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace fd {

/// Overwrites the bytes with zeros by volatile writes, which the compiler has to keep even
/// where the memory is freed right after and never read again.
void wipeBytes(void* data, std::size_t size) noexcept;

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

/// A secret text in the form the exchanges send it (the device's service access code),
/// held in one buffer of its own that is overwritten with zeros when the secret is
/// destroyed, assigned over or moved from. It is never copied implicitly and never grows
/// (a grown buffer would leave a copy behind); its characters show only through view(),
/// for the moment an exchange sends them.
class SecretText {
public:
    SecretText() = default;
    /// Copies the characters; the caller still has to wipe where they came from.
    explicit SecretText(std::u16string_view text);

    SecretText(SecretText&& other) noexcept;
    SecretText& operator=(SecretText&& other) noexcept;
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    ~SecretText();

    /// The characters, valid while this secret lives and is not assigned or moved from.
    std::u16string_view view() const noexcept { return {chars_.get(), size_}; }
    bool empty() const noexcept { return size_ == 0; }
    std::size_t size() const noexcept { return size_; }
    /// A second secret with the same characters, for the one who needs a copy of its own.
    SecretText copy() const { return SecretText(view()); }

private:
    void clear() noexcept;

    std::unique_ptr<char16_t[]> chars_;
    std::size_t size_ = 0;
};

} // namespace fd
