#pragma once

#include <chrono>

namespace fd {

using std::chrono::milliseconds;

/// Blocking pauses of the exchanges. The real clock keeps the window painting while it
/// waits; tests use a virtual clock.
class Clock {
public:
    virtual ~Clock() = default;
    virtual void Sleep(milliseconds duration) = 0;
};

} // namespace fd
