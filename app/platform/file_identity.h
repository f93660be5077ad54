#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace fd {

/// What tells one file from another put at the same path, or from itself changed since:
/// on POSIX its device, inode, size and modification time in nanoseconds; on Windows its
/// volume's serial number, its file index, size and last write time. As text, to be kept
/// in a file: "dev:inode:size:time", numbers in decimal.
std::optional<std::string> fileIdentity(const std::filesystem::path& path);

} // namespace fd
