#include "platform/open_failure.h"

#include <cerrno>

namespace fd {

OpenFailure openFailure(int code) {
    switch (code) {
    case ENOENT:
    case ENXIO:
    case ENODEV:
        return OpenFailure::Missing;
    // The link reports a lock file or an flock of another program as EBUSY too.
    case EBUSY:
        return OpenFailure::Busy;
    case EACCES:
    case EPERM:
        return OpenFailure::NoPermission;
    case ENOTTY:
    case EISDIR:
        return OpenFailure::NotAPort;
    default:
        return OpenFailure::Other;
    }
}

} // namespace fd
