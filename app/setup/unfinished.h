#pragma once

#include "setup/init_plan.h"
#include "setup/secret_store.h"
#include "setup/steps.h"

namespace fd::setup {

/// Puts back what the plan's run changed, as far as it got: removes the database it
/// created (only while it is the file the run made: one put there or changed since is
/// left, and done says so), writes back or removes the settings file, removes the secrets that had
/// no entry before it (a secret it replaced cannot be put back: its old value was never kept) and
/// the folders made for them while empty. Once all of that is put back, the plan's file is
/// removed; else it stays for the next run. Never throws.
PutBack putBackUnfinished(const InitPlan& plan, SecretStore& secrets) noexcept;

} // namespace fd::setup
