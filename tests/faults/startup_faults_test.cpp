// Start-up faults of the real app program: run on a virtual X display, each fault must show
// an error box (a dialog titled "app") and no login, wait there for the operator, exit with
// status 1 once the box is closed, and leave every file as it was.
//
// The box's text cannot be read from outside the program without an accessibility stack;
// the texts are checked in-process by the start-up tests. Here it is the program as shipped:
// its main(), the platform's real box, its exit.
#include "store/sqlcipher_db.h"
#include "support/keyring_fixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QSettings>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <map>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

/// A started program, ended (SIGTERM, then SIGKILL) and reaped at the latest when destroyed.
class Child {
public:
    Child(std::vector<std::string> argv, const std::vector<std::string>& env,
          const std::string& output, int extraFd = -1) {
        std::vector<char*> args;
        for (auto& a : argv) {
            args.push_back(a.data());
        }
        args.push_back(nullptr);
        std::vector<std::string> envCopy = env;
        std::vector<char*> envp;
        for (auto& e : envCopy) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        if (extraFd >= 0) {
            posix_spawn_file_actions_adddup2(&actions, extraFd, 3);
        }
        const int rc = ::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            pid_ = -1;
            throw std::runtime_error("cannot start " + argv[0]);
        }
    }
    ~Child() { stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    /// The wait status once it has ended, checked without waiting.
    std::optional<int> ended() {
        if (status_ || pid_ < 0) {
            return status_;
        }
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = status;
        }
        return status_;
    }

    /// Waits up to timeout for it to end.
    std::optional<int> waitFor(std::chrono::milliseconds timeout) {
        const auto deadline = SteadyClock::now() + timeout;
        while (!ended() && SteadyClock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
        return ended();
    }

    void stop() {
        if (pid_ < 0 || ended()) {
            return;
        }
        ::kill(pid_, SIGTERM);
        if (!waitFor(3s)) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            status_ = status;
        }
    }

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

/// The environment of this process with the given variables set (or, with no '=', removed).
std::vector<std::string> environment(const std::vector<std::string>& changes) {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const auto eq = entry.find('=');
        vars[entry.substr(0, eq)] = eq == std::string::npos ? "" : entry.substr(eq + 1);
    }
    for (const std::string& c : changes) {
        const auto eq = c.find('=');
        if (eq == std::string::npos) {
            vars.erase(c);
        } else {
            vars[c.substr(0, eq)] = c.substr(eq + 1);
        }
    }
    std::vector<std::string> out;
    for (const auto& [k, v] : vars) {
        out.push_back(k + "=" + v);
    }
    return out;
}

/// A virtual X display of its own (Xvfb picks a free number).
class VirtualDisplay {
public:
    explicit VirtualDisplay(const std::string& log) {
        int fds[2];
        if (::pipe(fds) != 0) {
            throw std::runtime_error("pipe failed");
        }
        xvfb_.emplace(std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", "3", "-nolisten",
                                               "tcp", "-screen", "0", "1024x768x24"},
                      environment({}), log, fds[1]);
        ::close(fds[1]);
        std::string number;
        pollfd pfd{fds[0], POLLIN, 0};
        char c = 0;
        while (::poll(&pfd, 1, 10000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') {
            number += c;
        }
        ::close(fds[0]);
        if (number.empty()) {
            throw std::runtime_error("Xvfb did not start; see " + log);
        }
        name_ = ":" + number;
    }
    const std::string& name() const { return name_; }

private:
    std::optional<Child> xvfb_;
    std::string name_;
};

/// Runs an X tool on the display and returns what it printed.
std::string xtool(const std::string& display, const std::string& command) {
    const std::string line = "DISPLAY=" + display + " " + command + " 2>/dev/null";
    FILE* pipe = ::popen(line.c_str(), "r");
    if (pipe == nullptr) {
        return {};
    }
    std::string out;
    std::array<char, 256> chunk{};
    for (std::size_t n; (n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0;) {
        out.append(chunk.data(), n);
    }
    ::pclose(pipe);
    return out;
}

/// The visible top-level windows titled "app", "Login" or "Настройка" (the setup window, in
/// the programs' default language), by id and exact title.
std::map<std::string, std::string> windowsOf(const std::string& display) {
    std::map<std::string, std::string> found;
    const std::string ids =
        xtool(display, "xdotool search --onlyvisible --name '^(app|login|Настройка)$'");
    std::size_t from = 0;
    while (from < ids.size()) {
        const std::size_t end = ids.find('\n', from);
        const std::string id = ids.substr(from, end - from);
        from = end == std::string::npos ? ids.size() : end + 1;
        if (id.empty()) {
            continue;
        }
        std::string title = xtool(display, "xdotool getwindowname " + id);
        if (!title.empty() && title.back() == '\n') {
            title.pop_back();
        }
        found[id] = title;
    }
    return found;
}

/// Every file under a folder with a digest of its contents.
std::map<QString, QByteArray> filesUnder(const QString& folder) {
    std::map<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        files[path] = f.open(QIODevice::ReadOnly)
                          ? QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256)
                          : QByteArray("unreadable");
    }
    return files;
}

