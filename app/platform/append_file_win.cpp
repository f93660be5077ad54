/*
 * Opens a trace file for appending on Windows and writes each text to it as one unit among several
 * writers. The constructor needs the user's own access list first, then judges a probe handle with
 * unfit, opens the path for writing and judges that handle too. append locks the file, moves to
 * its end and writes from there, keeping the old size as the point to return to. Both turn a
 * failure into a translated fd::Error, and the handle lives as long as the object.
 */
#include "core/error.h"
#include "platform/append_file.h"
#include "platform/error_text.h"
#include "platform/owner_only_win.h"
#include "platform/win_text.h"

#include <QCoreApplication>
#include <aclapi.h>
#include <algorithm>

namespace fd {

namespace {

std::string said(const char* why) {
    return QCoreApplication::translate("fd::platform", why).toStdString();
}

[[noreturn]] void refuse(const std::filesystem::path& path, const std::string& why) {
    throw Error(QCoreApplication::translate("fd::platform", "Cannot open the trace file %1: %2")
                    .arg(QString::fromStdWString(path.wstring()), QString::fromStdString(why))
                    .toStdString());
}

/// Why the open file is not taken; empty when it is.
std::string unfit(HANDLE file, const OwnerOnly& security) {
    // The type is asked first because the attributes and the index read below belong to disk files
    // only.
    const DWORD type = GetFileType(file);
    if (type == FILE_TYPE_CHAR) {
        return said(QT_TRANSLATE_NOOP("fd::platform", "it is a device, not a file"));
    }
    if (type == FILE_TYPE_PIPE) {
        return said(QT_TRANSLATE_NOOP("fd::platform", "it is a pipe, not a file"));
    }
    BY_HANDLE_FILE_INFORMATION info{};
    // An unknown type and a disk file whose information cannot be read are refused alike.
    if (type != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info)) {
        return said(QT_TRANSLATE_NOOP("fd::platform", "it is not a file"));
    }
    // Tested before the folder attribute, because a junction carries both and is to be named as a
    // reparse point.
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        return said(
            QT_TRANSLATE_NOOP("fd::platform", "it is a symbolic link or another reparse point"));
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        return said(QT_TRANSLATE_NOOP("fd::platform", "it is a folder"));
    }
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                        nullptr, &descriptor) != ERROR_SUCCESS) {
        return said(QT_TRANSLATE_NOOP("fd::platform", "its owner cannot be read"));
    }
    // The owner points into the descriptor, so the comparison has to come before LocalFree. Where
    // the current user is not known, the file counts as another's.
    const bool own = security.user() != nullptr && EqualSid(owner, security.user());
    LocalFree(descriptor);
    return own ? std::string()
               : said(QT_TRANSLATE_NOOP("fd::platform", "it belongs to another user"));
}

/// Holds an exclusive lock of the whole file, as every writer of it takes one.
class Locked {
public:
    explicit Locked(HANDLE file) : file_(file) {
        // Without LOCKFILE_FAIL_IMMEDIATELY the call waits for the other writers. The range starts
        // at the zero offset in range_ and has the greatest length, so it also covers bytes still
        // to be added past the end.
        LockFileEx(file_, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &range_);
    }
    // Unlocking must name the same offset and length as the lock did.
    ~Locked() { UnlockFileEx(file_, 0, MAXDWORD, MAXDWORD, &range_); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    HANDLE file_;
    OVERLAPPED range_{};
};

} // namespace

