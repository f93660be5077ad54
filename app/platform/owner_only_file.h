#pragma once

#include <filesystem>
#include <vector>

namespace fd {

enum class Creation { Created, Exists, Failed };

/// Creates the file empty, readable and writable by the current user alone: mode 0600
/// whatever the umask on POSIX; on Windows an access list of the user's alone that
/// inherits nothing from the folder. A failure other than an existing file is Failed, left
/// for the caller's own open to report in its words.
Creation createOwnerOnly(const std::filesystem::path& path);

/// Creates the folder (its parent must exist) for the current user alone: mode 0700
/// whatever the umask on POSIX; on Windows an access list of the user's alone, inherited by
/// what is made in it. An existing folder is Exists and left as it is.
Creation createOwnerOnlyFolder(const std::filesystem::path& path);

/// Makes the folder and its missing parents, each as createOwnerOnlyFolder. Returns those
/// it made, deepest first. Throws fd::Error naming the first that cannot be made; those
/// made before it stay.
std::vector<std::filesystem::path> makeOwnerOnlyFolders(const std::filesystem::path& folder);

} // namespace fd
