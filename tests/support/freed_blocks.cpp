// On Linux the C library's free and realloc are replaced too: a program's own definitions
// of them take the place of glibc's for every library it loads, so the blocks that Qt,
// GLib and the rest free with free() are searched before they go. glibc's own entry points
// (__libc_free, __libc_malloc) do the work; malloc_usable_size tells a block's size.
#include "support/freed_blocks.h"

#include "support/freed_memory.h"

#include <cstddef>
#include <cstring>
#include <malloc.h>

extern "C" {
void* __libc_malloc(std::size_t size);
void __libc_free(void* block);
}

namespace fdtest::freed {

void releaseBlock(void* block) noexcept {
    __libc_free(block);
}

} // namespace fdtest::freed

extern "C" void free(void* block) {
    if (block != nullptr) {
        fdtest::freed::search(block, malloc_usable_size(block));
    }
    __libc_free(block);
}

// A block that has to move is copied to a new one here, so that the old one is searched on
// its way out as any freed block is; glibc's realloc would free it unseen.
extern "C" void* realloc(void* block, std::size_t size) {
    if (block == nullptr) {
        return __libc_malloc(size);
    }
    if (size == 0) {
        free(block);
        return nullptr;
    }
    const std::size_t room = malloc_usable_size(block);
    if (size <= room) {
        return block;
    }
    void* moved = __libc_malloc(size);
    if (moved == nullptr) {
        return nullptr;
    }
    std::memcpy(moved, block, room);
    free(block);
    return moved;
}
