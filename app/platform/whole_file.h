#pragma once

#include <filesystem>
#include <string_view>

namespace fd {

/// Who may read a file written whole, besides its owner.
enum class Readers {
    Owner,   ///< its owner alone: mode 0600; on Windows an access list of the user alone
    Everyone ///< every user may read it: mode 0644; on Windows the folder's access list
};

/// Writes bytes to the file at path whole or not at all, for every file the programs write
/// in one piece (settings, the marker of an unfinished setup, metrics). The bytes go into a
/// new file in the same folder, which is flushed to the disk and then renamed over path: a
/// reader sees the old content or the new one, never a part of either, and a full disk, a
/// failed write or a kill leaves path as it was. The new file's access is set explicitly,
/// whatever the umask or the folder would give it. What is at path and is not a regular
/// file (a symbolic link, a FIFO, a device, a folder) is refused before anything is written:
/// renaming over it would replace it, and opening it could block or act on a device.
/// Throws fd::Error, "Cannot write PATH: why", when any of it fails; path is then as it was
/// and no new file is left beside it.
void writeWholeFile(const std::filesystem::path& path, std::string_view bytes,
                    Readers readers = Readers::Owner);

} // namespace fd
