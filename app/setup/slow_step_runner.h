#pragma once

#include <functional>

namespace fd::setup {

/// How a slow step (deriving the database key, hashing a login password) is run: in
/// place on the command line, off the window's thread in the setup window, so that the
/// window keeps painting. Whatever the step throws reaches the caller.
using SlowStepRunner = std::function<void(const std::function<void()>& step)>;

inline void runOnThisThread(const std::function<void()>& step) {
    step();
}

} // namespace fd::setup
