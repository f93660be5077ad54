#include "store/credentials.h"

#include "core/error.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <qt6keychain/keychain.h>

namespace fd {

namespace {

QString toQString(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

/// Starts the job and waits for its end in a local event loop. The job may also end inside
/// start() itself (no backend at all), hence the flag.
void run(QKeychain::Job& job) {
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    QEventLoop loop;
    bool finished = false;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    job.start();
    if (!finished) {
        loop.exec();
    }
}

/// What QtKeychain reports, in the program's language where it tells one of the failures a
/// user can do something about; the store's own text follows.
std::string unavailable(const QKeychain::Job& job) {
    const QString reason = job.errorString();
    QString why;
    switch (job.error()) {
    case QKeychain::AccessDeniedByUser:
    case QKeychain::AccessDenied:
        why = QCoreApplication::translate("fd::store", "access was denied");
        break;
    case QKeychain::NoBackendAvailable:
        why = QCoreApplication::translate("fd::store", "no credential store is running");
        break;
    default:
        break;
    }
    QString text;
    if (!why.isEmpty() && !reason.isEmpty()) {
        //: %1 is why, in our words; %2 the credential store's own text.
        text =
            QCoreApplication::translate("fd::store", "The credential store is unavailable: %1 (%2)")
                .arg(why, reason);
    } else if (!why.isEmpty() || !reason.isEmpty()) {
        text = QCoreApplication::translate("fd::store", "The credential store is unavailable: %1")
                   .arg(why.isEmpty() ? reason : why);
    } else {
        text = QCoreApplication::translate("fd::store", "The credential store is unavailable");
    }
    return text.toStdString();
}

} // namespace

std::optional<Secret> CredentialStore::read(std::string_view name) const {
    QKeychain::ReadPasswordJob job(kService);
    job.setKey(key(name));
    run(job);
    switch (job.error()) {
    case QKeychain::NoError: {
        // The job's own bytes, shared rather than copied, so that they are wiped here:
        // textData() would hand over a copy of them, and the job would free its own as
        // they are. Written to through constData() on purpose: the buffer is shared with the
        // job, and data() would copy it first.
        const QByteArray bytes = job.binaryData();
        Secret secret(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        wipeBytes(const_cast<char*>(bytes.constData()), static_cast<std::size_t>(bytes.size()));
        return secret;
    }
    case QKeychain::EntryNotFound:
        return std::nullopt;
    default:
        throw Error(unavailable(job));
    }
}

void CredentialStore::write(std::string_view name, std::string_view secret) {
    QKeychain::WritePasswordJob job(kService);
    job.setKey(key(name));
    QString text = toQString(secret);
    job.setTextData(text);
    text.fill(QChar(0));
    run(job);
    if (job.error() != QKeychain::NoError) {
        throw Error(unavailable(job));
    }
}

void CredentialStore::remove(std::string_view name) {
    QKeychain::DeletePasswordJob job(kService);
    job.setKey(key(name));
    run(job);
    if (job.error() != QKeychain::NoError && job.error() != QKeychain::EntryNotFound) {
        throw Error(unavailable(job));
    }
}

} // namespace fd
