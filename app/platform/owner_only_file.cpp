#include "platform/owner_only_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace fd {

// The mode is set again after the open, which the umask may have narrowed further.
Creation createOwnerOnly(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return errno == EEXIST ? Creation::Exists : Creation::Failed;
    }
    const bool owned = ::fchmod(fd, 0600) == 0;
    ::close(fd);
    if (!owned) {
        std::error_code ec;
        std::filesystem::remove(path, ec);
        return Creation::Failed;
    }
    return Creation::Created;
}

Creation createOwnerOnlyFolder(const std::filesystem::path& path) {
    if (::mkdir(path.c_str(), 0700) != 0) {
        struct stat st {};
        return errno == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)
                   ? Creation::Exists
                   : Creation::Failed;
    }
    // A umask that takes the owner's bits would leave a folder its owner cannot use.
    if (::chmod(path.c_str(), 0700) != 0) {
        ::rmdir(path.c_str());
        return Creation::Failed;
    }
    return Creation::Created;
}

} // namespace fd
