#include "store/user_folders.h"

#include <QFileInfo>
#include <QStandardPaths>

namespace fd {

namespace {

/// The folder the variable names, else Qt's location of that kind (Qt's configuration
/// location on Windows is the local, non-roaming one).
QString fdlinkIn(const char* variable, QStandardPaths::StandardLocation fallback) {
    QString folder = qEnvironmentVariable(variable);
    if (folder.isEmpty()) {
        folder = QStandardPaths::writableLocation(fallback);
    }
    return QFileInfo(folder + QStringLiteral("/fdlink")).absoluteFilePath();
}

} // namespace

QString userSettingsFolder() {
    return fdlinkIn("APPDATA", QStandardPaths::GenericConfigLocation);
}

QString userDataFolder() {
    return fdlinkIn("LOCALAPPDATA", QStandardPaths::GenericDataLocation);
}

} // namespace fd
