#include "store/credentials.h"

#include "core/error.h"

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

std::string unavailable(const QKeychain::Job& job) {
    std::string text = "The credential store is unavailable";
    const QString reason = job.errorString();
    if (!reason.isEmpty()) {
        text += ": " + reason.toStdString();
    }
    return text;
}

} // namespace

std::optional<Secret> CredentialStore::read(std::string_view name) const {
    QKeychain::ReadPasswordJob job(kService);
    job.setKey(key(name));
    run(job);
    switch (job.error()) {
    case QKeychain::NoError:
        return Secret::fromText(job.textData());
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
