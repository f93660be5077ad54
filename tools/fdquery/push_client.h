#pragma once

#include "fdquery/push.h"

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QUrl>
#include <atomic>
#include <string>
#include <utility>
#include <vector>

namespace fdquery {

/// Where and how a push goes.
struct PushTarget {
    /// The receiver; a user and password in it are never sent nor printed.
    QUrl url;
    /// The value of the Authorization header ("Basic ...", "Bearer ..."); empty: none.
    QByteArray authorization;
    /// More headers, such as a multi-tenant engine's tenant id.
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    /// The certificates of a private CA, which alone are then trusted; empty: the system's.
    QList<QSslCertificate> ca;
    QByteArray userAgent = "fdlink-query";
    /// What must never be printed: the Authorization value, its parts, the raw credential,
    /// the values of secret headers. A receiver's text that repeats one shows it masked.
    std::vector<QByteArray> secrets;
};

/// text with each of secrets, and its percent-encoded form, replaced by "[hidden]"; an
/// empty one is ignored.
std::string maskSecrets(std::string text, const std::vector<QByteArray>& secrets);

/// The push's requests over Qt Network: HTTP/1.1, over TLS with the
/// system's certificates (on Windows Schannel and the Windows certificate store) or the
/// target's CA alone, verified, never a fall-back to no verification; through the proxy
/// set for the PC (the proxy variables on Linux, the system's setting on Windows). Every
/// request carries its format's content headers, the target's headers and the target's
/// credential alone: no authentication challenge is answered. Its answer's status is
/// judged by its format. Only the first few KiB of an answer are read, for
/// its message. Runs in the thread of a QCoreApplication.
class HttpSender final : public Sender {
public:
    explicit HttpSender(PushTarget target, const std::atomic<int>* stop = nullptr);

    Attempt send(const Request& request, milliseconds timeout) override;

private:
    struct Reply;
    QNetworkRequest request(const PushFormat& format) const;
    void wait(Reply& reply, milliseconds timeout);
    Attempt result(const Reply& reply, const PushFormat& format, milliseconds timeout) const;

    PushTarget target_;
    const std::atomic<int>* stop_;
    QNetworkAccessManager manager_;
};

/// The certificates of a PEM file, for PushTarget::ca, checked as the set-up checks them
/// (fd::readPushCaFile). Throws fd::Error naming the file when it cannot be trusted or read
/// or holds none.
QList<QSslCertificate> readCaFile(const QString& path);

} // namespace fdquery
