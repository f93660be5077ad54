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
/// and no new file is left beside it. What earlier writes of path left beside it when they
/// were killed half way is removed first (removeWriteLeftovers).
void writeWholeFile(const std::filesystem::path& path, std::string_view bytes,
                    Readers readers = Readers::Owner);

/// The name of the new file beside path that writeWholeFile writes before it renames it:
/// ".NAME.tmp-PID-RANDOM" (hidden, and not ending in path's suffix, which a collector
/// reading "*.prom" would pick), PID the writing process's id.
std::filesystem::path wholeFileTemporaryName(const std::filesystem::path& path, unsigned random);

/// Removes from folder the new files of writeWholeFile that a kill or a power cut left there
/// (".NAME.tmp-*"): those whose writer process has ended, and any older than an hour. Only
/// those of the file name of when given; of every name when it is empty. What cannot be
/// removed stays, silently: a leftover is in nobody's way.
void removeWriteLeftovers(const std::filesystem::path& folder,
                          const std::filesystem::path& of = {});

} // namespace fd