constexpr char kDbPassword[] = "db-secret-77";
constexpr char kAccessCode[] = "abcdefg1";

/// What one run of app under the virtual display showed and how it ended.
struct Outcome {
    bool loginShown = false;
    bool setupShown = false;
    int boxesShown = 0;
    bool boxIsADialog = false;
    bool waitedForTheOperator = false;
    std::optional<int> status; // wait status
    std::string output;
};

class AppStartup : public fdtest::KeyringTest {
public:
    void SetUp() override {
        KeyringTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_EQ(std::system("command -v xdotool >/dev/null"), 0)
            << "xdotool is needed (scripts/deps.sh installs it)";
        display.emplace(dir.filePath("xvfb.log").toStdString());
    }

    QString database() const { return dir.filePath("data/Temp.db"); }

    /// The settings file, the two secrets in the store and, unless told, the database.
    void deploy(const QString& databasePath, bool withDatabase = true) {
        QDir().mkpath(dir.filePath("data"));
        QSettings file(fd::settingsFilePath(), QSettings::IniFormat);
        file.setValue("DatabasePath", databasePath);
        file.setValue("MonitorServerUrl", "http://127.0.0.1:8080/fdmon3/FDMonitorPort");
        file.sync();
        store->write(fd::kDatabasePassword, kDbPassword);
        store->write(fd::kServiceAccessCode, kAccessCode);
        if (withDatabase) {
            fd::sql::Database(databasePath.toStdString(), kDbPassword,
                              fd::sql::OpenMode::CreateOrOpen);
        }
    }

