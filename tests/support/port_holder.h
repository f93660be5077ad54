#pragma once

// Another program holding a serial port open (tests/link/hold_port), Linux only.

#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fdtest {

/// hold_port on a port until release(): with QSerialPort (Qt's lock file) or with only an
/// flock on the open port.
class PortHolder {
public:
    enum class Lock { LockFile, Flock };

    PortHolder(const std::string& holdPortPath, const std::string& port,
               Lock lock = Lock::LockFile) {
        int in[2];
        int out[2];
        if (::pipe2(in, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe failed");
        }
        if (::pipe2(out, O_CLOEXEC) != 0) {
            ::close(in[0]);
            ::close(in[1]);
            throw std::runtime_error("pipe failed");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        std::vector<std::string> args = {holdPortPath};
        if (lock == Lock::Flock) {
            args.emplace_back("--flock");
        }
        args.push_back(port);
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        const int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        input_ = in[1];
        output_ = ::fdopen(out[0], "r");
        if (rc != 0) {
            pid_ = -1;
            throw std::runtime_error("cannot start hold_port");
        }
    }
    ~PortHolder() {
        release();
        if (output_ != nullptr) {
            std::fclose(output_);
        }
    }
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;

    /// Waits until the holder says it has the port open; false when it could not.
    bool holding() {
        char line[64] = {};
        return std::fgets(line, sizeof line, output_) != nullptr && std::string(line) == "held\n";
    }

    /// Closes its input, so that it lets the port go and ends; waits for that.
    void release() {
        if (input_ >= 0) {
            ::close(input_);
            input_ = -1;
        }
        if (pid_ > 0) {
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    FILE* output_ = nullptr;
};

} // namespace fdtest
