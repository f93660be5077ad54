#pragma once

class QLockFile;

namespace fd {

/// Takes lock once, without waiting, with the running program's file name (without ".exe")
/// written into it as its holder's application: a later taker tells a holder that still runs
/// from a process of another program under the same id by that name. False when another
/// process holds it, or it cannot be made (lock.error() tells which).
bool tryLockNamingThisProgram(QLockFile& lock);

} // namespace fd
