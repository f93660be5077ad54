// The exchanges over the platform's real link against the simulator: QSerialPort on a
// pseudo-terminal on Linux, the Win32 link on a COM port mapped to one under Wine.
#include "core/error.h"
#include "core/exchanges.h"
#include "platform/qt_clock.h"
#include "platform/system_link.h"
#include "support/devsim_process.h"

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#ifndef _WIN32
#include "support/port_holder.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

struct LinkAgainstSim {
    fdtest::DevsimProcess sim;
    std::unique_ptr<fd::SerialLink> link = fd::makeSystemLink();
    fd::QtClock clock;
    fd::ExchangeState state;
    fd::Device dev{*link, clock, state};

    explicit LinkAgainstSim(std::vector<std::string> args) : sim(std::move(args)) {
        link->SetPort(sim.port());
        link->Open();
    }
};

std::string text(const fd::tbuff& b, std::size_t from, std::size_t n) {
    return std::string(b.begin() + from, b.begin() + from + n);
}

TEST(SystemLink, EachExchangeGetsItsNormalReply) {
    LinkAgainstSim t({"--number", "DT000042", "--fin", "02999999", "--last-doc", "777"});
    const std::uint8_t n = fd::SendCMD(t.dev, fd::readFU, t.state.buffer);
    ASSERT_GE(n, 11 + 68);
    EXPECT_EQ(text(t.state.buffer, 51, 8), "DT000042");
    EXPECT_EQ(text(t.state.buffer, 60, 8), "02999999");

    const std::uint16_t len = fd::Send0D(t.dev, u"fbdata", t.state.buffer);
    ASSERT_NE(len, fd::kLineFailed);
    EXPECT_NE(text(t.state.buffer, 0, len).find("Last Sent doc: 777\r"), std::string::npos);

    const std::uint16_t pong = fd::SendCmd1b(t.dev, u"ping", t.state.buffer);
    ASSERT_NE(pong, fd::kEscapeFailed);
    EXPECT_GT(pong, 0);
    EXPECT_EQ(t.state.Number, 2) << "one framed request, one escape reply";
}

struct WindowCase {
    const char* fault;
    bool answered;
};

class SystemLinkFirstByte : public ::testing::TestWithParam<WindowCase> {};

TEST_P(SystemLinkFirstByte, ReplyCountsOnlyInsideItsWindow) {
    const WindowCase& c = GetParam();
    LinkAgainstSim t({"--fault", c.fault});
    const bool framed = std::string(c.fault).starts_with("readFU");
    const bool answered = framed ? fd::SendCMD(t.dev, fd::readFU, t.state.buffer) != 0
                                 : fd::Send0D(t.dev, u"fbdata", t.state.buffer) != fd::kLineFailed;
    EXPECT_EQ(answered, c.answered) << c.fault;
    // Once the late bytes are in, the next exchange's clear drops them and it works.
    t.clock.Sleep(std::chrono::milliseconds(600));
    EXPECT_NE(fd::SendCMD(t.dev, fd::readDT, t.state.buffer), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SystemLinkFirstByte,
    ::testing::Values(WindowCase{"readFU=late:80", true}, WindowCase{"readFU=late:400", false},
                      WindowCase{"readFU=stop", false}, WindowCase{"readFU=wrongcmd", false},
                      WindowCase{"readFU=garbage", false}, WindowCase{"fbdata=late:180", true},
                      WindowCase{"fbdata=late:500", false}, WindowCase{"fbdata=stop", false}),
    [](const auto& info) {
        std::string name = info.param.fault;
        std::erase_if(name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); });
        return name;
    });

TEST(SystemLink, SilentDeviceCostsOnlyTheReplyWindow) {
    LinkAgainstSim t({"--fault", "readFU=silent"});
    const auto start = Clock::now();
    EXPECT_EQ(fd::SendCMD(t.dev, fd::readFU, t.state.buffer), 0);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1000)) << "no wait past the window";
}

/// The message of the error Open throws; empty when it opened.
std::string openError(fd::SerialLink& link) {
    try {
        link.Open();
    } catch (const fd::Error& e) {
        return e.what();
    }
    return {};
}

std::string openText(int code) {
    return "Unable to open com port (Error: " + std::to_string(code) + ")";
}

#ifdef _WIN32