    /// Runs app on the display, with env changed as environment() does; closes the first
    /// error box with Enter, as the operator would; a login or setup window that shows is
    /// left alone and the program ended after a while, or with closeSetup the setup window
    /// is closed with Escape, as the operator would, and the program's end waited for. args
    /// are the program's arguments.
    Outcome run(const std::vector<std::string>& env = {}, const std::vector<std::string>& args = {},
                bool closeSetup = false) {
        std::vector<std::string> changes = {"DISPLAY=" + display->name(), "QT_QPA_PLATFORM=xcb",
                                            "WAYLAND_DISPLAY"};
        changes.insert(changes.end(), env.begin(), env.end());
        const std::vector<std::string> vars = environment(changes);
        const std::string log = dir.filePath("app.log").toStdString();
        Outcome r;
        std::vector<std::string> argv = {FDTEST_APP_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        Child app(argv, vars, log);
        std::string boxId;
        std::string setupId;
        const auto deadline = SteadyClock::now() + 20s;
        while (SteadyClock::now() < deadline && !app.ended()) {
            for (const auto& [id, title] : windowsOf(display->name())) {
                if (title == "Login") {
                    r.loginShown = true;
                } else if (title == "Настройка") {
                    r.setupShown = true;
                    setupId = id;
                } else if (title == "app" && boxId.empty()) {
                    boxId = id;
                }
            }
            if (!boxId.empty() || r.loginShown || r.setupShown) {
                break;
            }
            std::this_thread::sleep_for(50ms);
        }
        if (!boxId.empty()) {
            r.boxesShown = 1;
            r.boxIsADialog = xtool(display->name(), "xprop -id " + boxId + " _NET_WM_WINDOW_TYPE")
                                 .find("_NET_WM_WINDOW_TYPE_DIALOG") != std::string::npos;
            std::this_thread::sleep_for(300ms);
            r.waitedForTheOperator = !app.ended();
            for (const auto& [id, title] : windowsOf(display->name())) {
                r.loginShown = r.loginShown || title == "Login";
            }
            xtool(display->name(), "xdotool windowfocus --sync " + boxId + " key Return");
            r.status = app.waitFor(10s);
        } else if (r.loginShown || r.setupShown) {
            std::this_thread::sleep_for(300ms);
            for (const auto& [id, title] : windowsOf(display->name())) {
                r.boxesShown += title == "app" ? 1 : 0;
                r.loginShown = r.loginShown || title == "Login";
            }
            if (closeSetup && !setupId.empty()) {
                xtool(display->name(), "xdotool windowfocus --sync " + setupId + " key Escape");
                r.status = app.waitFor(10s);
            }
        }
        app.stop();
        QFile out(QString::fromStdString(log));
        if (out.open(QIODevice::ReadOnly)) {
            r.output = out.readAll().toStdString();
        }
        return r;
    }

    /// The files of the test's folder and their hashes, but for the logs of the test itself.
    std::map<QString, QByteArray> filesButTheLogs() const {
        auto files = filesUnder(dir.path());
        for (const char* log : {"app.log", "xvfb.log"}) {
            files.erase(dir.filePath(log));
        }
        return files;
    }

    std::optional<VirtualDisplay> display;
};

struct Fault {
    const char* name;
    std::function<void(AppStartup&)> prepare;
    std::vector<std::string> env; // changes to app's environment
    /// app's arguments, which may name files of the test's folder.
    std::function<std::vector<std::string>(const AppStartup&)> args = {};
    friend void PrintTo(const Fault& c, std::ostream* os) { *os << c.name; }
};

class AppStartupFault : public AppStartup, public testing::WithParamInterface<Fault> {};

TEST_P(AppStartupFault, ErrorBoxNoLoginAndExitOnceItIsClosed) {
    GetParam().prepare(*this);
    const auto before = filesButTheLogs();
    const Outcome r =
        run(GetParam().env, GetParam().args ? GetParam().args(*this) : std::vector<std::string>{});

    EXPECT_EQ(r.boxesShown, 1) << r.output;
    EXPECT_TRUE(r.boxIsADialog);
    EXPECT_TRUE(r.waitedForTheOperator) << "the program ended without waiting for the box";
    EXPECT_FALSE(r.loginShown);
    ASSERT_TRUE(r.status.has_value()) << "still running after its box was closed";
    EXPECT_TRUE(WIFEXITED(*r.status)) << "ended by a signal\n" << r.output;
    EXPECT_EQ(WEXITSTATUS(*r.status), 1) << r.output;
    // Nothing written: the logs of this test aside, every file as it was.
    EXPECT_EQ(filesButTheLogs(), before) << "a file was written or changed";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AppStartupFault,
    testing::Values(
        Fault{"DatabaseFolderMissing",
              [](AppStartup& t) { t.deploy(t.dir.filePath("gone/Temp.db"), false); },
              {}},
        Fault{"FileNotADatabase",
              [](AppStartup& t) {
                  t.deploy(t.database(), false);
                  QFile file(t.database());
                  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                  file.write(QByteArray(4096, 'x'));
              },
              {}},
        Fault{"WrongPassword",
              [](AppStartup& t) {
                  t.deploy(t.database(), false);
                  fd::sql::Database(t.database().toStdString(), "another password",
                                    fd::sql::OpenMode::CreateOrOpen);
              },
              {}},
        Fault{"CredentialStoreUnreachable",
              [](AppStartup& t) { t.deploy(t.database()); },
              {"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/fdlink-no-bus"}},
        // Not set up, and nothing could be stored: the box, not the setup window.
        Fault{"NotSetUpAndTheStoreUnreachable",
              [](AppStartup&) {},
              {"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/fdlink-no-bus"}},
        // A trace path that is no file of the user's is refused before the login.
        Fault{"TraceIsAFifo",
              [](AppStartup& t) {
                  t.deploy(t.database());
                  ASSERT_EQ(::mkfifo(QFile::encodeName(t.dir.filePath("fifo.trace")), 0600), 0);
              },
              {},
              [](const AppStartup& t) {
                  return std::vector<std::string>{"--trace",
                                                  t.dir.filePath("fifo.trace").toStdString()};
              }},
        Fault{"TraceIsASymbolicLink",
              [](AppStartup& t) {
                  t.deploy(t.database());
                  QFile planted(t.dir.filePath("planted"));
                  ASSERT_TRUE(planted.open(QIODevice::WriteOnly));
                  ASSERT_TRUE(QFile::link(planted.fileName(), t.dir.filePath("link.trace")));
              },
              {},
              [](const AppStartup& t) {
                  return std::vector<std::string>{"--trace",
                                                  t.dir.filePath("link.trace").toStdString()};
              }}),
    [](const testing::TestParamInfo<Fault>& info) { return info.param.name; });

// The same run on a good deployment shows the login and no box: the watching above can tell
// the two apart.
TEST_F(AppStartup, GoodDeploymentShowsTheLoginAndNoBox) {
    deploy(database());
    const Outcome r = run();
    EXPECT_TRUE(r.loginShown) << r.output;
    EXPECT_FALSE(r.setupShown) << r.output;
    EXPECT_EQ(r.boxesShown, 0) << r.output;
}

// A PC not set up gets the setup window; closing it ends the program, which has written
// nothing.
TEST_F(AppStartup, MissingSetupShowsTheSetupWindowAndItsCloseEndsWritingNothing) {
    const auto before = filesButTheLogs();
    const Outcome r = run({}, {}, true);
    EXPECT_TRUE(r.setupShown) << r.output;
    EXPECT_FALSE(r.loginShown);
    EXPECT_EQ(r.boxesShown, 0) << r.output;
    ASSERT_TRUE(r.status.has_value()) << "still running after its window was closed";
    EXPECT_TRUE(WIFEXITED(*r.status) && WEXITSTATUS(*r.status) == 0) << r.output;
    EXPECT_EQ(filesButTheLogs(), before) << "a file was written or changed";
}

} // namespace
