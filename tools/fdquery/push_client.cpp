#include "fdquery/push_client.h"

#include "core/error.h"
#include "store/push_ca.h"

#include <QAuthenticator>
#include <QEventLoop>
#include <QFile>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QSslError>
#include <QStringList>
#include <QTimer>
#include <algorithm>
#include <chrono>

namespace fdquery {

namespace {

/// The bytes of an answer that are read, for its message; the rest is not.
constexpr qsizetype kAnswerStart = 4096;

/// The receiver's text, its secrets masked, as one line of at most 300 bytes. Masked
/// before it is cut, so that no part of a secret is left at the cut.
std::string receiverText(const QByteArray& start, const std::vector<QByteArray>& secrets) {
    QByteArray body = QByteArray::fromStdString(maskSecrets(start.toStdString(), secrets));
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
    // Among these is OperationCanceledError, which abort() gives: a send ended by the stop flag is
    // Failed and not Retry.
    default:
        return false;
    }
}

} // namespace

std::string maskSecrets(std::string text, const std::vector<QByteArray>& secrets) {
    std::vector<QByteArray> forms;
    for (const QByteArray& secret : secrets) {
        if (!secret.isEmpty()) {
            forms.push_back(secret);
            forms.push_back(QUrl::toPercentEncoding(secret));
        }
    }
    // The longest first: a shorter secret inside a longer one would leave the rest of it.
    std::stable_sort(forms.begin(), forms.end(),
                     [](const QByteArray& a, const QByteArray& b) { return a.size() > b.size(); });
    QByteArray masked = QByteArray::fromStdString(text);
    for (const QByteArray& form : forms) {
        masked.replace(form, "[hidden]");
    }
    return masked.toStdString();
}

QList<QSslCertificate> readCaFile(const QString& path) {
    return fd::readPushCaFile(path);
}

/// One request on its way: its reply, what the wait saw, and the answer's start.
struct HttpSender::Reply {
    QNetworkReply* reply = nullptr;
    bool timedOut = false;
    QStringList tlsErrors;
    QByteArray start;
};

HttpSender::HttpSender(PushTarget target, const std::atomic<int>* stop)
    : target_(std::move(target)), stop_(stop) {
    QNetworkProxyFactory::setUseSystemConfiguration(true);
    // No challenge is answered, so that the target's credential is the only one ever sent:
    // a 401 or 407 stands, and is told.
    QObject::connect(&manager_, &QNetworkAccessManager::authenticationRequired,
                     [](QNetworkReply*, QAuthenticator*) {});
    QObject::connect(&manager_, &QNetworkAccessManager::proxyAuthenticationRequired,
                     [](const QNetworkProxy&, QAuthenticator*) {});
}

QNetworkRequest HttpSender::request(const PushFormat& format) const {
    // A user and password in the URL are not sent, not even to a receiver that asks.
    QNetworkRequest request(target_.url.adjusted(QUrl::RemoveUserInfo));
    for (const auto& [name, value] : format.headers) {
        const QByteArray header(name.data(), static_cast<qsizetype>(name.size()));
        const QByteArray text(value.data(), static_cast<qsizetype>(value.size()));
        if (header.compare("Content-Type", Qt::CaseInsensitive) == 0) {
            request.setHeader(QNetworkRequest::ContentTypeHeader, text);
        } else {
            request.setRawHeader(header, text);
        }
    }
    request.setHeader(QNetworkRequest::UserAgentHeader, target_.userAgent);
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
    return request;
}

void HttpSender::wait(Reply& sent, milliseconds timeout) {
    QNetworkReply* reply = sent.reply;
    // Every connection below ends with the loop, before what it refers to.
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::sslErrors, &loop, [&](const QList<QSslError>& errors) {
        for (const QSslError& error : errors) {
            sent.tlsErrors << error.errorString();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Only the answer's start is kept: once it is in, the reply is aborted rather than left
    // to gather the rest in memory. Its status stays, so a 2xx still counts as taken.
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
        sent.start += reply->read(kAnswerStart - sent.start.size());
        if (sent.start.size() >= kAnswerStart) {
            reply->abort();
        }
    });
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, [&] {
        sent.timedOut = true;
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
    // An attempt given up (aborted: timed out, or the answer's start is in) has closed the
    // reply: nothing more to read.
    if (reply->isOpen()) {
        sent.start += reply->read(kAnswerStart - sent.start.size());
    }
}

Attempt HttpSender::result(const Reply& sent, const PushFormat& format,
                           milliseconds timeout) const {
    QNetworkReply* reply = sent.reply;
    Attempt attempt;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid()) {
        const int code = status.toInt();
        attempt.kind = format.kindOfStatus(code);
        const QString phrase =
            reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        attempt.reason =
            "HTTP " + std::to_string(code) + (phrase.isEmpty() ? "" : " " + phrase.toStdString());
        if (const std::string text = receiverText(sent.start, target_.secrets); !text.empty()) {
            attempt.reason += ": " + text;
        }
        if (attempt.kind == Attempt::Kind::Failed && code >= 300 && code < 400) {
            const QUrl location = reply->header(QNetworkRequest::LocationHeader).toUrl();
            attempt.reason += " (redirected to " +
                              location.toString(QUrl::RemoveUserInfo).toStdString() +
                              ", which is not followed: set that URL)";
        }
        if (reply->hasRawHeader("Retry-After")) {
            attempt.retryAfter = parseRetryAfter(reply->rawHeader("Retry-After").toStdString(),
                                                 std::chrono::system_clock::now());
        }
    } else if (sent.timedOut) {
        attempt.kind = Attempt::Kind::Retry;
        attempt.reason =
            "no answer within " + std::to_string((timeout.count() + 999) / 1000) + " s";
    } else if (!sent.tlsErrors.isEmpty()) {
        attempt.kind = Attempt::Kind::Failed;
        attempt.reason = "the receiver's certificate does not verify: " +
                         sent.tlsErrors.join(QStringLiteral("; ")).toStdString();
    } else {
        const QNetworkReply::NetworkError error = reply->error();
        attempt.kind = worthRetrying(error) ? Attempt::Kind::Retry : Attempt::Kind::Failed;
        attempt.reason = reply->errorString().toStdString();
    }
    // The reason phrase, a redirect's target and Qt's own texts may repeat a secret too.
    attempt.reason = maskSecrets(std::move(attempt.reason), target_.secrets);
    return attempt;
}

Attempt HttpSender::send(const Request& outgoing, milliseconds timeout) {
    const std::string& body = outgoing.body;
    Reply sent;
    sent.reply = manager_.post(request(*outgoing.format),
                               QByteArray(body.data(), static_cast<qsizetype>(body.size())));
    wait(sent, timeout);
    Attempt attempt = result(sent, *outgoing.format, timeout);
    sent.reply->deleteLater();
    return attempt;
}

} // namespace fdquery
