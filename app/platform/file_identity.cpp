/*
 * Builds a regular file's identity from one lstat call; a missing path, a link or a folder gives
 * none.
 */
#include "platform/file_identity.h"

#include <sys/stat.h>

namespace fd {

std::optional<std::string> fileIdentity(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::nullopt;
    }
    // Seconds and nanoseconds become one number: 2 s and 5 ns give 2000000005.
    const long long ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL +
                         static_cast<long long>(st.st_mtim.tv_nsec);
    return std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" +
           std::to_string(static_cast<unsigned long long>(st.st_ino)) + ":" +
           std::to_string(static_cast<long long>(st.st_size)) + ":" + std::to_string(ns);
}

} // namespace fd
