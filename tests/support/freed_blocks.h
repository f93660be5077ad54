#pragma once

// The allocator underneath support/freed_memory.cpp: freed_blocks.cpp on Linux, which
// replaces free and realloc too, or freed_blocks_new_only.cpp.

namespace fdtest::freed {

/// Frees a block of operator new, once it has been searched: without searching it again.
void releaseBlock(void* block) noexcept;

} // namespace fdtest::freed
