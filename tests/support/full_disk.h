#pragma once

// A program run with one of its folders on a full file system, Linux only: inside a mount
// namespace of its own (unshare -rm, root in CI), the folder becomes a small tmpfs that
// holds a copy of what the folder held and a file that takes the rest of its room. What the
// program leaves there is copied out to a folder beside it, since the tmpfs goes with the
// namespace.
#include "support/tool_process.h"

#include <QDir>
#include <QStandardPaths>
#include <unistd.h>

namespace fdtest {

/// Whether this machine lets a test make a full disk.
inline bool canFillADisk() {
    return ::geteuid() == 0 && !QStandardPaths::findExecutable("unshare").isEmpty();
}

/// Runs program with folder on a full file system that leaves freePages pages of 4 KiB
/// free; afterwards afterFolder (made here) holds what folder held then.
inline ToolResult runOnAFullDisk(const QString& folder, const QString& afterFolder, int freePages,
                                 const QString& program, const QStringList& args,
                                 const QProcessEnvironment& env, const QByteArray& input = {}) {
    EXPECT_TRUE(QDir().mkpath(afterFolder));
    const QString script = QStringLiteral(R"(
        folder=$1; after=$2; free=$3; shift 3
        seed=$(mktemp -d) && cp -a "$folder/." "$seed/" &&
            mount -t tmpfs -o size=64k tmpfs "$folder" && cp -a "$seed/." "$folder/" ||
            exit 125
        rm -rf "$seed"
        dd if=/dev/zero of="$folder/.fill" bs=4096 2>/dev/null
        [ "$free" -gt 0 ] && truncate -s -$((free * 4096)) "$folder/.fill"
        "$@"
        status=$?
        rm -f "$folder/.fill"
        cp -a "$folder/." "$after/"
        exit $status
    )");
    return runTool("unshare",
                   QStringList{"-rm", "sh", "-c", script, "sh", folder, afterFolder,
                               QString::number(freePages), program} +
                       args,
                   env, input);
}

} // namespace fdtest
