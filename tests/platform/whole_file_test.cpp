// Files written whole: the bytes replace the file at once or not at all, with the access
// asked for whatever the umask, and what is no regular file is refused untouched.
#include "core/error.h"
#include "platform/error_text.h"
#include "platform/whole_file.h"
#include "support/odd_paths.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cerrno>
#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

#ifndef _WIN32
#include "support/file_mode.h"
#endif

namespace {

using fdtest::contents;

// Goes through UTF-16, so a name with letters outside ASCII reaches the file system whole and is
// not squeezed through a narrow encoding on the way.
std::filesystem::path native(const QString& path) {
    return std::filesystem::path(path.toStdU16String());
}

// GoogleTest builds a fresh fixture for each test, so each test has a folder of its own, which
// QTemporaryDir removes with its contents at the end. What names() returns is therefore the work
// of that one test.
class WholeFileTest : public ::testing::Test {
protected:
    // Joins the name to the folder and creates nothing; a test makes the file itself when it needs
    // an old one.
    QString path(const char* name) const { return dir.filePath(name); }
    /// The names in the folder, to see that no new file is left beside the one written.
    QStringList names() const {
        // Hidden is needed because the half-written files have names that begin with a dot, such
        // as ".app.ini.tmp-4711-0badf00d". On Unix, System adds FIFOs, devices and links whose
        // target is missing, which Qt otherwise leaves out of the list.
        return QDir(dir.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }
    QTemporaryDir dir;
};

TEST_F(WholeFileTest, ReplacesTheFileAndLeavesNothingBesideIt) {
    const QString at = path("fdlink.prom");
    ASSERT_TRUE(fdtest::writeFile(at, "old and longer than the new one\n"));
    // The old text is longer than the new one, so writing over it without cutting the rest off
    // would leave a tail and fail the comparison.
    fd::writeWholeFile(native(at), "new\n");
    EXPECT_EQ(contents(at), "new\n");
    // No bytes at all still make a file: it must end up empty, not removed, which is why isFile()
    // is asked as well as the contents.
    fd::writeWholeFile(native(at), "");
    EXPECT_EQ(contents(at), "");
    EXPECT_TRUE(QFileInfo(at).isFile());
    EXPECT_EQ(names(), QStringList{"fdlink.prom"});
}

class WholeFileRefuses : public WholeFileTest,
                         public ::testing::WithParamInterface<fdtest::OddPath> {};

TEST_P(WholeFileRefuses, BeforeWritingAndLeavesItAsItWas) {
    const QString at = path("fdlink.prom");
    // A kind of path that this system or user cannot create skips the case instead of failing it.
    if (!GetParam().make(at, dir.path())) {
        GTEST_SKIP() << "cannot be made here";
    }
    const QFileInfo before(at);
    // Only a link has a target. For the other kinds the string stays empty, and the comparison of
    // the target's contents below is passed over.
    const QString target = before.isSymLink() ? before.symLinkTarget() : QString();
    const QByteArray targetBefore = target.isEmpty() ? QByteArray() : contents(target);
    const QStringList namesBefore = names();

    try {
        fd::writeWholeFile(native(at), "fdlink_device_up{port=\"x\"} 1\n");
        ADD_FAILURE() << "written";
    } catch (const fd::Error& e) {
        // rfind with position 0 can match only at the very start, so this asks whether the message
        // begins with the path that was refused, without searching the rest of it.
        EXPECT_EQ(std::string(e.what()).rfind("Cannot write " + at.toStdString() + ": ", 0), 0u)
            << e.what();
        EXPECT_NE(std::string(e.what()).find(GetParam().why), std::string::npos) << e.what();
    }
    // Asked through a new object, since a QFileInfo may keep what it has already read about a
    // path.
    const QFileInfo after(at);
    EXPECT_EQ(after.isSymLink(), before.isSymLink()) << "replaced by a file";
    EXPECT_EQ(after.isDir(), before.isDir());
    // isFile() follows links, so a link to a regular file answers true as well. Leaving links out
    // makes this fail just when a plain file now stands at the path.
    EXPECT_EQ(after.isFile() && !after.isSymLink(), false) << "replaced by a file";
    // Reading /dev/null gives nothing whatever was written to it, so comparing its contents would
    // prove nothing.
    if (!target.isEmpty() && target != "/dev/null") {
        EXPECT_EQ(contents(target), targetBefore) << "written through the link";
    }
    EXPECT_EQ(names(), namesBefore);
}

// The folder is the one case that also runs on Windows. The last argument makes the label part of
// the test's name, so labels must be unique and hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(All, WholeFileRefuses,
                         ::testing::Values(
#ifndef _WIN32
                             fdtest::OddPath{"Fifo", fdtest::makeFifo, "FIFO"},
                             fdtest::OddPath{"Device", fdtest::nullDevice, "device"},
                             fdtest::OddPath{"LinkToOwnFile", fdtest::linkToOwnFile,
                                             "symbolic link"},
                             fdtest::OddPath{"DanglingLink", fdtest::danglingLink, "symbolic link"},
#endif
                             fdtest::OddPath{"Folder", fdtest::folder, "folder"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WholeFileTest, TheSystemsDeviceIsRefused) {
#ifdef _WIN32
    const std::filesystem::path device = L"NUL";
#else
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root may replace /dev/null";
    }
    const std::filesystem::path device = "/dev/null";
#endif
    try {
        fd::writeWholeFile(device, "x\n");
        ADD_FAILURE() << "written";
    } catch (const fd::Error& e) {
        EXPECT_NE(std::string(e.what()).find("it is a device, not a file"), std::string::npos)
            << e.what();
    }
#ifndef _WIN32
    EXPECT_TRUE(QFileInfo("/dev/null").exists());
    struct stat st {};
    ASSERT_EQ(::stat("/dev/null", &st), 0);
    // A regular file put in the device's place would still exist and pass the check above; only
    // its type tells the two apart.
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << "/dev/null was replaced";
#endif
}

#ifndef _WIN32
// One row: the readers asked for, the umask in force during the write, and the mode both files
// must have afterwards. PrintTo makes a failure show the row's label instead of its raw bytes.
struct Access {
    const char* name;
    fd::Readers readers;
    mode_t umask;
    mode_t mode;
    friend void PrintTo(const Access& c, std::ostream* os) { *os << c.name; }
};

class WholeFileAccess : public WholeFileTest, public ::testing::WithParamInterface<Access> {};

TEST_P(WholeFileAccess, IsWhatWasAskedWhateverTheUmaskAndTheOldFile) {
    const QString fresh = path("new.ini");
    const QString replaced = path("old.ini");
    ASSERT_TRUE(fdtest::writeFile(replaced, "old\n"));
    // The replaced file starts open to everyone, so a write that carried the old mode over would
    // show 0666 instead of the mode asked for.
    ASSERT_TRUE(fdtest::setMode(replaced, 0666));
    {
        // The umask belongs to the whole process, so it is held only around the two writes.
        const fdtest::Umask mask(GetParam().umask);
        fd::writeWholeFile(native(fresh), "a\n", GetParam().readers);
        fd::writeWholeFile(native(replaced), "b\n", GetParam().readers);
    }
    EXPECT_EQ(fdtest::modeOf(fresh), GetParam().mode);
    EXPECT_EQ(fdtest::modeOf(replaced), GetParam().mode);
}

// Umask 0 shows that Owner is narrow by itself and not thanks to the umask. Umask 077 shows the
// other side: a mode merely passed at creation would come out as 0644 & ~077 = 0600, while 0644 is
// expected.
INSTANTIATE_TEST_SUITE_P(
    All, WholeFileAccess,
    ::testing::Values(Access{"OwnerUnderUmask000", fd::Readers::Owner, 0, 0600},
                      Access{"OwnerUnderUmask022", fd::Readers::Owner, 022, 0600},
                      Access{"EveryoneUnderUmask000", fd::Readers::Everyone, 0, 0644},
                      Access{"EveryoneUnderUmask077", fd::Readers::Everyone, 077, 0644}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WholeFileTest, AWriteThatFailsLeavesTheOldFileAndNoNewOne) {
    const QString at = path("fdlink.prom");
    ASSERT_TRUE(fdtest::writeFile(at, "fdlink_device_up{port=\"a\"} 1\n"));
    std::string failure;
    {
        // The old file has 29 bytes itself, so it is written before the limit is set. The message
        // is kept and compared after the block, where reporting a mismatch does not fall under the
        // limit.
        const fdtest::FileSizeLimit limit(8); // the new bytes go past it half way
        try {
            fd::writeWholeFile(native(at), "fdlink_device_up{port=\"a\"} 0\n");
            ADD_FAILURE() << "written";
        } catch (const fd::Error& e) {
            failure = e.what();
        }
    }
    EXPECT_EQ(failure, "Cannot write " + at.toStdString() + ": the file has grown too large");
    EXPECT_EQ(contents(at), "fdlink_device_up{port=\"a\"} 1\n");
    EXPECT_EQ(names(), QStringList{"fdlink.prom"});
}

#endif

TEST(WriteErrorText, TellsAUsedUpQuotaFromAFullDisk) {
#ifdef _WIN32
    const int full = ERROR_DISK_FULL;
    const int quota = 1295; // ERROR_DISK_QUOTA_EXCEEDED, which MinGW's headers lack
#else
    const int full = ENOSPC;
    const int quota = EDQUOT;
#endif
    // Takes the system's own code, errno or the Windows error. Only the beginning is compared, so
    // the text may go on with advice.
    EXPECT_TRUE(fd::errorText(full).starts_with("there is no room left on the disk"));
    EXPECT_TRUE(fd::errorText(quota).starts_with(
        "the user's disk quota is used up (the disk itself may have room)"))
        << fd::errorText(quota);
}

#ifndef _WIN32
/// The id of a process that has ended and been reaped.
unsigned long endedProcess() {
    // The child leaves through _exit, which neither runs exit handlers nor flushes the output
    // buffers copied from the parent, so nothing of the test is printed twice.
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(0);
    }
    // Until it is waited for, an ended child still holds its id as a zombie and would pass for a
    // running process.
    int status = 0;
    ::waitpid(child, &status, 0);
    return static_cast<unsigned long>(child);
}
#endif

TEST_F(WholeFileTest, AWriteRemovesWhatKilledWritesOfTheSameFileLeftBesideIt) {
    struct Left {
        std::string name; // PID stands for the writer's id
        unsigned long writer;
        bool old; // last written two hours ago
        bool removed;
    };
#ifdef _WIN32
    const unsigned long live = GetCurrentProcessId();
#else
    // The parent's id is in use while the test runs and is not that of the process doing the
    // write, so it can stand for another writer still at work.
    const unsigned long live = static_cast<unsigned long>(::getppid());
    const unsigned long ended = endedProcess();
#endif
    // The rows spell out the rule. A leftover of app.ini goes at once if its writer has ended, and
    // only when old if the id is in use or the name has none. Other files' leftovers and names of
    // another form, such as the .bak, stay however old they are.
    std::vector<Left> left = {
#ifndef _WIN32
        {".app.ini.tmp-PID-0badf00d", ended, false, true},
        {".other.ini.tmp-PID-0badf00d", ended, false, false}, // another file's
#endif
        {".app.ini.tmp-PID-1badf00d", live, false, false}, // still being written
        {".app.ini.tmp-PID-2badf00d", live, true, true},   // its id given to another since
        {".app.ini.tmp-3badf00d", 0, true, true},          // a name without the writer's id
        {".app.ini.tmp-4badf00d", 0, false, false},
        {".app.ini.bak", 0, true, false},
        {".other.ini.tmp-5badf00d", 0, true, false},
    };
    // By reference, because the finished name is kept for the check at the end: with writer 4711,
    // ".app.ini.tmp-PID-0badf00d" becomes ".app.ini.tmp-4711-0badf00d".
    for (Left& file : left) {
        const std::size_t at = file.name.find("PID");
        if (at != std::string::npos) {
            file.name.replace(at, 3, std::to_string(file.writer));
        }
        const QString made = path(file.name.c_str());
        ASSERT_TRUE(fdtest::writeFile(made, "half"));
        if (file.old) {
            // Set after the file is written, since writing would make its time current again. The
            // time comes from the file system's own clock, whose epoch may differ from the system
            // clock's.
            std::filesystem::last_write_time(native(made),
                                             std::filesystem::file_time_type::clock::now() -
                                                 std::chrono::hours(2));
        }
    }

    fd::writeWholeFile(native(path("app.ini")), "DatabasePath=/a\n");
    EXPECT_EQ(contents(path("app.ini")), "DatabasePath=/a\n");
    for (const Left& file : left) {
        EXPECT_EQ(QFileInfo::exists(path(file.name.c_str())), !file.removed) << file.name;
    }
}

} // namespace
