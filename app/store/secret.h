#pragma once

#include "core/secret_text.h"

#include <QString>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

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

/// A secret's bytes (UTF-8 text), held in one buffer of their own that is overwritten with
/// zeros when the secret is destroyed, assigned over or moved from. It is never copied
/// implicitly, never grows (a grown buffer would leave a copy behind) and shows its bytes
/// only through view(), for the moment a library needs them.
class Secret {
public:
    Secret() = default;
    /// Copies the bytes; the caller still has to wipe where they came from.
    explicit Secret(std::string_view bytes);
    /// Takes the text's bytes and wipes the text, leaving it empty.
    static Secret take(std::string& text);
    /// The text as UTF-8; the temporary copy made on the way is wiped.
    static Secret fromText(const QString& text);

    Secret(Secret&& other) noexcept;
    Secret& operator=(Secret&& other) noexcept;
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    ~Secret();

    /// The bytes, valid while this secret lives and is not assigned or moved from. Never a
    /// null pointer, even when empty: C libraries take the bytes.
    std::string_view view() const noexcept {
        return bytes_ ? std::string_view(bytes_.get(), size_) : std::string_view("", 0);
    }
    bool empty() const noexcept { return size_ == 0; }
    std::size_t size() const noexcept { return size_; }
    /// A second secret with the same bytes, for the one who needs a copy of their own.
    Secret copy() const { return Secret(view()); }

    /// Compared in time that depends only on the lengths.
    friend bool operator==(const Secret& a, std::string_view b) noexcept;
    friend bool operator==(const Secret& a, const Secret& b) noexcept { return a == b.view(); }

private:
    void clear() noexcept;

    std::unique_ptr<char[]> bytes_;
    std::size_t size_ = 0;
};

} // namespace fd
