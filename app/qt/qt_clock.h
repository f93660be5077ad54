#pragma once

#include "serial_link.h"

namespace fd {

/// Pauses that keep the window painting: a local event loop that leaves user input queued.
class QtClock final : public Clock {
public:
    void Sleep(milliseconds duration) override;
};

} // namespace fd
