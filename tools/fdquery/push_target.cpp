/*
 * Gathers the stored settings, the stored credential and the CA into one Push. The credential
 * becomes an Authorization value and secret headers, and each is also listed among the texts to
 * mask. The digest that tells receivers apart is built from header names and not their values, so
 * a renewed secret does not make another receiver.
 */
#include "fdquery/push_target.h"

#include "cli/command_line.h"
#include "core/error.h"
#include "store/push_settings.h"
#include "store/settings_file.h"

#include <QCryptographicHash>
#include <QUrl>
#include <optional>

namespace fdquery {

namespace {

/// The credential's secret as the Authorization value, and the header values of the secret
/// headers; each among the target's secrets, masked wherever a receiver's text is printed.
void addCredential(PushTarget& target, const fd::PushSettings& settings,
                   const fd::PushCredential& credential) {
    QByteArray value(credential.secret.view().data(),
                     static_cast<qsizetype>(credential.secret.view().size()));
    // A credential without a user is a bearer token. With user u and secret s, the value is "Basic
    // " and the base64 of "u:s"; the base64 alone is masked too, in case a receiver repeats it
    // without the scheme.
    if (settings.user.isEmpty()) {
        target.authorization = "Bearer " + value;
    } else {
        QByteArray pair = settings.user.toUtf8() + ':' + value;
        target.secrets.push_back(pair.toBase64());
        target.authorization = "Basic " + target.secrets.back();
        pair.fill('\0');
    }
    target.secrets.push_back(target.authorization);
    // A deep copy, so that value shares its buffer with nothing and the fill below overwrites
    // these bytes in place instead of detaching first.
    target.secrets.emplace_back(value.constData(), value.size());
    value.fill('\0');
    for (const auto& [name, secret] : credential.headers) {
        const QByteArray header(secret.view().data(), static_cast<qsizetype>(secret.view().size()));
        target.headers.emplace_back(name.toUtf8(), header);
        target.secrets.push_back(header);
    }
}

} // namespace

Push readPush(const QString& caFile, const std::string& program) {
    const std::optional<fd::PushSettings> settings = fd::readPushSettings();
    if (!settings) {
        throw fd::Error{"--remote-write: no receiver is set for this user (" +
                        fd::settingsFilePath().toStdString() +
                        "): fdlink-setup remote-write URL sets one"};
    }
    Push push;
    push.format = pushFormats().front();
    push.target.url = QUrl(settings->url);
    push.shop = settings->shop.toStdString();
    // Only the credential given for this receiver and user: one left by a set-up stopped
    // half way, for another, is refused.
    if (const std::optional<fd::PushCredential> credential =
            fd::readPushCredentialFor(*settings, "run fdlink-setup remote-write again")) {
        addCredential(push.target, *settings, *credential);
    }
    for (const QString& header : settings->headers) {
        // Split at the first equals sign, so a value may hold more of them: "X-A=b=c" gives the
        // name "X-A" and the value "b=c".
        const qsizetype equals = header.indexOf(u'=');
        push.target.headers.emplace_back(header.left(equals).trimmed().toUtf8(),
                                         header.mid(equals + 1).trimmed().toUtf8());
    }
    // Both sources of headers must be in the target by now, as their names go into the digest in
    // the order they were added. Reordering these steps would change the digest of an unchanged
    // receiver.
    QCryptographicHash receiver(QCryptographicHash::Sha256);
    receiver.addData(settings->url.toUtf8() + '\n' + settings->user.toUtf8());
    for (const auto& [header, value] : push.target.headers) {
        receiver.addData('\n' + header);
    }
    push.receiver = receiver.result().toHex().toStdString();
    const QString ca = caFile.isEmpty() ? settings->caFile : caFile;
    if (!ca.isEmpty()) {
        push.target.ca = readCaFile(ca);
    }
    push.target.userAgent =
        QByteArray::fromStdString(program + "/" + std::string(fd::cli::versionNumber()));
    return push;
}

} // namespace fdquery
