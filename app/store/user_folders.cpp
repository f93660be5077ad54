/*
 * Appends "/fdlink" to Qt's generic configuration and data locations and makes the results
 * absolute; the paths are only computed, no folder is created.
 */
#include "store/user_folders.h"

#include <QFileInfo>
#include <QStandardPaths>

namespace fd {

QString userSettingsFolder() {
    return QFileInfo(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                     QStringLiteral("/fdlink"))
        .absoluteFilePath();
}

QString userDataFolder() {
    return QFileInfo(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                     QStringLiteral("/fdlink"))
        .absoluteFilePath();
}

} // namespace fd
