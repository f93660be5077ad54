#pragma once

#include "core/secret.h"
#include "store/credentials.h"
#include "store/settings.h"

#include <optional>
#include <string_view>

namespace fd::setup {

/// Where the setup steps keep the two secrets: the system credential store, or in a test
/// one that fails on purpose.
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

/// Whether the store takes a write, by writing a throwaway entry and removing it again. A
/// locked store answers reads as if it had no entries; only a write tells. Throws
/// fd::Error when it takes none. On a desktop the write may bring up the store's own
/// prompt to unlock it.
void checkTakesWrites(SecretStore& secrets);

} // namespace fd::setup
