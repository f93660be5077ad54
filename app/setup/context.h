#pragma once

#include "setup/aside.h"
#include "setup/secret_store.h"

#include <string>

namespace fd::setup {

/// Who runs the steps: where the secrets are kept, how the slow steps run, and how the
/// caller says "do it again" at the end of a message ("run {prog} init again",
/// "press Готово again").
struct Context {
    SecretStore& secrets;
    Aside aside = inPlace;
    std::string again = "try again";
};

} // namespace fd::setup
