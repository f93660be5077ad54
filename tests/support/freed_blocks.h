#pragma once

// The allocator underneath support/freed_memory.cpp, one per platform (freed_blocks.cpp,
// freed_blocks_win.cpp).

namespace fdtest::freed {

/// Frees a block of operator new, once it has been searched: without searching it again.
void releaseBlock(void* block) noexcept;

} // namespace fdtest::freed