AppendFile::AppendFile(const std::filesystem::path& path) : path_(path) {
    OwnerOnly security;
    // Checked before the path is touched, so a refusal here creates no file.
    if (security.attributes() == nullptr || security.acl() == nullptr) {
        refuse(path, said(QT_TRANSLATE_NOOP("fd::platform",
                                            "no access list of the user alone could be made")));
    }
    // Looked at first through a handle that can neither write nor follow a reparse point:
    // a folder, a reparse point, a device or a pipe is refused before it is opened for
    // writing.
    const HANDLE probe =
        CreateFileW(path.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    // Decides how the path is opened below: OPEN_EXISTING for a file that was seen, CREATE_NEW for
    // one that was not.
    const bool existed = probe != INVALID_HANDLE_VALUE;
    if (existed) {
        const std::string why = unfit(probe, security);
        // Closed before the refusal, which throws and would otherwise leave the handle open.
        CloseHandle(probe);
        if (!why.empty()) {
            refuse(path, why);
        }
    } else if (const DWORD error = GetLastError(); error != ERROR_FILE_NOT_FOUND) {
        // Only a missing file goes on to be created; a missing folder is ERROR_PATH_NOT_FOUND and
        // is refused here.
        refuse(path, errorText(static_cast<int>(error)));
    }
    // A new file gets the access list of the user alone.
    const HANDLE file = CreateFileW(
        path.c_str(), GENERIC_WRITE | READ_CONTROL | WRITE_DAC, FILE_SHARE_READ | FILE_SHARE_WRITE,
        existed ? nullptr : security.attributes(), existed ? OPEN_EXISTING : CREATE_NEW,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    // A path that changed since the probe can fail here: CREATE_NEW does not take a file that has
    // appeared, nor OPEN_EXISTING one that has gone. The open handle does not share deletion, so
    // the file cannot be deleted or renamed while it is held.
    if (file == INVALID_HANDLE_VALUE) {
        refuse(path, errorText(static_cast<int>(GetLastError())));
    }
    // The same again on what was opened, in case the path changed in between.
    std::string why = unfit(file, security);
    // A new file got its list when it was created. For an existing one the list is replaced, and
    // the PROTECTED flag keeps the folder's entries from being inherited into it.
    if (why.empty() && existed &&
        SetSecurityInfo(file, SE_FILE_OBJECT,
                        DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                        nullptr, security.acl(), nullptr) != ERROR_SUCCESS) {
        why = said(
            QT_TRANSLATE_NOOP("fd::platform", "its access list cannot be made the user's alone"));
    }
    // The destructor does not run for a constructor that throws, so the handle is closed here.
    if (!why.empty()) {
        CloseHandle(file);
        refuse(path, why);
    }
    handle_ = reinterpret_cast<std::intptr_t>(file);
}

AppendFile::~AppendFile() {
    CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

void AppendFile::append(std::string_view text) {
    const HANDLE file = reinterpret_cast<HANDLE>(handle_);
    const Locked lock(file);
    LARGE_INTEGER before{};
    DWORD error = 0;
    // The handle has its own position, which does not follow what others append, so it is set to
    // the current end each time, under the lock.
    if (!GetFileSizeEx(file, &before) || !SetFilePointerEx(file, before, nullptr, FILE_BEGIN)) {
        error = GetLastError();
    }
    for (std::string_view rest = text; error == 0 && !rest.empty();) {
        DWORD written = 0;
        // WriteFile counts in a DWORD, so the text goes out in pieces of at most 1 MiB: 2,500,000
        // bytes become 1,048,576, 1,048,576 and 402,848.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 1u << 20));
        if (!WriteFile(file, rest.data(), chunk, &written, nullptr)) {
            error = GetLastError();
        } else if (written == 0) {
            // A write that succeeds with nothing written would repeat for ever, so it is made an
            // error.
            error = ERROR_WRITE_FAULT;
        }
        rest.remove_prefix(written);
    }
    // The code was kept in error because the calls that cut the file can change GetLastError.
    if (error != 0) {
        // Under the lock the file's end is this text's own: cutting it leaves the others'.
        if (SetFilePointerEx(file, before, nullptr, FILE_BEGIN)) {
            SetEndOfFile(file);
        }
        throw Error(
            QCoreApplication::translate("fd::platform", "Cannot write the trace file %1: %2")
                .arg(QString::fromStdWString(path_.wstring()),
                     QString::fromStdString(errorText(static_cast<int>(error))))
                .toStdString());
    }
}

std::uint64_t currentProcessId() {
    return GetCurrentProcessId();
}

} // namespace fd
