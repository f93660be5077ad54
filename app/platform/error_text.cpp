#include "platform/error_text.h"

#include <QCoreApplication>
#include <cerrno>
#include <cstring>

namespace fd {

std::string errorText(int code) {
    const char* ours = nullptr;
    switch (code) {
    case EACCES:
    case EPERM:
        ours = QT_TRANSLATE_NOOP("fd::platform", "access is denied");
        break;
    case ENOSPC:
        ours = QT_TRANSLATE_NOOP("fd::platform", "there is no room left on the disk");
        break;
    case EDQUOT:
        ours = QT_TRANSLATE_NOOP(
            "fd::platform", "the user's disk quota is used up (the disk itself may have room)");
        break;
    case EROFS:
        ours = QT_TRANSLATE_NOOP("fd::platform", "the disk is read-only");
        break;
    case ENOENT:
        ours = QT_TRANSLATE_NOOP("fd::platform", "it or its folder does not exist");
        break;
    case ENOTDIR:
        ours = QT_TRANSLATE_NOOP("fd::platform", "a part of its path is not a folder");
        break;
    case EISDIR:
        ours = QT_TRANSLATE_NOOP("fd::platform", "it is a folder");
        break;
    case EFBIG:
        ours = QT_TRANSLATE_NOOP("fd::platform", "the file has grown too large");
        break;
    case EIO:
        ours = QT_TRANSLATE_NOOP("fd::platform", "the disk could not be read or written");
        break;
    case EBUSY:
    case ETXTBSY:
        ours = QT_TRANSLATE_NOOP("fd::platform", "another program is using it");
        break;
    default:
        return std::strerror(code);
    }
    return QCoreApplication::translate("fd::platform", ours).toStdString();
}

} // namespace fd
