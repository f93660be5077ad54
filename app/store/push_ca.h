// The private CA a push trusts alone (the setting CaFile, or fdlink-query --ca).
#pragma once

#include <QList>
#include <QSslCertificate>
#include <QString>

namespace fd {

/// The certificates of the CA's PEM file, the same check at set-up and in every run: the
/// file must be a regular file (a FIFO would hold the program, a device be read without
/// end) of at most 1 MiB, the user's own or the system's (root's, such as those under
/// /etc/ssl), which no one else may write to (who could, could swap the trust anchor and
/// take the credential), and every certificate in it must be one, at least one. Throws
/// fd::Error naming the file and saying why.
QList<QSslCertificate> readPushCaFile(const QString& path);

} // namespace fd
