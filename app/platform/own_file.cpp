/*
 * Judges by owner and mode bits whether a path is the current user's alone to change, and words
 * the reason and the remedy when it is not. The link itself is looked at before what it leads to,
 * and the first objection found is the one returned.
 */
#include "platform/own_file.h"

#include <QCoreApplication>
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
    const QString where = QString::fromStdString(path.string());
    const auto theirs = [&](bool link, uid_t owner) {
        const QString uid = QString::number(owner);
        return NotOwnFile{
            (link ? QCoreApplication::translate(
                        "fd::platform", "its symbolic link belongs to another user (uid %1)")
                  : QCoreApplication::translate("fd::platform",
                                                "it belongs to another user (uid %1)"))
                .arg(uid)
                .toStdString(),
            QCoreApplication::translate("fd::platform", "it is not yours: check it and remove %1")
                .arg(where)
                .toStdString()};
    };
    // lstat does not follow a link, so for a plain file this already settles the owner.
    if (link.st_uid != ::geteuid()) {
        return theirs(S_ISLNK(link.st_mode), link.st_uid);
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    // Can differ from the check above only for a link: the user's own link may lead to another
    // user's file.
    if (st.st_uid != ::geteuid()) {
        return theirs(false, st.st_uid);
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        char mode[8];
        // The mask drops the file type bits: 0100664 is shown as 0664, refused above for its group
        // write bit 0020.
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return NotOwnFile{
            QCoreApplication::translate("fd::platform", "other users may write to it (mode %1)")
                .arg(QString::fromLatin1(mode))
                .toStdString(),
            QCoreApplication::translate("fd::platform",
                                        "make it writable by you alone (chmod go-w %1)")
                .arg(where)
                .toStdString()};
    }
    return std::nullopt;
}

} // namespace fd
