#pragma once

#include <filesystem>

namespace fd {

enum class Creation { Created, Exists, Failed };

/// Creates the file empty, readable and writable by the current user alone: mode 0600
/// whatever the umask on POSIX; on Windows an access list of the user's alone that
/// inherits nothing from the folder. A failure other than an existing file is Failed, left
/// for the caller's own open to report in its words.
Creation createOwnerOnly(const std::filesystem::path& path);

} // namespace fd
