// The trace file: what it refuses to open, what it makes of the file it opens, and a
// write that fails.
#include "core/error.h"
#include "platform/trace_file.h"
#include "support/odd_paths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include "support/file_mode.h"

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using fdtest::contents;
using fdtest::writeFile;
using namespace std::chrono_literals;

/// Opens path as the programs do, within a few seconds: the message it is refused with,
/// or nothing when it opened. A FIFO that blocked the open is opened for reading (which
/// lets the open go on) and reported as a failure.
std::optional<std::string> refusal(const QString& path) {
    // The open runs on a thread of its own so that one that blocks can be noticed. The lambda
    // holds its own copy of path.
    auto opening = std::async(std::launch::async, [path]() -> std::optional<std::string> {
        try {
            fd::TraceFile file(path);
            return std::nullopt;
        } catch (const fd::Error& e) {
            return std::string(e.what());
        }
    });
    // Reporting the failure is not enough: get() below, and the future's destructor too, wait for
    // the thread. Opening the other end of the FIFO is what lets it finish.
    if (opening.wait_for(5s) != std::future_status::ready) {
        ADD_FAILURE() << "the open of " << path.toStdString() << " blocked";
        QFile reader(path);
        (void)reader.open(QIODevice::ReadOnly);
    }
    return opening.get();
}

// Gives each test a fresh folder, which is deleted together with the fixture.
class TraceFileTest : public ::testing::Test {
protected:
    QString path(const char* name) const { return dir.filePath(name); }
    QTemporaryDir dir;
};

class TraceFileRefuses : public TraceFileTest,
                         public ::testing::WithParamInterface<fdtest::OddPath> {};

TEST_P(TraceFileRefuses, AtOnceWithTheReasonAndLeavesItAsItWas) {
    const QString at = path("exchanges.trace");
    if (!GetParam().make(at, dir.path())) {
        GTEST_SKIP() << "cannot be made here";
    }
    const QFileInfo link(at);
    // isSymLink looks at the link itself, while QFile::exists follows it, so a dangling link has a
    // target here but targetExisted is false. The state is noted before the open, which could
    // create or change the target.
    const QString target = link.isSymLink() ? link.symLinkTarget() : QString();
    const bool targetExisted = !target.isEmpty() && QFile::exists(target);
    const QByteArray targetBefore = targetExisted ? contents(target) : QByteArray();

    const auto refused = refusal(at);
    ASSERT_TRUE(refused) << "opened";
    EXPECT_NE(refused->find("Cannot open the trace file " + at.toStdString() + ": "),
              std::string::npos)
        << *refused;
    EXPECT_NE(refused->find(GetParam().why), std::string::npos) << *refused;
    // /dev/null is left out, as a device has no contents to compare. For a dangling link both
    // sides are false and empty unless the open created the target.
    if (!target.isEmpty() && target != "/dev/null") {
        EXPECT_EQ(QFile::exists(target), targetExisted) << "created through the link";
        EXPECT_EQ(contents(target), targetBefore) << "written through the link";
    }
}