// A port that another program holds is not tested here: the serial driver refuses a
// second opener of a COM port (ERROR_ACCESS_DENIED, 5), but Wine does not: its COM ports
// are plain files of the host, which any number of programs may open.
TEST(SystemLink, OpenFailsOnAMissingPortWithTheSystemsCode) {
    const auto link = fd::makeSystemLink();
    link->SetPort("COM199");
    EXPECT_EQ(openError(*link), openText(2)); // ERROR_FILE_NOT_FOUND
    EXPECT_FALSE(link->Connected());
}

TEST(SystemLink, OpenRefusesANameThatIsNoDeviceWithoutOpeningIt) {
    // Each names a share, a file or a volume, which the system would open as it stands.
    for (const char* name : {R"(\\server\share\port)", R"(\\?\C:\windows\win.ini)",
                             "//server/share", R"(C:\windows\win.ini)", R"(\\.\UNC\server\share)",
                             R"(\\.\C:)", R"(\\.\pipe\port)", "COM1:", R"(..\COM1)", ""}) {
        const auto link = fd::makeSystemLink();
        link->SetPort(name);
        EXPECT_EQ(openError(*link), openText(123)) << name; // ERROR_INVALID_NAME
        EXPECT_FALSE(link->Connected()) << name;
    }
}

#else

