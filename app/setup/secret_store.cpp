/*
 * Tests a store by a write and a removal, letting either one's exception through.
 */
#include "setup/secret_store.h"

namespace fd::setup {

void checkTakesWrites(SecretStore& secrets) {
    constexpr std::string_view kProbe = "StoreCheck";
    secrets.write(kProbe, "x");
    secrets.remove(kProbe);
}

} // namespace fd::setup
