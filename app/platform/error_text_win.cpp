#include "platform/error_text.h"
#include "platform/win_text.h"

#include <QCoreApplication>

namespace fd {

namespace {

/// ERROR_DISK_QUOTA_EXCEEDED, which MinGW's headers lack.
constexpr int kDiskQuotaExceeded = 1295;

} // namespace

std::string errorText(int code) {
    const char* ours = nullptr;
    switch (code) {
    case ERROR_ACCESS_DENIED:
        ours = QT_TRANSLATE_NOOP("fd::platform", "access is denied");
        break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        ours = QT_TRANSLATE_NOOP("fd::platform", "there is no room left on the disk");
        break;
    case kDiskQuotaExceeded:
        ours = QT_TRANSLATE_NOOP(
            "fd::platform", "the user's disk quota is used up (the disk itself may have room)");
        break;
    case ERROR_WRITE_PROTECT:
        ours = QT_TRANSLATE_NOOP("fd::platform", "the disk is read-only");
        break;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        ours = QT_TRANSLATE_NOOP("fd::platform", "it or its folder does not exist");
        break;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        ours = QT_TRANSLATE_NOOP("fd::platform", "another program is using it");
        break;
    default:
        return systemText(static_cast<DWORD>(code));
    }
    return QCoreApplication::translate("fd::platform", ours).toStdString() + " (" +
           std::to_string(code) + ")";
}

} // namespace fd
