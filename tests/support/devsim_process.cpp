/*
 * Starts the simulator as a child process with its standard output on a pipe, and takes the first
 * line printed there as the port path. The constructor returns only once that line is in; if it
 * does not come, the child is stopped before the exception leaves. stop signals, reaps and closes
 * the pipe once, then keeps the result in status_, which later calls and the destructor reuse.
 */
#include "support/devsim_process.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace fdtest {
namespace {

using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::runtime_error failure(const std::string& what, int code = errno) {
    return std::runtime_error("devsim: " + what + ": " + std::strerror(code));
}

/// Reads up to the first newline, or fails at end of file or once the time is up.
std::string readLine(int fd, milliseconds timeout) {
    // The deadline is fixed once, so it limits the whole line and not each byte; an interrupted
    // poll goes on with the time left.
    const auto deadline = SteadyClock::now() + timeout;
    std::string line;
    for (;;) {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - SteadyClock::now());
        pollfd pfd{fd, POLLIN, 0};
        const int r = left.count() > 0 ? ::poll(&pfd, 1, static_cast<int>(left.count())) : 0;
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r <= 0) {
            throw std::runtime_error("devsim: no port path within " +
                                     std::to_string(timeout.count()) + " ms");
        }
        char c = 0;
        // One byte at a time, so nothing after the newline is taken from the pipe.
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            throw std::runtime_error("devsim: ended before printing its port path");
        }
        if (c == '\n') {
            return line;
        }
        line += c;
    }
}

} // namespace

const std::string& devsimBinary() {
    static const std::string path = FDTEST_DEVSIM_BINARY;
    return path;
}

DevsimProcess::DevsimProcess(std::vector<std::string> args, milliseconds startTimeout) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(devsimBinary().c_str()));
    // The pointers lead into args, which lives until the constructor ends, past the spawn.
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    int pipeFds[2];
    // Both ends close on exec, so the child keeps only the copy made as its standard output. With
    // the parent's write end closed too, read sees end of file when devsim exits.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        throw failure("pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    const int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    out_ = pipeFds[0];
    if (rc != 0) {
        pid_ = -1;
        ::close(out_);
        // posix_spawn returns its error number, so rc is passed in place of errno.
        throw failure("cannot start " + devsimBinary(), rc);
    }
    try {
        port_ = readLine(out_, startTimeout);
    } catch (...) {
        // A constructor that throws gets no destructor call, so the child and the pipe are dealt
        // with here.
        stop();
        throw;
    }
}

DevsimProcess::~DevsimProcess() {
    stop();
}

int DevsimProcess::stop() {
    // Once reaped, the process id may belong to another process, so it must not be signalled
    // again.
    if (status_) {
        return *status_;
    }
    int status = 0;
    ::kill(pid_, SIGTERM);
    const auto deadline = SteadyClock::now() + std::chrono::seconds(5);
    pid_t r = 0;
    while ((r = ::waitpid(pid_, &status, WNOHANG)) == 0 && SteadyClock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(5));
    }
    if (r == 0) {
        ::kill(pid_, SIGKILL);
        r = ::waitpid(pid_, &status, 0);
    }
    ::close(out_);
    // A devsim ended by SIGKILL, signal 9, gives 137; -1 means that waitpid failed.
    status_ = r < 0 ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return *status_;
}

} // namespace fdtest
