#pragma once

#include <chrono>

namespace fd {

using std::chrono::milliseconds;

/// Blocking pauses of the exchanges, and the time their deadlines are measured in. The real
/// clock keeps the window painting while it waits; tests use a virtual clock.
class Clock {
public:
    virtual ~Clock() = default;
    virtual void Sleep(milliseconds duration) = 0;
    /// The time on a steady clock, the one the link's waits run on.
    virtual milliseconds now() const = 0;
};

} // namespace fd
