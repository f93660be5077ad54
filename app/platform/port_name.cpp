#include "platform/port_name.h"

#include "platform/qt_transport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>

namespace fd {

std::string portKey(const std::string& name) {
    const QByteArray path = devicePath(QString::fromStdString(name));
    struct stat info {};
    if (::stat(path.constData(), &info) != 0) {
        return "path " + QFile::encodeName(
                             QDir::cleanPath(QFileInfo(QFile::decodeName(path)).absoluteFilePath()))
                             .toStdString();
    }
    // A device node is the device it stands for, whichever node of it was named.
    if (S_ISCHR(info.st_mode)) {
        return "device " + std::to_string(info.st_rdev);
    }
    return "file " + std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
}

} // namespace fd
