// fdlink-setup remote-write: where fdlink-query --remote-write pushes to.
#pragma once

#include <QStringList>
#include <ostream>
#include <string>

namespace appsetup {

/// remote-write URL [--shop NAME] [--user NAME] [--header NAME=VALUE]...
/// [--secret-header NAME]... [--ca FILE] [--stdin], or remote-write off; args are the whole
/// command line. Throws UsageError, or Refused when it cannot be done.
int remoteWrite(const QStringList& args);

/// What show tells of the push: everything but the credential, which is set or not, and
/// the headers' values; program names the tool in what it says to do.
void showRemoteWrite(std::ostream& out, const std::string& program);

} // namespace appsetup
