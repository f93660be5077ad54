/*
 * Loads the CA certificates from a PEM file and accepts them all or none, so that a damaged block
 * is reported and not silently left out.
 */
#include "store/push_ca.h"

#include "core/error.h"
#include "store/push_settings.h"

namespace fd {

namespace {

constexpr qint64 kCaLimit = 1024 * 1024;

} // namespace

QList<QSslCertificate> readPushCaFile(const QString& path) {
    const QByteArray bytes = readPushFile(path, "The CA file", kCaLimit, true);
    QList<QSslCertificate> certificates = QSslCertificate::fromData(bytes, QSsl::Pem);
    certificates.removeIf([](const QSslCertificate& c) { return c.isNull(); });
    // Counted in the raw text because fromData leaves out blocks it cannot parse: 3 markers with 2
    // certificates parsed means 1 is unreadable, and the file is refused.
    const qsizetype blocks = bytes.count("-----BEGIN CERTIFICATE-----");
    const std::string named = "The CA file " + path.toStdString();
    if (certificates.isEmpty()) {
        throw Error(named + " holds no certificate that can be read (PEM: -----BEGIN "
                            "CERTIFICATE----- ... -----END CERTIFICATE-----)");
    }
    if (certificates.size() < blocks) {
        throw Error(named + " holds " + std::to_string(blocks) + " certificates, of which " +
                    std::to_string(blocks - certificates.size()) + " cannot be read");
    }
    return certificates;
}

} // namespace fd
