/*
 * Builds a file's identity from one handle that asks only for its attributes; a path that cannot
 * be opened, a folder or a reparse point gives none.
 */
#include "platform/file_identity.h"

// clang-format off
#include <windows.h>
// clang-format on

namespace fd {

std::optional<std::string> fileIdentity(const std::filesystem::path& path) {
    const HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool read = GetFileInformationByHandle(file, &info) != 0;
    // Closed before the result is judged, so both returns below leave no handle open.
    CloseHandle(file);
    if (!read ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        return std::nullopt;
    }
    const auto wide = [](DWORD high, DWORD low) {
        // Widened before the shift, because a DWORD has only 32 bits: high 1 and low 5 give
        // 4294967301.
        return (static_cast<unsigned long long>(high) << 32) | low;
    };
    return std::to_string(info.dwVolumeSerialNumber) + ":" +
           std::to_string(wide(info.nFileIndexHigh, info.nFileIndexLow)) + ":" +
           std::to_string(wide(info.nFileSizeHigh, info.nFileSizeLow)) + ":" +
           std::to_string(
               wide(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime));
}

} // namespace fd
