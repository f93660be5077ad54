#pragma once

#include "core/secret.h"
#include "store/credentials.h"

#include <optional>
#include <string_view>

namespace fd::setup {

// The setup steps keep and read the secrets through the store's one interface.
using fd::SecretStore;
using fd::SystemSecrets;

/// Whether the store takes a write, by writing a throwaway entry and removing it again. A
/// locked store answers reads as if it had no entries; only a write tells. Throws
/// fd::Error when it takes none. On a desktop the write may bring up the store's own
/// prompt to unlock it.
void checkTakesWrites(SecretStore& secrets);

} // namespace fd::setup
