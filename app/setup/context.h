#pragma once

#include "setup/secret_store.h"
#include "setup/slow_step_runner.h"

#include <string>

namespace fd::setup {

/// Who runs the steps: where the secrets are kept, how the slow steps run, and how the
/// caller says "do it again" at the end of a message ("run {prog} init again",
/// "press Готово again").
struct Context {
    SecretStore& secrets;
    SlowStepRunner runSlowStep = runOnThisThread;
    std::string howToRetry = "try again";
};

} // namespace fd::setup
