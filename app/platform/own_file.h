#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace fd {

/// Why a file cannot be trusted to say what its user wants, and what to do about it.
struct NotOwnFile {
    std::string why; ///< "it belongs to another user (uid 65534)"
    std::string fix; ///< "make it writable by you alone (chmod go-w /x/app.ini)"
};

/// Whether the file at path (a symbolic link followed) is the current user's alone to
/// change: nothing when it is, or when nothing is there. It is not when another user owns
/// it or the link to it, or when others may write to it. On POSIX that is any group or
/// other write bit, also where the group is the user's own: the programs never make such a
/// file, so one that has them was made or changed by hand or by someone else. On Windows it
/// is an entry of its access list that lets anyone but the user, SYSTEM and the
/// Administrators write to it.
std::optional<NotOwnFile> notOwnFile(const std::filesystem::path& path);

} // namespace fd
