#pragma once

#include "core/secret.h"
#include "store/settings_file.h"

#include <QFileInfo>
#include <QString>
#include <optional>
#include <string>
#include <string_view>

namespace fd {

/// Names of the two secrets, as entries of the credential store.
inline constexpr std::string_view kDatabasePassword = "DatabasePassword";
inline constexpr std::string_view kServiceAccessCode = "ServiceAccessCode";
/// The new database password while the database is re-keyed with it: stored before the
/// re-key and removed once DatabasePassword holds it, so that a change stopped half way is
/// found and finished (or undone) by the next program that opens the database.
inline constexpr std::string_view kDatabasePasswordPending = "DatabasePasswordPending";

/// The secrets of one settings file in the system credential store: the Secret Service
/// through QtKeychain on Linux, the Credential Manager on Windows.
///
/// Entries are in the service "fdlink", each key prefixed by the absolute path of the
/// settings file, so a test or demo folder never reads or overwrites the real ones. On Linux
/// the store's jobs are asynchronous; each call there runs a local event loop until its job
/// ends, so a QCoreApplication must exist. On Windows an entry is a generic credential named
/// "fdlink/<key>". Secrets are UTF-8 text. Error texts never hold one.
class CredentialStore {
public:
    explicit CredentialStore(const QString& settingsFile)
        : prefix_(QFileInfo(settingsFile).absoluteFilePath() + QLatin1Char(':')) {}

    /// The secret, or nothing when the store has no such entry (a locked store answers so
    /// too). Throws fd::Error when the store cannot be reached or refuses.
    std::optional<Secret> read(std::string_view name) const;
    /// Stores or replaces the secret. Throws fd::Error when that fails, and on Windows for a
    /// secret of more than 2560 bytes, the most the Credential Manager takes.
    void write(std::string_view name, std::string_view secret);
    /// Deletes the entry; an absent entry is no error.
    void remove(std::string_view name);

    /// The key of an entry: "<settings file>:<name>".
    QString key(std::string_view name) const {
        return prefix_ + QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    }

    static inline const QString kService = QStringLiteral("fdlink");

private:
    QString prefix_;
};

/// Where the programs keep and read the secrets, the one way to them: the system credential
/// store (SystemSecrets), or in a test one that fails on purpose.
class SecretStore {
public:
    virtual ~SecretStore() = default;
    /// As fd::CredentialStore: nothing when there is no such entry; fd::Error when the
    /// store cannot be reached.
    virtual std::optional<Secret> read(std::string_view name) const = 0;
    virtual void write(std::string_view name, std::string_view secret) = 0;
    virtual void remove(std::string_view name) = 0;
};

/// The system credential store, with the entries of the settings file.
class SystemSecrets final : public SecretStore {
public:
    explicit SystemSecrets(const QString& settingsFile = settingsFilePath())
        : store_(settingsFile) {}

    std::optional<Secret> read(std::string_view name) const override { return store_.read(name); }
    void write(std::string_view name, std::string_view secret) override {
        store_.write(name, secret);
    }
    void remove(std::string_view name) override { store_.remove(name); }

private:
    CredentialStore store_;
};

} // namespace fd
