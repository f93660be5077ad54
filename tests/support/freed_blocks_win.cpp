// On Windows only operator new and delete are replaced (freed_memory.cpp); the C runtime's
// free is left as it is.
#include "support/freed_blocks.h"

#include <cstdlib>

namespace fdtest::freed {

void releaseBlock(void* block) noexcept {
    std::free(block);
}

} // namespace fdtest::freed
