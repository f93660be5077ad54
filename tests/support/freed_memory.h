#pragma once

// What freed memory still holds: a program that links this replaces the global operator
// new and delete with ones that search every block for the watched text before they free
// it, so that a copy of a secret freed without being wiped is found. On Linux it replaces
// free and realloc too, so that the blocks of C libraries and of Qt's strings (QString,
// QByteArray), which never pass through operator delete, are searched as well (not in the
// sanitizers' build, whose allocator owns them: there only operator delete's are).

#include <cstddef>
#include <string_view>

namespace fdtest::freed {

/// From now on, counts the freed blocks that hold text, as UTF-16 or as the low bytes of
/// its characters (at most 60 characters).
void watch(std::u16string_view text);

/// How many freed blocks held the watched text since watch.
int holding();

/// Whether the block of size bytes at data holds the watched text, and counts it if so; for
/// the allocators' replacements.
void search(const void* data, std::size_t size) noexcept;

} // namespace fdtest::freed
