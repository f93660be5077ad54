// Windows: what Windows Error Reporting puts into the report of a crash.
#include "platform/process_guard.h"

#include <windows.h>

// As the Windows SDK's werapi.h declares it (kernel32 exports it); MinGW's werapi.h does
// not compile on its own, as it lacks types it uses (HREPORT).
extern "C" HRESULT WINAPI WerSetFlags(DWORD flags);

namespace fd {

namespace {

// WER_FAULT_REPORTING_FLAG_NOHEAP of the Windows SDK.
constexpr DWORD kWerNoHeap = 1;

} // namespace

void keepSecretsOutOfDumps() noexcept {
    // Fails only on a system without error reporting; the program runs on either way.
    WerSetFlags(kWerNoHeap);
}

} // namespace fd
