#include "platform/own_file.h"

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace fd {

std::optional<NotOwnFile> notOwnFile(const std::filesystem::path& path) {
    struct stat link {};
    if (::lstat(path.c_str(), &link) != 0) {
        return std::nullopt; // nothing there; a reader says why it cannot read it
    }
    const auto theirs = [&](const char* what, uid_t owner) {
        return NotOwnFile{std::string(what) + " belongs to another user (uid " +
                              std::to_string(owner) + ")",
                          "it is not yours: check it and remove " + path.string()};
    };
    if (link.st_uid != ::geteuid()) {
        return theirs(S_ISLNK(link.st_mode) ? "its symbolic link" : "it", link.st_uid);
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    if (st.st_uid != ::geteuid()) {
        return theirs("it", st.st_uid);
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return NotOwnFile{std::string("other users may write to it (mode ") + mode + ")",
                          "make it writable by you alone (chmod go-w " + path.string() + ")"};
    }
    return std::nullopt;
}

} // namespace fd
