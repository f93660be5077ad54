#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

namespace fdtest {

/// What a command-line program did: its exit status (-1 when it crashed) and its output.
struct ToolResult {
    int code = -1;
    QString out;
    QString err;
};

/// Runs program with args in env, standard input from input (a pipe, never a terminal),
/// and waits for it to end.
inline ToolResult runTool(const QString& program, const QStringList& args,
                          const QProcessEnvironment& env, const QByteArray& input,
                          const QString& workingDir = {}) {
    QProcess process;
    process.setProcessEnvironment(env);
    if (!workingDir.isEmpty()) {
        process.setWorkingDirectory(workingDir);
    }
    // Text mode: Windows programs end their lines with CR LF.
    process.start(program, args, QIODevice::ReadWrite | QIODevice::Text);
    EXPECT_TRUE(process.waitForStarted(10000)) << program.toStdString();
    process.write(input);
    process.closeWriteChannel();
    EXPECT_TRUE(process.waitForFinished(60000)) << program.toStdString();
    ToolResult result;
    result.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

} // namespace fdtest
