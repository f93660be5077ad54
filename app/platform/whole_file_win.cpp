/*
 * Replaces a file on Windows in one move: the bytes go to a new file beside the target, are
 * flushed, and the finished file is then moved over the old one. Before anything is created, the
 * target is probed and the access list prepared, so a refusal there leaves the folder untouched.
 * From the creation on, the first error code is carried to the end, where the new file is deleted
 * and the code becomes the exception's text.
 */
#include "core/error.h"
#include "platform/error_text.h"
#include "platform/owner_only_win.h"
#include "platform/whole_file.h"
#include "platform/win_text.h"

#include <QCoreApplication>
#include <algorithm>
#include <random>

namespace fd {

namespace {

std::string said(const char* why) {
    return QCoreApplication::translate("fd::platform", why).toStdString();
}

/// Why what is at path is no regular file; empty when it is one or nothing is there.
/// Looked at through a handle that can neither write nor follow a reparse point.
std::string notAFile(const std::filesystem::path& path) {
    // Asking for attributes alone and sharing everything lets the probe work beside programs that
    // have the file open. Backup semantics are needed to get a handle on a folder at all.
    const HANDLE probe = CreateFileW(
        path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (probe == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // Only a missing file counts as nothing there. A missing folder gives a different code,
        // ERROR_PATH_NOT_FOUND, and is refused with the system's text.
        return error == ERROR_FILE_NOT_FOUND ? std::string() : errorText(static_cast<int>(error));
    }
    std::string why;
    BY_HANDLE_FILE_INFORMATION info{};
    const DWORD type = GetFileType(probe);
    if (type == FILE_TYPE_CHAR) {
        why = said(QT_TRANSLATE_NOOP("fd::platform", "it is a device, not a file"));
    } else if (type == FILE_TYPE_PIPE) {
        why = said(QT_TRANSLATE_NOOP("fd::platform", "it is a pipe, not a file"));
    } else if (type != FILE_TYPE_DISK || !GetFileInformationByHandle(probe, &info)) {
        // The attributes are asked for only once the handle is known to be on a disk; the two
        // branches below rely on info having been filled here.
        why = said(QT_TRANSLATE_NOOP("fd::platform", "it is not a file"));
    } else if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        // Tested before the folder attribute, because a junction or a link to a folder carries
        // both.
        why = said(
            QT_TRANSLATE_NOOP("fd::platform", "it is a symbolic link or another reparse point"));
    } else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        why = said(QT_TRANSLATE_NOOP("fd::platform", "it is a folder"));
    }
    CloseHandle(probe);
    return why;
}

/// Writes all of bytes; 0, or the code of the write that failed.
DWORD writeAll(HANDLE file, std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD written = 0;
        // WriteFile takes a 32-bit count, so the bytes go out in pieces of at most 1 MiB:
        // 3,000,000 bytes are offered as 1,048,576, 1,048,576 and 902,848.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
        if (!WriteFile(file, bytes.data(), chunk, &written, nullptr)) {
            return GetLastError();
        }
        if (written == 0) {
            // A write that succeeds without taking a byte would otherwise repeat forever.
            return ERROR_WRITE_FAULT;
        }
        bytes.remove_prefix(written);
    }
    return 0;
}

} // namespace

void writeWholeFile(const std::filesystem::path& path, std::string_view bytes, Readers readers) {
    const auto fail = [&](const std::string& why) {
        return Error(QCoreApplication::translate("fd::platform", "Cannot write %1: %2")
                         .arg(QString::fromStdWString(path.wstring()), QString::fromStdString(why))
                         .toStdString());
    };
    if (const std::string why = notAFile(path); !why.empty()) {
        throw fail(why);
    }
    // Declared at function level so that it outlives the creation of the file, which uses the
    // pointer it hands out. For Readers::Everyone access stays null, and the new file inherits
    // from its folder.
    OwnerOnly security;
    SECURITY_ATTRIBUTES* access = nullptr;
    if (readers == Readers::Owner && (access = security.attributes()) == nullptr) {
        throw fail(said(
            QT_TRANSLATE_NOOP("fd::platform", "no access list of the user alone could be made")));
    }

    removeWriteLeftovers(path.has_parent_path() ? path.parent_path() : ".", path.filename());
    // A name beside path that no reader of the folder takes for path's.
    std::random_device random;
    std::filesystem::path made;
    HANDLE file = INVALID_HANDLE_VALUE;
    // Starting with this code lets the loop in. Only a name already taken leads to another try;
    // success or another error ends it, and after 100 taken names this code is what gets thrown.
    DWORD error = ERROR_FILE_EXISTS;
    for (int attempt = 0; attempt < 100 && error == ERROR_FILE_EXISTS; ++attempt) {
        made = wholeFileTemporaryName(path, static_cast<unsigned>(random()));
        // CREATE_NEW never opens an existing file, and a share mode of 0 keeps others from opening
        // this one while it is being written.
        file = CreateFileW(made.c_str(), GENERIC_WRITE, 0, access, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        error = file == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    }
    if (error != 0) {
        throw fail(errorText(static_cast<int>(error)));
    }
    error = writeAll(file, bytes);
    // A full disk may show only here, when what the system held back is written out.
    if (error == 0 && !FlushFileBuffers(file)) {
        error = GetLastError();
    }
    // Closed before the move on purpose: the handle shares nothing, so the file could not be
    // renamed while it is open.
    CloseHandle(file);
    if (error == 0 && !MoveFileExW(made.c_str(), path.c_str(),
                                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = GetLastError();
    }
    if (error != 0) {
        DeleteFileW(made.c_str());
        throw fail(errorText(static_cast<int>(error)));
    }
}

} // namespace fd
