#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace fd {

/// A regular file of the current user's, opened for appending and shared with other
/// writers. Opening refuses, with fd::Error saying why, a symbolic link (on Windows any
/// reparse point) at the path's last component, a FIFO, a device, a folder and a file that
/// belongs to another user: in a folder others can write to, such a file could have been
/// put there to read what is written, or to block the program. A new file is created
/// readable and writable by its owner alone, and an existing one is made so.
class AppendFile {
public:
    explicit AppendFile(const std::filesystem::path& path);
    ~AppendFile();
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    /// Appends text whole, under an exclusive lock of the file that every writer of it
    /// takes. Throws fd::Error with the system's reason when it cannot; the file is then
    /// cut back to what it held before, so that no half of text stays in it.
    void append(std::string_view text);

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    std::intptr_t handle_; // a descriptor on POSIX, a HANDLE on Windows
};

/// The id of the running process.
std::uint64_t currentProcessId();

} // namespace fd
