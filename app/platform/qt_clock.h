#pragma once

#include "core/clock.h"

namespace fd {

/// Pauses that keep the window painting: a local event loop that leaves user input queued.
class QtClock final : public Clock {
public:
    void Sleep(milliseconds duration) override;
    milliseconds now() const override;
};

/// Milliseconds on the system's steady clock, the time source of the real program.
milliseconds steadyNow();

} // namespace fd