/// A throwaway folder, removed at the end.
struct TempDir {
    std::filesystem::path path;
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "fdlinkXXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

/// What the system says to opening path as a terminal: open(2)'s errno, else tcgetattr's.
int systemOpenError(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    termios attributes{};
    const int code = ::tcgetattr(fd, &attributes) == 0 ? 0 : errno;
    ::close(fd);
    return code;
}

struct OpenFailure {
    const char* name;
    /// Sets the scene in dir; returns the port name to open and the code expected.
    std::function<std::pair<std::string, int>(const TempDir& dir)> scene;
};

class SystemLinkOpenFailure : public ::testing::TestWithParam<OpenFailure> {};

TEST_P(SystemLinkOpenFailure, CarriesTheSystemsCodeAndLeavesTheLinkClosed) {
    TempDir dir;
    const auto [port, code] = GetParam().scene(dir);
    const auto link = fd::makeSystemLink();
    bool opened = false;
    link->AfterOpen = [&] { opened = true; };
    link->SetPort(port);
    EXPECT_EQ(openError(*link), openText(code));
    EXPECT_FALSE(link->Connected());
    EXPECT_FALSE(opened);
}

INSTANTIATE_TEST_SUITE_P(
    Ports, SystemLinkOpenFailure,
    ::testing::Values(OpenFailure{"MissingPath",
                                  [](const TempDir& dir) {
                                      return std::pair{(dir.path / "ttyGone").string(), ENOENT};
                                  }},
                      OpenFailure{"RegularFile",
                                  [](const TempDir& dir) {
                                      const auto file = dir.path / "notatty";
                                      std::ofstream(file) << "x";
                                      return std::pair{file.string(), ENOTTY};
                                  }},
                      OpenFailure{"Folder",
                                  [](const TempDir& dir) {
                                      const auto folder = dir.path / "folder";
                                      std::filesystem::create_directory(folder);
                                      const int code = systemOpenError(folder);
                                      EXPECT_NE(code, 0) << "a folder opened as a terminal";
                                      return std::pair{folder.string(), code};
                                  }}),
    [](const auto& info) { return std::string(info.param.name); });

class SystemLinkHeldPort : public ::testing::TestWithParam<fdtest::PortHolder::Lock> {};

TEST_P(SystemLinkHeldPort, OpenFailsBusyUntilTheOtherProgramLetsGo) {
    fdtest::DevsimProcess sim({});
    fdtest::PortHolder holder(HOLD_PORT_PATH, sim.port(), GetParam());
    ASSERT_TRUE(holder.holding());
    const auto link = fd::makeSystemLink();
    link->SetPort(sim.port());
    EXPECT_EQ(openError(*link), openText(EBUSY));
    EXPECT_FALSE(link->Connected());

    holder.release();
    EXPECT_EQ(openError(*link), "");
    EXPECT_TRUE(link->Connected());
}

INSTANTIATE_TEST_SUITE_P(Locks, SystemLinkHeldPort,
                         ::testing::Values(fdtest::PortHolder::Lock::LockFile,
                                           fdtest::PortHolder::Lock::Flock),
                         [](const auto& info) {
                             return info.param == fdtest::PortHolder::Lock::Flock ? "Flock"
                                                                                  : "LockFile";
                         });

TEST(SystemLink, AnOpenLinkHoldsAnExclusiveFlockUntilClosed) {
    fdtest::DevsimProcess sim({});
    const auto link = fd::makeSystemLink();
    link->SetPort(sim.port());
    link->Open();
    const int fd = ::open(sim.port().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(errno, EWOULDBLOCK);
    link->Close();
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << std::strerror(errno);
    ::close(fd);
}

/// A pseudo-terminal whose far end this test holds and reads only when told: a device
/// that stops taking bytes.
class StallingLine {
public:
    StallingLine() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
            throw std::runtime_error("no pseudo-terminal");
        }
        path_ = ::ptsname(master_);
        // Opened before the link, which makes the port exclusive to new openers.
        filler_ = ::open(path_.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (filler_ < 0) {
            throw std::runtime_error("cannot open " + path_);
        }
    }
    ~StallingLine() {
        ::close(filler_);
        ::close(master_);
    }
    StallingLine(const StallingLine&) = delete;
    StallingLine& operator=(const StallingLine&) = delete;

    const std::string& port() const { return path_; }

    /// Writes filler bytes into the port until the kernel takes no more: nobody reads.
    void fill() {
        const std::vector<std::uint8_t> chunk(4096, kFiller);
        while (::write(filler_, chunk.data(), chunk.size()) > 0) {
        }
    }

    /// Reads what has come through, the filler left out, until nothing more comes for a
    /// while. The pauses run the event loop, so a link that still has bytes queued sends
    /// them meanwhile.
    std::vector<std::uint8_t> drain() {
        std::vector<std::uint8_t> got;
        std::array<std::uint8_t, 4096> buf{};
        for (int quiet = 0; quiet < 5;) {
            const ssize_t n = ::read(master_, buf.data(), buf.size());
            if (n > 0) {
                quiet = 0;
                std::copy_if(buf.begin(), buf.begin() + n, std::back_inserter(got),
                             [](std::uint8_t b) { return b != kFiller; });
            } else {
                ++quiet;
                fd::QtClock().Sleep(std::chrono::milliseconds(40));
            }
        }
        return got;
    }

    static constexpr std::uint8_t kFiller = '~';

private:
    int master_ = -1;
    int filler_ = -1;
    std::string path_;
};

TEST(SystemLink, OutputTheKernelWouldNotTakeIsNotSentIntoTheNextExchange) {
    StallingLine line;
    const auto link = fd::makeSystemLink();
    link->SetPort(line.port());
    link->Open();
    fd::QtClock clock;
    fd::ExchangeState state;
    fd::Device dev{*link, clock, state};

    // Clearing the port frees the kernel's buffer, so the line is filled, and kept full,
    // from the escape-framed exchange's pause between its clear and its write on.
    QTimer filler;
    QObject::connect(&filler, &QTimer::timeout, [&] { line.fill(); });
    filler.start(std::chrono::milliseconds(50));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(fd::SendCmd1b(dev, u"ping", state.buffer), fd::kEscapeFailed);
    filler.stop();
    EXPECT_GE(std::chrono::steady_clock::now() - start, fd::writeTimeout(16))
        << "the request went out: the line did not stall";
    EXPECT_EQ(line.drain(), std::vector<std::uint8_t>{}) << "the stalled request went out late";

    std::uint8_t number = state.Number;
    const std::u16string next = fd::makestring(fd::readDT, number);
    EXPECT_EQ(fd::SendCMD(dev, fd::readDT, state.buffer), 0) << "nobody answers";
    EXPECT_EQ(line.drain(), std::vector<std::uint8_t>(next.begin(), next.end()));
}

#endif

TEST(SystemLink, AVanishedDeviceFailsTheExchangeWithTheStepsError) {
    LinkAgainstSim t({"--fault", "readFU=hangup"});
    try {
        fd::SendCMD(t.dev, fd::readFU, t.state.buffer);
        fd::SendCMD(t.dev, fd::readDT, t.state.buffer);
        ADD_FAILURE() << "exchanges went on over a vanished device";
    } catch (const fd::Error& e) {
        EXPECT_TRUE(std::string(e.what()).find(" error (Error: ") != std::string::npos) << e.what();
    }
    // The port is released even so, and a closed link refuses byte operations.
    t.link->Close();
    EXPECT_FALSE(t.link->Connected());
    EXPECT_THROW(t.link->ClearBuffer(true, true), fd::Error);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
