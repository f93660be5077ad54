#pragma once

namespace fd {

/// For a program that holds secrets, first thing at its start. On Linux the process becomes
/// non-dumpable: a crash writes no core file, and other processes of the same user can
/// neither read its memory (/proc/PID/mem, environ) nor attach a debugger to it. On Windows
/// the reports that Windows Error Reporting makes of a crash leave out the heap, where the
/// secrets are.
void keepSecretsOutOfDumps() noexcept;

} // namespace fd
