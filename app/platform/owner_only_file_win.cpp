/*
 * Creates files and folders that carry the user's own access list from the moment they exist, so
 * there is no interval with inherited rights. OwnerOnly owns the descriptor that the attributes
 * point to and must live until the create call returns.
 */
#include "platform/owner_only_file.h"
#include "platform/owner_only_win.h"

namespace fd {

Creation createOwnerOnly(const std::filesystem::path& path) {
    OwnerOnly security;
    SECURITY_ATTRIBUTES* attributes = security.attributes();
    if (attributes == nullptr) {
        return Creation::Failed;
    }
    // CREATE_NEW refuses an existing file instead of opening it, so its content and access list
    // stay untouched.
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, attributes, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? Creation::Exists
                                                                           : Creation::Failed;
    }
    CloseHandle(file);
    return Creation::Created;
}

Creation createOwnerOnlyFolder(const std::filesystem::path& path) {
    OwnerOnly security(OwnerOnly::Inherit::ToContents);
    SECURITY_ATTRIBUTES* attributes = security.attributes();
    if (attributes == nullptr) {
        return Creation::Failed;
    }
    if (!CreateDirectoryW(path.c_str(), attributes)) {
        // Read before GetFileAttributesW, which may overwrite the last error.
        const DWORD error = GetLastError();
        const DWORD found = GetFileAttributesW(path.c_str());
        // A file of that name gives the same error, so the attributes decide. The invalid value
        // has every bit set and would otherwise pass for a folder.
        return error == ERROR_ALREADY_EXISTS && found != INVALID_FILE_ATTRIBUTES &&
                       (found & FILE_ATTRIBUTE_DIRECTORY)
                   ? Creation::Exists
                   : Creation::Failed;
    }
    return Creation::Created;
}

} // namespace fd
