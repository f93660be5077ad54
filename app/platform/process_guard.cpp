// Linux: the process's dumpable attribute.
#include "platform/process_guard.h"

#include <sys/prctl.h>

namespace fd {

void keepSecretsOutOfDumps() noexcept {
    // Cannot fail with these arguments; a program that could not do it would run on anyway.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

} // namespace fd
