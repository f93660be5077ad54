// Only operator new and delete are replaced (freed_memory.cpp), and the C library's free is
// left as it is: on Windows, and in the sanitizers' builds, whose allocator is the
// sanitizer's own.
#include "support/freed_blocks.h"

#include <cstdlib>

namespace fdtest::freed {

void releaseBlock(void* block) noexcept {
    std::free(block);
}

} // namespace fdtest::freed