INSTANTIATE_TEST_SUITE_P(
    All, TraceFileRefuses,
    ::testing::Values(
#ifndef _WIN32
        fdtest::OddPath{"Fifo", fdtest::makeFifo, "FIFO"},
        fdtest::OddPath{"LinkToOwnFile", fdtest::linkToOwnFile, "symbolic link"},
        fdtest::OddPath{"DanglingLink", fdtest::danglingLink, "symbolic link"},
        fdtest::OddPath{"LinkToDevice", fdtest::linkToDevice, "symbolic link"},
        fdtest::OddPath{"OtherUsersFile", fdtest::otherUsersFile, "another user"},
#endif
        fdtest::OddPath{"Folder", fdtest::folder, "folder"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TraceFileTest, ADeviceIsRefused) {
#ifdef _WIN32
    const QString device = QStringLiteral("NUL");
#else
    const QString device = QStringLiteral("/dev/null");
#endif
    const auto refused = refusal(device);
    ASSERT_TRUE(refused) << "opened";
    // Neither "NUL" nor "/dev/null" contains the word "device", so a match comes from the reason
    // and not from the path in the message.
    EXPECT_NE(refused->find("device"), std::string::npos) << *refused;
}

#ifdef _WIN32
TEST_F(TraceFileTest, ANamedPipeIsRefused) {
    // The process id keeps the pipes of test programs running at the same time apart.
    const std::wstring name =
        L"\\\\.\\pipe\\fdlink-trace-test-" + std::to_wstring(GetCurrentProcessId());
    // An inbound pipe is one that clients write to, so an open for writing could succeed if the
    // pipe were not refused for what it is.
    const HANDLE pipe = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE, 1, 4096,
                                         4096, 0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    const auto refused = refusal(QString::fromStdWString(name));
    // Closed before the assertions, since a failed ASSERT_TRUE returns from the test at once.
    CloseHandle(pipe);
    ASSERT_TRUE(refused) << "opened";
    EXPECT_NE(refused->find("it is a pipe, not a file"), std::string::npos) << *refused;
}
#endif

TEST_F(TraceFileTest, AnExistingFileIsAppendedToAndANewOneMadeTheOwnersAlone) {
    const QString old = path("old.trace");
    ASSERT_TRUE(writeFile(old, "== earlier run\n"));
#ifndef _WIN32
    // Starts wider than 0600, so the check at the end shows that opening the file narrowed its
    // mode.
    ASSERT_TRUE(fdtest::setMode(old, 0644));
    // With no umask, the new file's mode is just what the program asks for; a umask of 077 would
    // give 0600 even to a file created with 0666.
    const fdtest::Umask openMask(0);
#endif
    const QString fresh = path("new.trace");
    {
        // Both files live only in this block, so they are closed before their contents are read
        // back.
        fd::TraceFile appended(old);
        appended.write("one\n");
        appended.write("two\n");
        fd::TraceFile created(fresh);
        created.write("first\n");
        EXPECT_FALSE(appended.failure());
    }
    EXPECT_EQ(contents(old), "== earlier run\none\ntwo\n");
    EXPECT_EQ(contents(fresh), "first\n");
#ifndef _WIN32
    EXPECT_EQ(fdtest::modeOf(old), 0600u) << "an existing file is made its owner's alone";
    EXPECT_EQ(fdtest::modeOf(fresh), 0600u);
#endif
}

TEST_F(TraceFileTest, RunIdsAreTheProcessAndACount) {
    fd::TraceFile file(path("ids.trace"));
#ifdef _WIN32
    const std::string pid = std::to_string(GetCurrentProcessId());
#else
    const std::string pid = std::to_string(::getpid());
#endif
    // The count starts at 1 and is joined to the process id: process 1234 gives "1234-1", then
    // "1234-2".
    EXPECT_EQ(file.newRunId(), pid + "-1");
    EXPECT_EQ(file.newRunId(), pid + "-2");
}

#ifndef _WIN32
TEST_F(TraceFileTest, AFailedWriteThrowsLeavesTheFileWholeAndTakesNothingMore) {
    const QString at = path("full.trace");
    fd::TraceFile file(at);
    file.write("== header\n");
    std::string failure;
    {
        // The header takes 10 bytes and the block 33, so under a limit of 20 only the first 10
        // bytes of the block fit. The limit ends with this scope, before the checks below.
        const fdtest::FileSizeLimit limit(20); // the block goes past it half way
        try {
            file.write("0123456789 0123456789 0123456789\n");
            ADD_FAILURE() << "the write went through";
        } catch (const fd::Error& e) {
            failure = e.what();
        }
    }
    EXPECT_EQ(failure,
              "Cannot write the trace file " + at.toStdString() + ": the file has grown too large");
    // The 10 bytes that did fit must be gone again, leaving the file as it was before the failed
    // write.
    EXPECT_EQ(contents(at), "== header\n") << "no half block left";
    EXPECT_EQ(file.failure(), failure);
    // These 6 bytes would bring the file to 16, below even the old limit, so the throw must come
    // from the remembered failure and not from the system.
    EXPECT_THROW(file.write("small\n"), fd::Error) << "nothing more after a failure";
    EXPECT_EQ(contents(at), "== header\n");
}
#endif

} // namespace
