#include "fdquery/push_client.h"

#include "core/error.h"

#include <QEventLoop>
#include <QFile>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QSslError>
#include <QStringList>
#include <QTimer>
#include <chrono>

namespace fdquery {

namespace {

/// The receiver's text, as one line of at most 300 bytes.
std::string receiverText(QByteArray body) {
    body = body.left(300).trimmed();
    for (char& c : body) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            c = ' ';
        }
    }
    return QString::fromUtf8(body).toStdString();
}

/// Network errors that another try may get past: the receiver restarting, a line that
/// dropped, a name that did not resolve this time.
bool worthRetrying(QNetworkReply::NetworkError error) {
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::InternalServerError:
    case QNetworkReply::ServiceUnavailableError:
    case QNetworkReply::UnknownServerError:
        return true;
    default:
        return false;
    }
}

} // namespace

QList<QSslCertificate> readCaFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw fd::Error("Cannot read the CA file " + path.toStdString() + ": " +
                        file.errorString().toStdString());
    }
    const QList<QSslCertificate> certificates =
        QSslCertificate::fromData(file.readAll(), QSsl::Pem);
    if (certificates.isEmpty()) {
        throw fd::Error("The CA file " + path.toStdString() + " holds no PEM certificate");
    }
    return certificates;
}

HttpSender::HttpSender(PushTarget target, const std::atomic<int>* stop)
    : target_(std::move(target)), stop_(stop) {
    QNetworkProxyFactory::setUseSystemConfiguration(true);
}

Attempt HttpSender::send(const std::string& body, milliseconds timeout) {
    QNetworkRequest request(target_.url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/x-protobuf"));
    request.setHeader(QNetworkRequest::UserAgentHeader, target_.userAgent);
    request.setRawHeader("Content-Encoding", "snappy");
    request.setRawHeader("X-Prometheus-Remote-Write-Version", "0.1.0");
    if (!target_.authorization.isEmpty()) {
        request.setRawHeader("Authorization", target_.authorization);
    }
    for (const auto& [name, value] : target_.headers) {
        request.setRawHeader(name, value);
    }
    // A redirect is told, not followed: the setting names where to send.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    if (target_.url.scheme() == QLatin1String("https")) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
        if (!target_.ca.isEmpty()) {
            tls.setCaCertificates(target_.ca);
        }
        request.setSslConfiguration(tls);
    }

    QNetworkReply* reply =
        manager_.post(request, QByteArray(body.data(), static_cast<qsizetype>(body.size())));
    // Every connection below ends with the loop, before what it refers to.
    QEventLoop loop;
    QStringList tlsErrors;
    QObject::connect(reply, &QNetworkReply::sslErrors, &loop, [&](const QList<QSslError>& errors) {
        for (const QSslError& error : errors) {
            tlsErrors << error.errorString();
        }
    });
    bool timedOut = false;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        reply->abort();
    });
    limit.start(std::chrono::milliseconds(timeout));
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &loop, [&] {
        if (stop_ != nullptr && stop_->load() != 0) {
            reply->abort();
        }
    });
    watch.start(50);
    if (!reply->isFinished()) {
        loop.exec();
    }
    limit.stop();
    watch.stop();

    Attempt attempt;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid()) {
        const int code = status.toInt();
        attempt.kind = kindOfStatus(code);
        const QString phrase =
            reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        attempt.reason =
            "HTTP " + std::to_string(code) + (phrase.isEmpty() ? "" : " " + phrase.toStdString());
        // An attempt given up after the headers (aborted) has closed the reply: no body.
        const QByteArray answer = reply->isOpen() ? reply->readAll() : QByteArray();
        if (const std::string text = receiverText(answer); !text.empty()) {
            attempt.reason += ": " + text;
        }
        if (attempt.kind == Attempt::Kind::Failed && code >= 300 && code < 400) {
            attempt.reason +=
                " (redirected to " +
                reply->header(QNetworkRequest::LocationHeader).toUrl().toString().toStdString() +
                ", which is not followed: set that URL)";
        }
        if (reply->hasRawHeader("Retry-After")) {
            attempt.retryAfter = parseRetryAfter(reply->rawHeader("Retry-After").toStdString(),
                                                 std::chrono::system_clock::now());
        }
    } else if (timedOut) {
        attempt.kind = Attempt::Kind::Retry;
        attempt.reason =
            "no answer within " + std::to_string((timeout.count() + 999) / 1000) + " s";
    } else if (!tlsErrors.isEmpty()) {
        attempt.kind = Attempt::Kind::Failed;
        attempt.reason = "the receiver's certificate does not verify: " +
                         tlsErrors.join(QStringLiteral("; ")).toStdString();
    } else {
        const QNetworkReply::NetworkError error = reply->error();
        attempt.kind = worthRetrying(error) ? Attempt::Kind::Retry : Attempt::Kind::Failed;
        attempt.reason = reply->errorString().toStdString();
    }
    reply->deleteLater();
    return attempt;
}

} // namespace fdquery
