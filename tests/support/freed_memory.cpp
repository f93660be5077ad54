/*
 * Every form of operator new here goes through allocate, which records the requested size ahead of
 * the block, and every delete through release, which reads it back, has search look through the
 * contents and then frees the block. The needles that watch sets and the count that holding
 * returns are shared by the whole program. Until watch is called both needles are empty and
 * nothing is counted.
 */
#include "support/freed_memory.h"

#include "support/freed_blocks.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// The block's size is kept in front of it, so that delete can search all of it.
constexpr std::size_t kHeader = alignof(std::max_align_t);

/// The text as UTF-16 and as bytes, in fixed storage: the allocator must not allocate.
struct Needle {
    std::array<unsigned char, 128> bytes{};
    std::size_t size = 0;

    bool in(const unsigned char* block, std::size_t blockSize) const {
        // An empty needle would match at the start of any non-empty block, hence the size check.
        return size > 0 && std::search(block, block + blockSize, bytes.begin(),
                                       bytes.begin() + size) != block + blockSize;
    }
};

Needle wide;
Needle narrow;
std::atomic<int> found{0};

void* allocate(std::size_t size) {
    auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    std::memcpy(block, &size, sizeof size);
    // Stepping by the strictest fundamental alignment keeps the caller's pointer as aligned as
    // malloc's.
    return block + kHeader;
}

void release(void* p) noexcept {
    if (p == nullptr) {
        return;
    }
    auto* block = static_cast<unsigned char*>(p) - kHeader;
    std::size_t size = 0;
    std::memcpy(&size, block, sizeof size);
    fdtest::freed::search(p, size);
    // Takes the address malloc gave, not p, which lies kHeader bytes further on.
    fdtest::freed::releaseBlock(block);
}

} // namespace

namespace fdtest::freed {

void watch(std::u16string_view text) {
    // 60 characters take 120 bytes as UTF-16, within the needle's 128.
    text = text.substr(0, 60);
    wide.size = text.size() * sizeof(char16_t);
    std::memcpy(wide.bytes.data(), text.data(), wide.size);
    narrow.size = text.size();
    for (std::size_t i = 0; i < text.size(); ++i) {
        // U+0432, for example, is kept as 0x32.
        narrow.bytes[i] = static_cast<unsigned char>(text[i] & 0xFF);
    }
    found = 0;
}

int holding() {
    return found;
}

void search(const void* data, std::size_t size) noexcept {
    const auto* bytes = static_cast<const unsigned char*>(data);
    // A block counts once, even when it holds both forms.
    if (wide.in(bytes, size) || narrow.in(bytes, size)) {
        ++found;
    }
}

} // namespace fdtest::freed

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void operator delete(void* p) noexcept {
    release(p);
}
void operator delete[](void* p) noexcept {
    release(p);
}
void operator delete(void* p, std::size_t) noexcept {
    release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    release(p);
}
