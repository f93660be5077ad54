#pragma once

#include <chrono>
#include <string>

namespace fd::setup {

/// The lock of the setup, held while a set-up command or the setup window changes anything
/// (the settings file, the secrets, the database), so that two of them never change one
/// setup at once: "setup.lock" in the settings folder, which it makes for the user alone
/// when missing and removes again when it is left empty. A holder that has ended, even by
/// a kill, holds it no more; nor does a lock file that names no holder (empty after a power
/// cut, or unreadable) once it is 30 seconds old: it is removed. One of another computer
/// (a settings folder shared over the network) is never taken as ended: the refusal names
/// it, since when it is held, and which file to remove when no set-up runs there. The lock is the
/// process's: a second holder in the same process shares it, and it is let go when the last one
/// goes.
class SetupLock {
public:
    static constexpr std::chrono::milliseconds kWait{3000};

    /// Takes the lock, waiting up to wait while another program holds it. Throws Refused
    /// when it cannot: who holds it (the program, its process id and host) and that nothing
    /// was changed; again ends its message ("run {prog} init again").
    explicit SetupLock(const std::string& again, std::chrono::milliseconds wait = kWait);
    ~SetupLock();
    SetupLock(const SetupLock&) = delete;
    SetupLock& operator=(const SetupLock&) = delete;
};

} // namespace fd::setup
